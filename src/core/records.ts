// Records that the scanner service stores and the pages read, each with the one table its defaults,
// checks and field list come from, the values its settings may take, and the texts both sides look
// for. A leaf: nothing of the scanner or the bridges, so a page bundle stays small.
import type { ServiceWait } from '../data/backoff';
import { MARKETS } from '../data/registry';
import { isTF, type TF } from '../data/timeframes';
import type { Candle, PatternHit, Setup, Side, Strategy, WatchedFib } from '../engine/types';
import {
  bool, defaultsOf, field, fieldOf, fieldsOf, listOf, num, oneOf, shaped, str, tf, type Check, type Field,
  type RowSchema, type Schema,
} from './shapes';
import type { StorageFault } from '../runtime/types';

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

// The values a setting may take, each list written here only.
export const SOUND_MODES = ['system', 'none', 'ding', 'kerching', 'chime', 'custom'] as const;
export type SoundMode = (typeof SOUND_MODES)[number];
export const DATE_FORMATS = ['uk', 'us', 'iso'] as const;
export type DateFormat = (typeof DATE_FORMATS)[number];
export const DEFAULT_DATE_FORMAT: DateFormat = 'uk';
export const SHARE_LAYOUTS = ['landscape', 'portrait'] as const;
export type ShareLayout = (typeof SHARE_LAYOUTS)[number];
export const DEFAULT_SHARE_LAYOUT: ShareLayout = 'landscape';
export const FIB_DIRECTIONS = ['bias', 'any'] as const;

export interface Settings {
  minScore: number;
  fibMinScore: number;
  fibAdxMin: number;
  fibMinRr: number;
  fibDirection: (typeof FIB_DIRECTIONS)[number];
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
  dateFormat: DateFormat;
  shareLayout: ShareLayout;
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

export const OUTCOMES = ['open', 'tp1', 'sl', 'expired'] as const;
export type Outcome = (typeof OUTCOMES)[number];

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

// ---- one table per stored record: its defaults, its checks and its field list come from here ----

/** First occurrence wins: a repeated market or timeframe would give two loops one cell. */
function unique<T>(xs: readonly T[]): T[] {
  return [...new Set(xs)];
}

/** A stored list of rows that pass `row`; a list that is not stored, or not a list, reads as `dflt`. */
function list<T>(row: Check, dflt: T[], tidy: (got: T[] | null) => T[]): Field<T[]> {
  return {
    dflt,
    check: Array.isArray,
    read: (key, rec, name) => {
      const v = fieldOf<unknown[] | null>(key, rec, name, Array.isArray, null);
      return tidy(v && listOf<T>(`${key}.${name}`, v, row));
    },
  };
}

const markets = (dflt: string[]): Field<string[]> => list<string>(str, dflt, (got) => unique(got ?? dflt));

export const SWING_SCHEMA: RowSchema<WatchedFib> = {
  id: (x) => typeof x === 'string' && x !== '',
  marketId: str,
  high: num,
  low: num,
};

const swingRow = /* @__PURE__ */ shaped(SWING_SCHEMA);
const swing: Check = (x) => swingRow(x) && (x as WatchedFib).high > (x as WatchedFib).low;
const DEFAULT_TFS: TF[] = ['5m', '15m', '1h'];

// Built in calls marked pure: the main page reads no stored watchlist, and its bundle leaves the
// watchlist's table out.
export const CONFIG_SCHEMA: Schema<ScanConfig> = /* @__PURE__ */ (() => ({
  markets: markets(MARKETS.filter((m) => m.defaultOn).map((m) => m.id)),
  tfs: list<TF>(isTF, DEFAULT_TFS, (got) => unique(got?.length ? got : DEFAULT_TFS)),
  fibOn: field(bool, true),
  breakoutOn: field(bool, false),
  breakoutMarkets: markets(['BTC']),
  engulfOn: field(bool, false),
  engulfMarkets: markets(['BTC']),
  watchedFibs: list<WatchedFib>(swing, [], (got) => got ?? []),
}))();

/** The settings' fields, in the order Save writes them. Built in a call marked pure, as the config's. */
export const SETTINGS_SCHEMA: Schema<Settings> = /* @__PURE__ */ (() => ({
  minScore: field(num, 65),
  fibMinScore: field(num, 65),
  fibAdxMin: field(num, 0),
  fibMinRr: field(num, 1.2),
  fibDirection: field(oneOf(...FIB_DIRECTIONS), 'bias'),
  fibMinTf: field(tf, '15m'),
  boMinScore: field(num, 65),
  boMinTouches: field(num, 2),
  boMinRr: field(num, 1.2),
  patternEngulf: field(bool, true),
  patternHammer: field(bool, true),
  patternDoji: field(bool, true),
  patternNotify: field(bool, false),
  boTrendFilter: field(bool, false),
  patternWithTrend: field(bool, true),
  patternMinTf: field(tf, '1h'),
  chromeNotifications: field(bool, true),
  soundMode: field(oneOf(...SOUND_MODES), 'system'),
  customSound: field(str, ''),
  accountSize: field(num, 0),
  riskPct: field(num, 1),
  dateFormat: field(oneOf(...DATE_FORMATS), DEFAULT_DATE_FORMAT),
  shareLayout: field(oneOf(...SHARE_LAYOUTS), DEFAULT_SHARE_LAYOUT),
}))();

export const DEFAULT_CONFIG: ScanConfig = /* @__PURE__ */ defaultsOf(CONFIG_SCHEMA);
export const DEFAULT_SETTINGS: Settings = /* @__PURE__ */ defaultsOf(SETTINGS_SCHEMA);
export const SETTINGS_FIELDS = /* @__PURE__ */ fieldsOf(SETTINGS_SCHEMA);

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
