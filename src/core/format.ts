// Text formatting shared by the service, the chart, the share card and the panel. Pure: no worker
// or page globals beyond Date.
import { DEFAULT_DATE_FORMAT } from './records';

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

/** Decimals of a price on its own: 1 from 1,000 up, 2 from 100, 4 from 1, 6 below; null in exponent form. */
function ownDecimals(abs: number): number | null {
  if (abs >= 1000) return roundAbs(abs, 1) < PLAIN_MAX ? 1 : null;
  if (abs >= 100) return 2;
  if (abs >= 1) return 4;
  if (abs >= 0.01 || abs === 0) return 6;
  // Tiny coins: six decimals would leave one or two digits, so keep four significant ones.
  const d = Math.max(6, 3 - Math.floor(Math.log10(abs)));
  return d > MAX_DECIMALS ? null : d;
}

/**
 * A price as text; `decimals` is a setup's one precision (`setupDecimals`), and without it the
 * price takes its own.
 */
export function fmtPrice(x: number, decimals?: number): string {
  if (typeof x !== 'number' || !Number.isFinite(x)) return '—';
  const abs = Math.abs(x);
  const sign = x < 0 ? '-' : '';
  const own = ownDecimals(abs);
  if (own === null) return sign + sci(abs);
  const d = decimals ?? own;
  if (abs < 1000) return sign + roundAbs(abs, d).toFixed(d);
  const [i, f] = roundAbs(abs, d).toFixed(d).split('.');
  return `${sign}${groupThousands(i!)}${f === undefined ? '' : '.' + f}`;
}

/**
 * The one number of decimals for every price of a setup (entry, stop, targets) and its chart: the
 * decimals its prices share when they already print distinctly, so such a setup prints as it
 * always has; otherwise those of its largest price, made finer until prices that differ print
 * differently. Prices either side of 100 would otherwise mix "99.6000" with "103.10", and a
 * 10-pip leg near 150 would print its levels alike. Undefined where a price takes exponent form.
 */
export function setupDecimals(prices: readonly number[]): number | undefined {
  const ps = prices.filter((p) => typeof p === 'number' && Number.isFinite(p));
  const owns = ps.map((p) => ownDecimals(Math.abs(p)));
  if (!ps.length || owns.some((d) => d === null)) return undefined;
  const distinct = (d?: number): boolean => {
    const seen = new Map<string, number>();
    for (const p of ps) {
      const t = fmtPrice(p, d);
      const was = seen.get(t);
      // float noise from arithmetic is not a different price
      if (was !== undefined && Math.abs(was - p) > Math.abs(p) * 1e-12) return false;
      seen.set(t, p);
    }
    return true;
  };
  if (owns.every((d) => d === owns[0]) && distinct()) return owns[0]!;
  let d = Math.min(...(owns as number[]));
  while (d < MAX_DECIMALS && !distinct(d)) d++;
  return d;
}

/** `setupDecimals` of a setup's entry, stop and two targets. */
export const precisionOf = (s: { entry: number; sl: number; tp1: number; tp2?: number }): number | undefined =>
  setupDecimals([s.entry, s.sl, s.tp1, s.tp2 as number]);

export function fmtPct(frac: number): string {
  return `${Math.round(shift(frac, 2))}%`;
}

const two = (n: number) => String(n).padStart(2, '0');

export function fmtDateTime(t: number, fmt: string = DEFAULT_DATE_FORMAT): string {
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
