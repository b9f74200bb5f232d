// Breakouts from a tight, flat range whose broken edge was tested several times.
import { finiteSetup, lastAtr, seriesAdx } from './shared';
import type { BreakoutConfig, Candle, Setup, Side } from './types';

export type { BreakoutConfig } from './types';

export const DEFAULT_BREAKOUT: Readonly<BreakoutConfig> = {
  atrPeriod: 14,
  lookback: 20,
  maxRangeAtr: 3.5,
  maxDriftFrac: 0.6,
  minBreakBodyAtr: 1,
  breakBufferAtr: 0.1,
  touchTolAtr: 0.25,
  minTouches: 2,
  minScore: 55,
  minRr: 1.2,
};

export function scanBreakout(candles: readonly Candle[], cfg: BreakoutConfig = DEFAULT_BREAKOUT): Setup | null {
  const n = candles.length;
  if (n < cfg.lookback + 6 || cfg.lookback < 1) return null;

  const a = lastAtr(candles, cfg.atrPeriod);
  if (a === null) return null;

  const bar = candles[n - 1]!;
  const first = n - 1 - cfg.lookback;
  let hi = -Infinity;
  let lo = Infinity;
  for (let i = first; i < n - 1; i++) {
    hi = Math.max(hi, candles[i]!.high);
    lo = Math.min(lo, candles[i]!.low);
  }
  const width = hi - lo;
  if (!(width > 0) || width > cfg.maxRangeAtr * a) return null;

  if (Math.abs(candles[n - 2]!.close - candles[first]!.close) > cfg.maxDriftFrac * width) return null;

  const bodySize = Math.abs(bar.close - bar.open);
  if (bodySize < cfg.minBreakBodyAtr * a) return null;

  const buffer = cfg.breakBufferAtr * a;
  const tol = cfg.touchTolAtr * a;
  let side: Side;
  let level: number;
  let sl: number;
  let tp1: number;
  let tp2: number;
  let tests = 0;
  if (bar.close < lo - buffer && bar.close < bar.open) {
    for (let i = first; i < n - 1; i++) if (candles[i]!.low <= lo + tol) tests++;
    if (tests < cfg.minTouches) return null;
    side = 'SELL';
    level = lo;
    sl = bar.high + buffer;
    tp1 = lo - width;
    tp2 = lo - 1.5 * width;
  } else if (bar.close > hi + buffer && bar.close > bar.open) {
    for (let i = first; i < n - 1; i++) if (candles[i]!.high >= hi - tol) tests++;
    if (tests < cfg.minTouches) return null;
    side = 'BUY';
    level = hi;
    sl = bar.low - buffer;
    tp1 = hi + width;
    tp2 = hi + 1.5 * width;
  } else {
    return null;
  }

  const entry = bar.close;
  const risk = Math.abs(entry - sl);
  if (!(risk > 0)) return null;
  if (side === 'BUY' ? tp1 <= entry : tp1 >= entry) return null;
  // A measured move below zero is no price target.
  if (tp1 <= 0 || tp2 <= 0) return null;

  const rr = Math.abs(tp1 - entry) / risk;
  if (cfg.minRr > 0 && rr < cfg.minRr) return null;

  const score = Math.round(
    30 * Math.min(1, bodySize / (1.2 * a)) +
      20 * Math.min(1, tests / 3) +
      25 * Math.min(1, rr / 2.5) +
      10 * (1 - Math.min(1, width / (cfg.maxRangeAtr * a))) +
      15,
  );
  if (!(score >= cfg.minScore)) return null;

  const adx = seriesAdx(candles);
  const setup: Setup = {
    strategy: 'breakout',
    side,
    legLow: lo,
    legHigh: hi,
    retracePct: 0,
    fib50: level,
    entry,
    sl,
    tp1,
    tp2,
    rr,
    score,
    confirm: `range ${side === 'BUY' ? 'breakout' : 'breakdown'} (${tests} tests)`,
    barTime: bar.time,
  };
  if (!Number.isNaN(adx)) setup.adx = Math.round(adx * 10) / 10;
  return finiteSetup(setup);
}
