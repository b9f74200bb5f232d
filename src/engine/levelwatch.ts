// Rejections off the Fibonacci levels of a swing the user pinned.
import { candleStrength, confirmationPattern, dojiStrength, isDoji } from './candles';
import { finiteSetup, lastAtr, priceText } from './shared';
import type { Candle, FibEngineConfig, Setup, Side, WatchedFib } from './types';

export type { WatchedFib } from './types';

export interface FibLevel {
  ratio: number;
  price: number;
}

export const RATIOS: readonly number[] = [0, 0.236, 0.382, 0.5, 0.618, 0.786, 1];

/** Levels anchored at the high: ratio 0 is the high, ratio 1 the low. */
export function fibLevels(high: number, low: number): FibLevel[] {
  return RATIOS.map((ratio) => ({ ratio, price: high - ratio * (high - low) }));
}

export function fmtRatio(r: number): string {
  if (r === 0) return '0 (high)';
  if (r === 1) return '1.0 (low)';
  return `${(r * 100).toFixed(1)}%`;
}

export function detectLevelRejection(candles: readonly Candle[], wf: WatchedFib, cfg: FibEngineConfig): Setup | null {
  const n = candles.length;
  if (n < 16) return null;
  const a = lastAtr(candles, cfg.atrPeriod);
  if (a === null) return null;
  if (!(wf.high > wf.low) || !Number.isFinite(wf.high) || !Number.isFinite(wf.low)) return null;

  const bar = candles[n - 1]!;
  const prev = candles[n - 2]!;
  if (cfg.confirmSizeAtr > 0 && bar.high - bar.low < cfg.confirmSizeAtr * a) return null;

  const levels = fibLevels(wf.high, wf.low);
  const ascending = levels.map((l) => l.price).sort((x, y) => x - y);
  const rejects = (side: Side) => confirmationPattern(bar, prev, side) !== null || (isDoji(bar) && dojiStrength(bar, side) >= 0.45);
  const bullShape = rejects('BUY');
  const bearShape = rejects('SELL');

  let best: { setup: Setup; strength: number } | null = null;
  for (const { ratio, price } of levels) {
    if (!(bar.low <= price && price <= bar.high)) continue;
    let side: Side;
    if (bar.close > price && bullShape) side = 'BUY';
    else if (bar.close < price && bearShape) side = 'SELL';
    else continue;

    const entry = bar.close;
    let sl = side === 'BUY' ? bar.low - cfg.slBufferAtr * a : bar.high + cfg.slBufferAtr * a;
    let risk = Math.abs(entry - sl);
    if (!(risk > 0)) continue;
    if (cfg.minStopAtr > 0 && risk < cfg.minStopAtr * a) {
      risk = cfg.minStopAtr * a;
      sl = side === 'BUY' ? entry - risk : entry + risk;
    }

    let tp1: number;
    let tp2: number;
    if (side === 'BUY') {
      const above = ascending.filter((p) => p > entry + 1e-9);
      if (above.length === 0) continue;
      tp1 = above[0]!;
      tp2 = above[1] ?? wf.high;
    } else {
      const below = ascending.filter((p) => p < entry - 1e-9).reverse();
      if (below.length === 0) continue;
      tp1 = below[0]!;
      tp2 = below[1] ?? wf.low;
      // Prices are above zero, so a target at or below it (a swing pinned that low) can never be reached.
      if (tp1 <= 0 || tp2 <= 0) continue;
    }

    const rr = Math.abs(tp1 - entry) / risk;
    if (cfg.minRr > 0 && rr < cfg.minRr) continue;

    let word: string;
    let strength: number;
    if (isDoji(bar)) {
      word = 'doji';
      strength = dojiStrength(bar, side);
    } else {
      word = confirmationPattern(bar, prev, side) ?? 'doji';
      strength = candleStrength(bar, prev, side);
    }
    if (best && !(strength > best.strength)) continue;

    const setup = finiteSetup({
      strategy: 'level',
      side,
      legLow: wf.low,
      legHigh: wf.high,
      retracePct: ratio,
      fib50: price,
      entry,
      sl,
      tp1,
      tp2,
      rr,
      score: Math.round(55 + 45 * Math.min(1, strength)),
      confirm: `rejected ${fmtRatio(ratio)} @ ${priceText(price, 2)} · ${word}`,
      barTime: bar.time,
    });
    if (setup) best = { setup, strength };
  }
  return best ? best.setup : null;
}
