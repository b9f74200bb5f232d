// Measures of one bar and the reversal shapes the detectors accept.
import type { Candle, Side } from './types';

export type ConfirmationName = 'bullish engulfing' | 'hammer' | 'bearish engulfing' | 'shooting star';

export function body(c: Candle): number {
  return Math.abs(c.close - c.open);
}

/** A flat bar reports 1e-9 so shares of the range never divide by zero. */
export function range(c: Candle): number {
  const r = c.high - c.low;
  return r === 0 ? 1e-9 : r;
}

export function upperWick(c: Candle): number {
  return c.high - Math.max(c.open, c.close);
}

export function lowerWick(c: Candle): number {
  return Math.min(c.open, c.close) - c.low;
}

export function isBullishEngulfing(prev: Candle, cur: Candle): boolean {
  return (
    cur.close > cur.open &&
    prev.close < prev.open &&
    cur.close >= prev.open &&
    cur.open <= prev.close &&
    body(prev) >= 0.25 * range(prev) &&
    body(cur) >= 0.5 * range(cur)
  );
}

export function isBearishEngulfing(prev: Candle, cur: Candle): boolean {
  return (
    cur.close < cur.open &&
    prev.close > prev.open &&
    cur.open >= prev.close &&
    cur.close <= prev.open &&
    body(prev) >= 0.25 * range(prev) &&
    body(cur) >= 0.5 * range(cur)
  );
}

export function isHammer(c: Candle): boolean {
  const r = range(c);
  const b = body(c);
  return lowerWick(c) >= 2 * b && upperWick(c) <= 0.35 * r && b >= 0.1 * r && c.close >= c.high - 0.33 * r;
}

export function isShootingStar(c: Candle): boolean {
  const r = range(c);
  const b = body(c);
  return upperWick(c) >= 2 * b && lowerWick(c) <= 0.35 * r && b >= 0.1 * r && c.close <= c.low + 0.33 * r;
}

export function isDoji(c: Candle): boolean {
  return body(c) <= 0.1 * range(c);
}

/** Share of the bar taken by the wick on the rejected side. */
export function dojiStrength(c: Candle, side: Side): number {
  return (side === 'BUY' ? lowerWick(c) : upperWick(c)) / range(c);
}

export function confirmationPattern(cur: Candle, prev: Candle | null | undefined, side: Side): ConfirmationName | null {
  if (side === 'BUY') {
    if (prev && isBullishEngulfing(prev, cur)) return 'bullish engulfing';
    if (isHammer(cur)) return 'hammer';
  } else {
    if (prev && isBearishEngulfing(prev, cur)) return 'bearish engulfing';
    if (isShootingStar(cur)) return 'shooting star';
  }
  return null;
}

export function candleStrength(cur: Candle, prev: Candle | null | undefined, side: Side): number {
  let s = 0;
  const r = range(cur);
  if (side === 'BUY') {
    if (prev && isBullishEngulfing(prev, cur)) s = Math.max(s, Math.min(1, body(cur) / r + 0.3));
    if (isHammer(cur)) s = Math.max(s, Math.min(1, lowerWick(cur) / r));
  } else {
    if (prev && isBearishEngulfing(prev, cur)) s = Math.max(s, Math.min(1, body(cur) / r + 0.3));
    if (isShootingStar(cur)) s = Math.max(s, Math.min(1, upperWick(cur) / r));
  }
  return s;
}
