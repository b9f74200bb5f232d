// Helpers the setup detectors share.
import { atr } from './indicators';
import type { Candle, Setup } from './types';

/** The ATR at the last bar, or null when it cannot scale distances (NaN, infinite or not above 0). */
export function lastAtr(candles: readonly Candle[], period: number): number | null {
  const a = atr(candles, period)[candles.length - 1];
  return a !== undefined && Number.isFinite(a) && a > 0 ? a : null;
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
