// The random-walk series the engine benchmark runs on, shared with the test that holds the
// engine's outputs over them fixed.
import type { Candle, WatchedFib } from '../../../src/engine/types';

/** 293 markets × 8 timeframes. */
export const WALK_SERIES = 293 * 8;
export const WALK_BARS = 300;

function rng(seed: number) {
  return () => ((seed = (seed * 16807) % 2147483647) / 2147483647);
}

/** Prices anywhere from 0.001 to 1000, steps of up to ±1.5%. */
export function walk(seed: number, bars = WALK_BARS): Candle[] {
  const r = rng(seed);
  let p = 10 ** (r() * 6 - 3);
  const out: Candle[] = [];
  for (let i = 0; i < bars; i++) {
    const open = p;
    p *= 1 + (r() - 0.5) * 0.03;
    out.push({
      time: i * 60_000,
      open,
      high: Math.max(open, p) * (1 + r() * 0.008),
      low: Math.min(open, p) * (1 - r() * 0.008),
      close: p,
      volume: r() * 1000,
    });
  }
  return out;
}

/** Series i of the set is walk(i + 1). */
export function walkSeries(count = WALK_SERIES): Candle[][] {
  return Array.from({ length: count }, (_, i) => walk(i + 1));
}

/** A swing pinned at the series' own extremes. */
export function extremesSwing(cs: readonly Candle[], i: number): WatchedFib {
  let high = -Infinity;
  let low = Infinity;
  for (const c of cs) {
    if (c.high > high) high = c.high;
    if (c.low < low) low = c.low;
  }
  return { id: `w${i}`, marketId: `m${i}`, high, low };
}
