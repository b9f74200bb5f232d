// Amounts typed by the user. A text is read as the number the trader meant or refused, never read
// as another number: a separator the reader cannot place would silently drop digits ("10 000" as 10).

// Thousands separators between groups of three: commas; blanks (plain, non-breaking, thin, narrow
// non-breaking) and apostrophes; dots when there are at least two of them ("1.000.000").
const GROUPED = [
  /^[+-]?\d{1,3}(?:,\d{3})+(?!\d)/,
  /^[+-]?\d{1,3}(?:[ \u00a0\u2009\u202f'\u2019]\d{3})+(?!\d)/,
  /^[+-]?\d{1,3}(?:\.\d{3}){2,}(?![\d.])/,
];
const NUMBER = /^[+-]?(?:\d+\.?\d*|\.\d+)(?:[eE][+-]?\d+)?/;
// Digits after a separator would be lost if the reading stopped there.
const CUT_DIGITS = /^[\s.,'\u2019]+\d/;

/** Why a text was refused: it holds no number, or it holds digits the reader cannot place. */
export type AmountError = 'none' | 'format';

export type AmountReading = { value: number } | { error: AmountError };

/**
 * The number that `text` begins with (leading blanks skipped, a word after the number ignored),
 * or why it is refused: no finite number at its start ('none'), or a separator that is not a
 * thousands separator of the number's whole part, or digits after the number ('format').
 */
export function readAmount(text: string): AmountReading {
  const s = text.replace(/^\s+/, '');
  let head = '';
  let rest = s;
  for (const re of GROUPED) {
    const m = re.exec(s);
    if (m) {
      head = m[0].replace(/[^\d+-]/g, '');
      rest = s.slice(m[0].length);
      // after dots that group thousands, another dot cannot be a decimal point
      if (re === GROUPED[2] && rest.startsWith('.')) return { error: 'format' };
      break;
    }
  }
  const m = NUMBER.exec(head + rest);
  if (!m) return { error: s.includes(',') ? 'format' : 'none' };
  const after = (head + rest).slice(m[0].length);
  if (after.includes(',') || CUT_DIGITS.test(after)) return { error: 'format' };
  const n = Number(m[0]);
  return Number.isFinite(n) ? { value: n } : { error: 'none' };
}

/** `readAmount`'s number, or null when it refuses the text. */
export function parseAmount(text: string): number | null {
  const r = readAmount(text);
  return 'value' in r ? r.value : null;
}
