// Records that the scanner service stores and the pages read, with their defaults and the texts
// both sides look for. A leaf: nothing of the scanner or the bridges, so a page bundle stays small.
import type { ServiceWait } from '../data/backoff';
import { MARKETS } from '../data/registry';
import type { TF } from '../data/timeframes';
import type { StorageFault } from '../runtime/types';
import type { Candle, PatternHit, Setup, Side, Strategy, WatchedFib } from '../engine/types';

/** The confirm text of a Fibonacci setup whose entry has triggered starts with this. */
export const TRIGGERED_PREFIX = '▲ entry triggered · ';

/** Session key under which the panel hands the chart view the setup to draw. */
export const VIEW_SETUP_KEY = 'viewSetup';

/** How each strategy is named wherever a setup is shown, copied, shared or alerted. */
export interface StrategyWords {
  /** Copied plans, share texts, alerts, chart titles. */
  name: string;
  /** Card tooltips, the share card, the chart view's top bar, the watchlist's rows. */
  title: string;
  /** The short tag of cards and alert rows, and the class that colours it. */
  tag: string;
  tagClass: string;
}

export const STRATEGY_WORDS: Readonly<Record<Strategy, StrategyWords>> = {
  fib: { name: 'Fib 50%', title: 'Fib 50% Retracement', tag: 'FIB', tagClass: 'fib' },
  breakout: { name: 'Range Breakout', title: 'Range Breakout', tag: 'BRK', tagClass: 'brk' },
  // A level rejection trades like a Fibonacci setup and is named as one; only its tag differs.
  level: { name: 'Fib 50%', title: 'Fib 50% Retracement', tag: 'LVL', tagClass: 'lvl' },
};

/** The pattern watch has no setups, only its row in the watchlist. */
export const PATTERN_WATCH_TITLE = 'Candlestick Patterns';

/** The words of a strategy; a name that is not known reads as a Fibonacci setup. */
export function strategyWords(strategy: string): StrategyWords {
  return Object.hasOwn(STRATEGY_WORDS, strategy) ? STRATEGY_WORDS[strategy as Strategy] : STRATEGY_WORDS.fib;
}

/** Reward-to-risk with two decimals, or "—" where a stored row lacks it. */
export function fmtRr(rr: unknown): string {
  return typeof rr === 'number' && Number.isFinite(rr) ? rr.toFixed(2) : '—';
}

/** The title drawn on a setup's chart: the cards name the strategy by its tag, the large view by its name. */
export function chartTitle(s: Pick<LiveSetup, 'marketId' | 'tf' | 'side' | 'strategy' | 'score' | 'rr'>,
  word: 'tag' | 'name'): string {
  return `${s.marketId} ${s.tf} — ${s.side} ${strategyWords(s.strategy)[word]} (score ${s.score}) · R:R ${fmtRr(s.rr)}`;
}

export interface ScanConfig {
  markets: string[];
  tfs: TF[];
  fibOn: boolean;
  breakoutOn: boolean;
  breakoutMarkets: string[];
  engulfOn: boolean;
  engulfMarkets: string[];
  watchedFibs: WatchedFib[];
}

export type SoundMode = 'system' | 'none' | 'ding' | 'kerching' | 'chime' | 'custom';

export interface Settings {
  minScore: number;
  fibMinScore: number;
  fibAdxMin: number;
  fibMinRr: number;
  fibDirection: 'bias' | 'any';
  fibMinTf: TF;
  boMinScore: number;
  boMinTouches: number;
  boMinRr: number;
  boTrendFilter: boolean;
  patternEngulf: boolean;
  patternHammer: boolean;
  patternDoji: boolean;
  patternWithTrend: boolean;
  patternNotify: boolean;
  patternMinTf: TF;
  chromeNotifications: boolean;
  soundMode: SoundMode;
  customSound: string;
  accountSize: number;
  riskPct: number;
  dateFormat: 'uk' | 'us' | 'iso';
  shareLayout: 'landscape' | 'portrait';
}

export interface LiveSetup extends Setup {
  marketId: string;
  label: string;
  tf: TF;
  foundAt: number;
  fresh: boolean;
  sentiment?: number;
  watchId?: string;
  derivs?: string;
  /** Set only by the panel on a card rebuilt from a ledger row. */
  outcomeTag?: string;
}

/** A Fibonacci setup waiting for a later bar to trade through its trigger. */
export type PendingFib = Setup;

export type Outcome = 'open' | 'tp1' | 'sl' | 'expired';

export interface HistoryEntry {
  id: string;
  marketId: string;
  label: string;
  tf: TF;
  strategy: Strategy;
  side: Side;
  entry: number;
  sl: number;
  tp1: number;
  rr: number;
  score: number;
  barTime: number;
  firedAt: number;
  outcome: Outcome;
  adx?: number;
  sentiment?: number;
  /** Absent from some stored rows: such a row is listed and settled, but has no chart. */
  legLow?: number;
  legHigh?: number;
  tp2?: number;
  confirm?: string;
  trigger?: number;
  aTime?: number;
  bTime?: number;
  resolvedAt?: number;
}

export interface PatternAlert {
  marketId: string;
  label: string;
  tf: TF;
  pattern: PatternHit['pattern'];
  side: PatternHit['side'];
  sizeAtr: number;
  withTrend: boolean | null;
  barTime: number;
  foundAt: number;
}

export interface ScanStatus {
  lastTick: number;
  lastErrors: string[];
  cellsScanned: number;
  /** Services left alone for now, and until when; absent when none is. */
  waits?: ServiceWait[];
}

export const DEFAULT_CONFIG: ScanConfig = {
  markets: MARKETS.filter((m) => m.defaultOn).map((m) => m.id),
  tfs: ['5m', '15m', '1h'],
  fibOn: true,
  breakoutOn: false,
  breakoutMarkets: ['BTC'],
  engulfOn: false,
  engulfMarkets: ['BTC'],
  watchedFibs: [],
};

export const DEFAULT_SETTINGS: Settings = {
  minScore: 65,
  fibMinScore: 65,
  fibAdxMin: 0,
  fibMinRr: 1.2,
  fibDirection: 'bias',
  fibMinTf: '15m',
  boMinScore: 65,
  boMinTouches: 2,
  boMinRr: 1.2,
  boTrendFilter: false,
  patternEngulf: true,
  patternHammer: true,
  patternDoji: true,
  patternWithTrend: true,
  patternNotify: false,
  patternMinTf: '1h',
  chromeNotifications: true,
  soundMode: 'system',
  customSound: '',
  accountSize: 0,
  riskPct: 1,
  dateFormat: 'uk',
  shareLayout: 'landscape',
};

/** The scanner service's answer to "getState". */
export interface StateReply {
  config: ScanConfig;
  settings: Settings;
  live: LiveSetup[];
  status: ScanStatus;
  history: HistoryEntry[];
  patterns: PatternAlert[];
  /** Why the program's data cannot be saved, while it cannot. */
  storageFault?: StorageFault;
}

/** The scanner service's answer to "getCandles". */
export type CandlesReply = { ok: true; candles: Candle[] } | { ok: false; error: string };

/**
 * The candles of a "getCandles" reply as it came (null when none came), or the reason to show
 * instead: the service's error, `noReply` for a missing reply, "no data" for an empty one.
 */
export function candlesOfReply(reply: unknown, noReply = 'no data'): { candles: Candle[] } | { error: string } {
  if (reply === undefined || reply === null) return { error: noReply };
  const r = reply as { ok?: unknown; candles?: unknown; error?: unknown };
  if (r.ok === true && Array.isArray(r.candles) && r.candles.length > 0) return { candles: r.candles as Candle[] };
  if (r.ok !== true && typeof r.error === 'string' && r.error) return { error: r.error };
  return { error: 'no data' };
}
