// Records shared by the engine, the feeds, the scanner and the pages.
// Kept in one leaf module so that none of them import each other for types.

/** One bar; series are oldest first, closed bars only, unique times. */
export interface Candle {
  time: number;
  open: number;
  high: number;
  low: number;
  close: number;
  volume: number;
}

export const SIDES = ['BUY', 'SELL'] as const;
export type Side = (typeof SIDES)[number];
export const STRATEGIES = ['fib', 'breakout', 'level'] as const;
export type Strategy = (typeof STRATEGIES)[number];

/** What a setup detector returns for the last closed bar. Field order matters for stored JSON. */
export interface Setup {
  strategy: Strategy;
  side: Side;
  legLow: number;
  legHigh: number;
  aTime?: number;
  bTime?: number;
  retracePct: number;
  fib50: number;
  entry: number;
  sl: number;
  tp1: number;
  tp2: number;
  rr: number;
  score: number;
  confirm: string;
  barTime: number;
  adx?: number;
  trigger?: number;
  signalExtreme?: number;
  levelRatio?: number;
  expiryBars?: number;
}

export type PatternName =
  | 'bullish engulfing'
  | 'bearish engulfing'
  | 'hammer'
  | 'shooting star'
  | 'big doji';

export interface PatternHit {
  pattern: PatternName;
  side: 'bullish' | 'bearish' | 'neutral';
  sizeAtr: number;
  withTrend: boolean | null;
  barTime: number;
}

/** A swing pinned by the user. */
export interface WatchedFib {
  id: string;
  marketId: string;
  high: number;
  low: number;
}

// Engine configurations. Callers copy a module's defaults object and replace keys.

export interface HumanFibConfig {
  atrPeriod: number;
  pivotStrength: number;
  minLegAtr: number;
  swingAtr: number;
  lookbackBars: number;
  newLegFrac: number;
  levelTolAtr: number;
  triggerBufferAtr: number;
  slBufferAtr: number;
  minStopAtr: number;
  minRr: number;
  minScore: number;
  expiryBars: number;
  dojiCue: boolean;
  maxLegAgeBars: number;
  maxDepth: number;
  adxMin: number;
  sideLock?: Side;
}

export interface BreakoutConfig {
  atrPeriod: number;
  lookback: number;
  maxRangeAtr: number;
  maxDriftFrac: number;
  minBreakBodyAtr: number;
  breakBufferAtr: number;
  touchTolAtr: number;
  minTouches: number;
  minScore: number;
  minRr: number;
}

/** A missing switch counts as off; a missing size key takes its default. */
export interface PatternOptions {
  engulf?: boolean;
  hammer?: boolean;
  doji?: boolean;
  withTrendOnly?: boolean;
  minBodyAtr?: number;
  hammerRangeAtr?: number;
  dojiRangeAtr?: number;
}

/** The keys the pinned-swing level watch reads. */
export interface FibEngineConfig {
  atrPeriod: number;
  confirmSizeAtr: number;
  slBufferAtr: number;
  minStopAtr: number;
  minRr: number;
}

export interface SentimentReading {
  value: number;
  label: string;
}
