// Fibonacci retracement setups: a reversal bar at a signal level of the last swing.
import { adxLast, atrLast } from './indicators';
import { candleStrength, confirmationPattern, dojiStrength, isDoji } from './candles';
import { finiteSetup, priceText, usableAtr } from './shared';
import type { Candle, HumanFibConfig, Setup, Side } from './types';

export type { HumanFibConfig, Setup } from './types';

/** A swing from A to B; ratios on it are measured from A. */
export interface Leg {
  aIdx: number;
  bIdx: number;
  low: number;
  high: number;
  dir: 'up' | 'down';
}

export const SIGNAL_RATIOS: readonly number[] = [0.382, 0.5, 0.618];
export const LADDER: readonly number[] = [0, 0.236, 0.382, 0.5, 0.618, 0.786, 1, 1.618, 2.618];

export const DEFAULT_HUMANFIB: Readonly<HumanFibConfig> = {
  atrPeriod: 14,
  pivotStrength: 3,
  minLegAtr: 2.5,
  swingAtr: 1.5,
  lookbackBars: 96,
  newLegFrac: 0.618,
  levelTolAtr: 0.22,
  triggerBufferAtr: 0.05,
  slBufferAtr: 0.1,
  minStopAtr: 0.5,
  minRr: 1.2,
  minScore: 65,
  expiryBars: 3,
  dojiCue: true,
  maxLegAgeBars: 30,
  maxDepth: 0.72,
  adxMin: 0,
};

const MAX_TURNS = 8;

export function ladderLevel(leg: Leg, f: number): number {
  const r = leg.high - leg.low;
  return leg.dir === 'up' ? leg.low + f * r : leg.high - f * r;
}

function band(sortedLadder: readonly number[], p: number): number {
  let idx = 0;
  for (let i = 0; i < sortedLadder.length; i++) if (sortedLadder[i]! < p) idx = i;
  return idx;
}

export function scanHumanFib(allCandles: readonly Candle[], cfg: HumanFibConfig = DEFAULT_HUMANFIB): Setup | null {
  const w = cfg.lookbackBars > 0 ? allCandles.slice(-cfg.lookbackBars) : allCandles;
  const n = w.length;
  if (n < cfg.atrPeriod + 2 * cfg.pivotStrength + 2 || n < 2) return null;

  // Of the window, not the whole series: its ATR starts at the window's first bar.
  const a = usableAtr(atrLast(w, cfg.atrPeriod));
  if (a === null) return null;

  const adx = adxLast(w, 14);
  if (cfg.adxMin > 0 && !Number.isNaN(adx) && adx < cfg.adxMin) return null;

  let loIdx = 0;
  let hiIdx = 0;
  for (let i = 1; i < n; i++) {
    if (w[i]!.low < w[loIdx]!.low) loIdx = i;
    if (w[i]!.high > w[hiIdx]!.high) hiIdx = i;
  }
  if (loIdx === hiIdx) return null;

  const leg: Leg =
    hiIdx > loIdx
      ? { aIdx: loIdx, bIdx: hiIdx, low: w[loIdx]!.low, high: w[hiIdx]!.high, dir: 'up' }
      : { aIdx: hiIdx, bIdx: loIdx, low: w[loIdx]!.low, high: w[hiIdx]!.high, dir: 'down' };

  for (let turn = 0; turn < MAX_TURNS; turn++) {
    if (leg.bIdx === n - 1 || !(leg.high - leg.low > 0)) break;
    let cIdx = leg.bIdx + 1;
    for (let i = cIdx + 1; i < n; i++) {
      if (leg.dir === 'up' ? w[i]!.low < w[cIdx]!.low : w[i]!.high > w[cIdx]!.high) cIdx = i;
    }
    const counter = leg.dir === 'up' ? leg.high - w[cIdx]!.low : w[cIdx]!.high - leg.low;
    if (!(counter >= cfg.newLegFrac * (leg.high - leg.low) && counter >= cfg.swingAtr * a)) break;
    leg.aIdx = leg.bIdx;
    leg.bIdx = cIdx;
    if (leg.dir === 'up') {
      leg.low = w[cIdx]!.low;
      leg.dir = 'down';
    } else {
      leg.high = w[cIdx]!.high;
      leg.dir = 'up';
    }
  }

  const R = leg.high - leg.low;
  // A zero swing has no ladder: every level and target would coincide.
  if (!(R > 0) || R < cfg.minLegAtr * a) return null;

  const side: Side = leg.dir === 'up' ? 'BUY' : 'SELL';
  if (cfg.sideLock && cfg.sideLock !== side) return null;

  const last = n - 1;
  if (cfg.maxLegAgeBars > 0 && last - leg.bIdx > cfg.maxLegAgeBars) return null;

  if (cfg.maxDepth > 0) {
    for (let i = leg.bIdx + 1; i < last; i++) {
      const c = w[i]!.close;
      const depth = leg.dir === 'up' ? (leg.high - c) / R : (c - leg.low) / R;
      if (depth > cfg.maxDepth) return null;
    }
  }

  const bar = w[last]!;
  const prev = w[last - 1]!;
  const sizeScale = Math.min(1, (bar.high - bar.low) / a);
  let shape: string | null = confirmationPattern(bar, prev, side);
  let shapeScore: number;
  if (shape) {
    shapeScore = candleStrength(bar, prev, side) * sizeScale;
  } else if (cfg.dojiCue && isDoji(bar) && bar.high - bar.low > 1.1 * a) {
    shape = 'big doji';
    shapeScore = dojiStrength(bar, side) * sizeScale * 0.7;
  } else {
    return null;
  }

  const wick = side === 'BUY' ? bar.low : bar.high;
  let levelRatio: number | null = null;
  for (const f of SIGNAL_RATIOS) {
    const L = ladderLevel(leg, f);
    const near = Math.abs(wick - L) <= cfg.levelTolAtr * a;
    const crossed = side === 'BUY' ? bar.low <= L && bar.close > L : bar.high >= L && bar.close < L;
    if (near || crossed) {
      levelRatio = f;
      break;
    }
  }
  if (levelRatio === null) return null;

  const depth = leg.dir === 'up' ? (leg.high - wick) / R : (wick - leg.low) / R;
  if (cfg.maxDepth > 0 && depth > cfg.maxDepth) return null;

  let trigger: number;
  let sl: number;
  if (side === 'BUY') {
    trigger = bar.high + cfg.triggerBufferAtr * a;
    sl = bar.low - cfg.slBufferAtr * a;
  } else {
    trigger = bar.low - cfg.triggerBufferAtr * a;
    sl = bar.high + cfg.slBufferAtr * a;
  }
  let risk = Math.abs(trigger - sl);
  if (risk < cfg.minStopAtr * a) {
    risk = cfg.minStopAtr * a;
    sl = side === 'BUY' ? trigger - risk : trigger + risk;
  }

  const ladder = LADDER.map((f) => ladderLevel(leg, f)).sort((x, y) => x - y);
  let tp1: number | undefined;
  if (side === 'BUY') {
    tp1 = ladder.find((p) => p > trigger + 0.1 * a);
  } else {
    for (const p of ladder) if (p < trigger - 0.1 * a) tp1 = p;
  }
  const tp2 = ladderLevel(leg, 1.618);
  if (tp1 === undefined) return null;
  if (side === 'BUY' ? tp2 <= trigger : tp2 >= trigger) return null;
  // After a fall of more than 61.8% the extension lies below zero: no price can get there.
  if (tp1 <= 0 || tp2 <= 0) return null;

  const rr = Math.abs(tp2 - trigger) / risk;
  if (cfg.minRr > 0 && rr < cfg.minRr) return null;

  const score = Math.round(
    30 * shapeScore +
      (levelRatio === 0.5 ? 25 : 20) +
      20 * Math.min(1, R / (3 * cfg.minLegAtr * a)) +
      (cfg.sideLock ? 15 : 8) +
      (band(ladder, trigger) !== band(ladder, bar.close) ? 10 : 0),
  );
  if (!(score >= cfg.minScore)) return null;

  const setup: Setup = {
    strategy: 'fib',
    side,
    legLow: leg.low,
    legHigh: leg.high,
    aTime: w[leg.aIdx]!.time,
    bTime: w[leg.bIdx]!.time,
    retracePct: depth,
    fib50: ladderLevel(leg, 0.5),
    entry: trigger,
    sl,
    tp1,
    tp2,
    rr,
    score,
    confirm: `${shape} off the ${(levelRatio * 100).toFixed(1)}% · entry on break of ${priceText(trigger, trigger < 10 ? 4 : 2)}`,
    barTime: bar.time,
  };
  if (!Number.isNaN(adx)) setup.adx = Math.round(adx * 10) / 10;
  setup.trigger = trigger;
  setup.signalExtreme = wick;
  setup.levelRatio = levelRatio;
  setup.expiryBars = cfg.expiryBars;
  return finiteSetup(setup);
}
