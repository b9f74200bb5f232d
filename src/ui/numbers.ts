// Amounts typed by the user. A comma is read only as a thousands separator: dropping every comma
// would turn a decimal comma ("1950,5") into a number ten times too big, so that text is refused.

const GROUPED = /^[+-]?\d{1,3}(?:,\d{3})+(?!\d)/;
const NUMBER = /^[+-]?(?:\d+\.?\d*|\.\d+)(?:[eE][+-]?\d+)?/;

/**
 * The number that `text` begins with (leading blanks skipped, anything after the number ignored),
 * or null when it begins with none, the number is not finite, or a comma is not a thousands
 * separator of the number's whole part.
 */
export function parseAmount(text: string): number | null {
  const s = text.replace(/^\s+/, '');
  const grouped = GROUPED.exec(s);
  const head = grouped ? grouped[0].replace(/,/g, '') : '';
  const rest = grouped ? s.slice(grouped[0].length) : s;
  if (rest.includes(',')) return null;
  const m = NUMBER.exec(head + rest);
  if (!m) return null;
  const n = Number(m[0]);
  return Number.isFinite(n) ? n : null;
}
