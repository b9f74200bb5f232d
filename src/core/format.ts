// Text formatting shared by the service, the chart, the share card and the panel. Pure: no worker
// or page globals beyond Date.

/** n × 10^e done on the decimal text, so that 1.005 shifted by 2 is exactly 100.5. */
function shift(n: number, e: number): number {
  const [mant, exp] = String(n).split('e');
  return Number(`${mant}e${Number(exp ?? 0) + e}`);
}

/** Round a non-negative number to `d` decimals, halves away from zero, as the decimal text reads. */
function roundAbs(abs: number, d: number): number {
  return shift(Math.round(shift(abs, d)), -d);
}

function groupThousands(intPart: string): string {
  return intPart.replace(/\B(?=(\d{3})+(?!\d))/g, ',');
}

// Plain digits stop here: toFixed itself writes 1e+21 and up in exponent form, and a price below
// 1e-9 would open with a row of zeros too long to count at a glance.
const PLAIN_MAX = 1e21;
const MAX_DECIMALS = 12;

/** Four significant digits in exponent form: 1.000e+22, 1.000e-24. */
const sci = (abs: number): string => abs.toExponential(3);

export function fmtPrice(x: number): string {
  if (typeof x !== 'number' || !Number.isFinite(x)) return '—';
  const abs = Math.abs(x);
  const sign = x < 0 ? '-' : '';
  if (abs >= 1000) {
    const r = roundAbs(abs, 1);
    if (!(r < PLAIN_MAX)) return sign + sci(abs);
    const [i, f] = r.toFixed(1).split('.');
    return `${sign}${groupThousands(i!)}.${f}`;
  }
  let d: number;
  if (abs >= 100) d = 2;
  else if (abs >= 1) d = 4;
  else if (abs >= 0.01 || abs === 0) d = 6;
  // Tiny coins: six decimals would leave one or two digits, so keep four significant ones.
  else d = Math.max(6, 3 - Math.floor(Math.log10(abs)));
  if (d > MAX_DECIMALS) return sign + sci(abs);
  return sign + roundAbs(abs, d).toFixed(d);
}

export function fmtPct(frac: number): string {
  return `${Math.round(shift(frac, 2))}%`;
}

export type DateFormat = 'uk' | 'us' | 'iso';

const two = (n: number) => String(n).padStart(2, '0');

export function fmtDateTime(t: number, fmt: string = 'uk'): string {
  const d = new Date(t);
  const y = String(d.getFullYear()).padStart(4, '0');
  const mo = two(d.getMonth() + 1);
  const day = two(d.getDate());
  const h = d.getHours();
  const mi = two(d.getMinutes());
  if (fmt === 'iso') return `${y}-${mo}-${day} ${two(h)}:${mi}`;
  if (fmt === 'us') {
    const h12 = h % 12 === 0 ? 12 : h % 12;
    return `${mo}/${day}/${y} ${h12}:${mi} ${h < 12 ? 'AM' : 'PM'}`;
  }
  return `${day}/${mo}/${y} ${two(h)}:${mi}`;
}

export function fmtAgo(t: number, now: number = Date.now()): string {
  const s = Math.max(0, Math.round((now - t) / 1000));
  if (s < 60) return `${s}s ago`;
  const m = Math.round(s / 60);
  if (m < 60) return `${m}m ago`;
  const h = Math.round(m / 60);
  if (h < 48) return `${h}h ago`;
  return `${Math.round(h / 24)}d ago`;
}
