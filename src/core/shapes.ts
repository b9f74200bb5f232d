// Shape checks for what the store reads back. The page storage is shared with the pages and open
// to anything that writes it, so a stored value is trusted only once it has the shape of its
// record: a wrong value must cost the user that value, never every sweep after it.
import { isTF } from '../data/timeframes';

export type Check = (x: unknown) => boolean;

export const isRecord = (x: unknown): x is Record<string, unknown> =>
  typeof x === 'object' && x !== null && !Array.isArray(x);

export const num: Check = (x) => typeof x === 'number' && Number.isFinite(x);
export const str: Check = (x) => typeof x === 'string';
export const bool: Check = (x) => typeof x === 'boolean';
export const tf: Check = isTF;
export const oneOf = (...values: readonly unknown[]): Check => (x) => values.includes(x);
const opt = (c: Check): Check => (x) => x === undefined || c(x);

/** A record whose every named field passes its check; other fields are not looked at. */
export function shaped(fields: Record<string, Check>): Check {
  const entries = Object.entries(fields);
  return (x) => isRecord(x) && entries.every(([k, c]) => c(x[k]));
}

const SETUP_FIELDS: Record<string, Check> = {
  strategy: oneOf('fib', 'breakout', 'level'),
  side: oneOf('BUY', 'SELL'),
  legLow: num,
  legHigh: num,
  aTime: opt(num),
  bTime: opt(num),
  retracePct: num,
  fib50: num,
  entry: num,
  sl: num,
  tp1: num,
  tp2: num,
  rr: num,
  score: num,
  confirm: str,
  barTime: num,
  adx: opt(num),
  trigger: opt(num),
  signalExtreme: opt(num),
  levelRatio: opt(num),
  expiryBars: opt(num),
};

/** A pending trigger: the walk over later candles needs all four of its trigger fields. */
export const pendingRow = shaped({
  ...SETUP_FIELDS, trigger: num, signalExtreme: num, levelRatio: num, expiryBars: num,
});

export const liveRow = shaped({
  ...SETUP_FIELDS,
  marketId: str,
  label: str,
  tf,
  foundAt: num,
  fresh: bool,
  sentiment: opt(num),
  watchId: opt(str),
  derivs: opt(str),
  outcomeTag: opt(str),
});

export const ledgerRow = shaped({
  id: str,
  marketId: str,
  label: str,
  tf,
  strategy: oneOf('fib', 'breakout', 'level'),
  side: oneOf('BUY', 'SELL'),
  entry: num,
  sl: num,
  tp1: num,
  rr: num,
  score: num,
  barTime: num,
  firedAt: num,
  outcome: oneOf('open', 'tp1', 'sl', 'expired'),
  adx: opt(num),
  sentiment: opt(num),
  // A row without these is still a settled trade: shown, only not charted.
  legLow: opt(num),
  legHigh: opt(num),
  tp2: opt(num),
  confirm: opt(str),
  trigger: opt(num),
  aTime: opt(num),
  bTime: opt(num),
  resolvedAt: opt(num),
});

export const patternRow = shaped({
  marketId: str,
  label: str,
  tf,
  pattern: str,
  side: oneOf('bullish', 'bearish', 'neutral'),
  sizeAtr: num,
  withTrend: (x) => x === null || typeof x === 'boolean',
  barTime: num,
  foundAt: num,
});

export const swingRow = shaped({
  id: (x) => typeof x === 'string' && x !== '',
  marketId: str,
  high: num,
  low: num,
});

export const SETTINGS_FIELDS: Record<string, Check> = {
  minScore: num,
  fibMinScore: num,
  fibAdxMin: num,
  fibMinRr: num,
  fibDirection: oneOf('bias', 'any'),
  fibMinTf: tf,
  boMinScore: num,
  boMinTouches: num,
  boMinRr: num,
  boTrendFilter: bool,
  patternEngulf: bool,
  patternHammer: bool,
  patternDoji: bool,
  patternWithTrend: bool,
  patternNotify: bool,
  patternMinTf: tf,
  chromeNotifications: bool,
  soundMode: oneOf('system', 'none', 'ding', 'kerching', 'chime', 'custom'),
  customSound: str,
  accountSize: num,
  riskPct: num,
  dateFormat: oneOf('uk', 'us', 'iso'),
  shareLayout: oneOf('landscape', 'portrait'),
};

// One line per key and kind of fault for the worker's life: a bad value stays stored until the
// service next writes that key, and every read would repair it again.
const warned = new Set<string>();

export function warnRepair(key: string, what: string): void {
  const line = `stored "${key}" ${what}`;
  if (warned.has(line)) return;
  warned.add(line);
  try {
    console.warn(`Kestrova: ${line}`);
  } catch { /* no console, no warning */ }
}

/** A stored list: anything else reads as empty; rows that fail `row` are dropped. */
export function listOf<T>(key: string, raw: unknown, row: Check): T[] {
  if (raw === undefined) return [];
  if (!Array.isArray(raw)) {
    warnRepair(key, 'is not a list; read as empty');
    return [];
  }
  const good = raw.filter(row);
  if (good.length < raw.length) warnRepair(key, 'held malformed rows; they were left out');
  return good as T[];
}

/** A stored map: anything else reads as empty; entries that fail `value` are dropped. */
export function mapOf<T>(key: string, raw: unknown, value: Check): Record<string, T> {
  if (raw === undefined) return {};
  if (!isRecord(raw)) {
    warnRepair(key, 'is not a map; read as empty');
    return {};
  }
  const all = Object.entries(raw);
  const good = all.filter(([, v]) => value(v));
  if (good.length < all.length) warnRepair(key, 'held malformed entries; they were left out');
  // fromEntries defines own properties, so a "__proto__" entry cannot reach the prototype.
  return Object.fromEntries(good) as Record<string, T>;
}

/** The stored record's fields, or {} after a warning when it is not a record. */
export function recordOf(key: string, raw: unknown): Record<string, unknown> {
  if (raw === undefined || isRecord(raw)) return raw ?? {};
  warnRepair(key, 'is not a record; read as the defaults');
  return {};
}

/** One field of a stored record: its stored value when it passes, else the default. */
export function fieldOf<T>(key: string, rec: Record<string, unknown>, name: string, check: Check, dflt: T): T {
  const v = rec[name];
  if (v === undefined || v === null) return dflt;
  if (check(v)) return v as T;
  warnRepair(key, `field "${name}" has the wrong shape; read as its default`);
  return dflt;
}
