// Helpers the setup detectors share.
import { adxLast, atrLast, emaCloseLast } from './indicators';
import type { Candle, Setup } from './types';

/**
 * What several detectors read of one series, each worked out once, when first asked for: a cell
 * runs four or five detectors over the same bars.
 */
interface SeriesFacts {
  series: readonly Candle[] | null;
  length: number;
  last: Candle | undefined;
  atr14: number;
  atrOther: Map<number, number> | null;
  ema50: number;
  ema200: number;
  adx14: number;
  atrDone: boolean;
  emasDone: boolean;
  adxDone: boolean;
}

// The last few series asked about, one for each cell loop of a sweep that may interleave with the
// others. A fixed ring makes no garbage, holds at most eight series, and one falling out of it
// only costs a recount.
const RING = 8;
const ring: SeriesFacts[] = Array.from({ length: RING }, () => ({
  series: null, length: 0, last: undefined, atr14: NaN, atrOther: null,
  ema50: NaN, ema200: NaN, adx14: NaN, atrDone: false, emasDone: false, adxDone: false,
}));
let next = 0;

function factsOf(candles: readonly Candle[]): SeriesFacts {
  const last = candles[candles.length - 1];
  for (let i = 0; i < RING; i++) {
    const f = ring[i]!;
    // Series are not changed once fetched, but one that gained or swapped a bar is asked about afresh.
    if (f.series === candles && f.length === candles.length && f.last === last) return f;
  }
  const f = ring[next]!;
  next = (next + 1) % RING;
  f.series = candles;
  f.length = candles.length;
  f.last = last;
  f.atrOther?.clear();
  f.atrDone = f.emasDone = f.adxDone = false;
  return f;
}

/** `atr` of the whole series at its last bar, the same number however many detectors ask. */
export function seriesAtr(candles: readonly Candle[], period: number): number {
  const f = factsOf(candles);
  if (period === 14) {
    if (!f.atrDone) {
      f.atr14 = atrLast(candles, 14);
      f.atrDone = true;
    }
    return f.atr14;
  }
  f.atrOther ??= new Map();
  let a = f.atrOther.get(period);
  if (a === undefined) f.atrOther.set(period, (a = atrLast(candles, period)));
  return a;
}

/** The 50- and 200-bar EMAs of the closes at the last bar. */
export function seriesEmas(candles: readonly Candle[]): [number, number] {
  const f = factsOf(candles);
  if (!f.emasDone) {
    f.ema50 = emaCloseLast(candles, 50);
    f.ema200 = emaCloseLast(candles, 200);
    f.emasDone = true;
  }
  return [f.ema50, f.ema200];
}

/** `adxLast` of the whole series with period 14. */
export function seriesAdx(candles: readonly Candle[]): number {
  const f = factsOf(candles);
  if (!f.adxDone) {
    f.adx14 = adxLast(candles, 14);
    f.adxDone = true;
  }
  return f.adx14;
}

/** An ATR that can scale distances (a finite number above 0), or null. */
export function usableAtr(a: number): number | null {
  return Number.isFinite(a) && a > 0 ? a : null;
}

/** The ATR of the whole series at the last bar, or null when it cannot scale distances. */
export function lastAtr(candles: readonly Candle[], period: number): number | null {
  return usableAtr(seriesAtr(candles, period));
}

/**
 * A price with `decimals` fixed decimals, except that a price below 1 gets as many
 * decimals as four significant digits need: coins near 0.00001 would otherwise read "0.0000".
 */
export function priceText(p: number, decimals: number): string {
  let d = decimals;
  if (p > 0 && p < 1) d = Math.min(100, Math.max(decimals, 3 - Math.floor(Math.log10(p))));
  return p.toFixed(d);
}

const NUMERIC_FIELDS = [
  'legLow', 'legHigh', 'aTime', 'bTime', 'retracePct', 'fib50', 'entry', 'sl', 'tp1', 'tp2', 'rr', 'score',
  'barTime', 'adx', 'trigger', 'signalExtreme', 'levelRatio', 'expiryBars',
] as const;

/** A setup with a NaN or infinite number (from a degenerate series) is no setup. */
export function finiteSetup(s: Setup): Setup | null {
  for (const k of NUMERIC_FIELDS) {
    const v = s[k];
    if (v !== undefined && !Number.isFinite(v)) return null;
  }
  return s;
}
