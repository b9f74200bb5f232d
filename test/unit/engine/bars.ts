// Small builders for hand-made candle series.
import { atr } from '../../../src/engine/indicators';
import type { Candle } from '../../../src/engine/types';

export const MIN = 60_000;

export function bar(open: number, high: number, low: number, close: number, i = 0, volume = 0): Candle {
  return { time: i * MIN, open, high, low, close, volume };
}

/** Bars whose closes follow `closes`, each opening at the previous close, with `wick` beyond the body. */
export function path(open0: number, closes: readonly number[], wick = 0.25, t0 = 0): Candle[] {
  let open = open0;
  return closes.map((close, i) => {
    const c = bar(open, Math.max(open, close) + wick, Math.min(open, close) - wick, close, t0 + i);
    open = close;
    return c;
  });
}

/** Renumbers bar times so they run 0, 1, 2, ... minutes. */
export function retime(cs: readonly Candle[]): Candle[] {
  return cs.map((c, i) => ({ ...c, time: i * MIN }));
}

/** The same series upside down around k: highs become lows, hammers become shooting stars. */
export function mirror(cs: readonly Candle[], k: number): Candle[] {
  return cs.map((c) => ({ ...c, open: k - c.open, close: k - c.close, high: k - c.low, low: k - c.high }));
}

/** Every price times f (a power of two keeps the arithmetic exact). */
export function scale(cs: readonly Candle[], f: number): Candle[] {
  return cs.map((c) => ({ ...c, open: c.open * f, high: c.high * f, low: c.low * f, close: c.close * f }));
}

export function range(from: number, to: number, step: number): number[] {
  const out: number[] = [];
  const n = Math.round((to - from) / step);
  for (let i = 0; i <= n; i++) out.push(from + i * step);
  return out;
}

/** The 14-bar ATR at the last bar, the unit every detector's thresholds are measured in. */
export const lastAtr = (cs: readonly Candle[]): number => atr(cs, 14)[cs.length - 1]!;
