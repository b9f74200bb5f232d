// The scanner service's persisted state. Nothing is cached here: every read goes to the storage
// areas, so the pages, the service and a restarted worker all see the same values.
import type { ServiceWait } from '../data/backoff';
import {
  CONFIG_SCHEMA, DEFAULT_SETTINGS, OUTCOMES, SETTINGS_SCHEMA, type HistoryEntry, type LiveSetup, type PatternAlert,
  type PendingFib, type ScanConfig, type ScanStatus, type Settings,
} from './records';
import { SIDES, STRATEGIES, type Setup } from '../engine/types';
import { STORAGE_FAULT_KEY, type StorageArea, type StorageFault } from '../runtime/types';
import { rt } from './runtime';
import {
  bool, fieldOf, listOf, mapOf, num, oneOf, opt, readFields, recordOf, shaped, str, tf, type Check, type RowSchema,
} from './shapes';

export const CONFIG_KEY = 'config';
export const SETTINGS_KEY = 'settings';
export const HISTORY_KEY = 'alertHistory';
export const PENDING_KEY = 'pendingFib';
export const SEEN_KEY = 'seenAlerts';
export const LIVE_KEY = 'liveSetups';
export const STATUS_KEY = 'scanStatus';
export const LASTBAR_KEY = 'lastBarByCell';
export const PATTERN_KEY = 'patternWatch';

export const HISTORY_CAP = 200;
export const PATTERN_CAP = 30;
export const SEEN_CAP = 500;

// ---- key formats, each with its reader ----

export function cellKey(marketId: string, tf: string): string {
  return `${marketId}|${tf}`;
}

export function boLiveKey(marketId: string, tf: string): string {
  return `${marketId}|${tf}|bo`;
}

export function levelLiveKey(marketId: string, tf: string, watchId: string): string {
  return `${marketId}|${tf}|lvl|${watchId}`;
}

/** The pinned swing of a level card's board key; undefined for the other strategies' keys. */
export function watchIdOfLiveKey(liveKey: string): string | undefined {
  const at = liveKey.indexOf('|lvl|');
  return at >= 0 ? liveKey.slice(at + 5) : undefined;
}

/** The board key of a card: one card per cell and strategy, and per swing for level cards. */
export function liveKeyOf(c: Pick<LiveSetup, 'marketId' | 'tf' | 'strategy' | 'watchId'>): string {
  if (c.strategy === 'breakout') return boLiveKey(c.marketId, c.tf);
  if (c.strategy === 'level') return levelLiveKey(c.marketId, c.tf, c.watchId ?? '');
  return cellKey(c.marketId, c.tf);
}

/** The seen key of a setup, which is also the id of its ledger row. */
export function setupKey(
  strategy: string, marketId: string, tf: string, watchId: string, side: string, barTime: number,
): string {
  return `${strategy}|${marketId}|${tf}|${watchId}|${side}|${barTime}`;
}

/**
 * The seen key of a triggered entry, which is also its ledger row's id: apart from the key of a
 * new signal on the bar that triggered it. Rows stored before carry the setup key.
 */
export function triggerKey(strategy: string, marketId: string, tf: string, side: string, barTime: number): string {
  return `${setupKey(strategy, marketId, tf, '', side, barTime)}|trig`;
}

/** The pinned swing named in a setup key ('' for a setup of no swing). */
export function watchIdOfSetupKey(key: string): string {
  return key.split('|')[3] ?? '';
}

export function patternKey(marketId: string, tf: string, pattern: string, barTime: number): string {
  return `engulf|${marketId}|${tf}|${pattern}|${barTime}`;
}

// ---- raw access ----

const local = (): StorageArea => rt().storage.local;
const session = (): StorageArea => rt().storage.session;

async function read(area: StorageArea, key: string): Promise<unknown> {
  const got = await area.get(key);
  const v = got?.[key];
  return v === null ? undefined : v;
}

async function write(area: StorageArea, key: string, value: unknown): Promise<void> {
  await area.set({ [key]: value });
}

// ---- validation ----

/** Validate a stored watchlist field by field, falling back to the defaults. */
export function normalizeConfig(raw: unknown): ScanConfig {
  return readFields(CONFIG_KEY, CONFIG_SCHEMA, raw);
}

/** Stored settings over the defaults: a field of the wrong shape reads as its default. */
export function normalizeSettings(raw: unknown): Settings {
  const s = recordOf(SETTINGS_KEY, raw);
  const out: Settings = { ...DEFAULT_SETTINGS, ...s, ...readFields(SETTINGS_KEY, SETTINGS_SCHEMA, s) };
  // Records from before the two strategies had floors of their own carry one for both.
  if (num(s.minScore)) {
    if (!num(s.fibMinScore)) out.fibMinScore = s.minScore as number;
    if (!num(s.boMinScore)) out.boMinScore = s.minScore as number;
  }
  return out;
}

// The rows' tables; only the service reads rows back, so the pages carry none of them.
const SETUP_SCHEMA: RowSchema<Setup> = {
  strategy: oneOf(...STRATEGIES),
  side: oneOf(...SIDES),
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
export const PENDING_SCHEMA: RowSchema<PendingFib> = {
  ...SETUP_SCHEMA, trigger: num, signalExtreme: num, levelRatio: num, expiryBars: num,
};

export const LIVE_SCHEMA: RowSchema<LiveSetup> = {
  ...SETUP_SCHEMA,
  marketId: str,
  label: str,
  tf,
  foundAt: num,
  fresh: bool,
  sentiment: opt(num),
  watchId: opt(str),
  derivs: opt(str),
  outcomeTag: opt(str),
};

export const LEDGER_SCHEMA: RowSchema<HistoryEntry> = {
  id: str,
  marketId: str,
  label: str,
  tf,
  strategy: oneOf(...STRATEGIES),
  side: oneOf(...SIDES),
  entry: num,
  sl: num,
  tp1: num,
  rr: num,
  score: num,
  barTime: num,
  firedAt: num,
  outcome: oneOf(...OUTCOMES),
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
};

export const PATTERN_SCHEMA: RowSchema<PatternAlert> = {
  marketId: str,
  label: str,
  tf,
  pattern: str,
  side: oneOf('bullish', 'bearish', 'neutral'),
  sizeAtr: num,
  withTrend: (x) => x === null || typeof x === 'boolean',
  barTime: num,
  foundAt: num,
};

export const pendingRow = shaped(PENDING_SCHEMA);
export const liveRow = shaped(LIVE_SCHEMA);
export const ledgerRow = shaped(LEDGER_SCHEMA);
export const patternRow = shaped(PATTERN_SCHEMA);

const lastBar: Check = num;
const seenKey: Check = str;

function normalizeStatus(raw: unknown): ScanStatus {
  const s = recordOf(STATUS_KEY, raw);
  const errors = fieldOf<unknown[]>(STATUS_KEY, s, 'lastErrors', Array.isArray, []);
  return {
    lastTick: fieldOf(STATUS_KEY, s, 'lastTick', num, 0),
    lastErrors: listOf<string>(`${STATUS_KEY}.lastErrors`, errors, str),
    cellsScanned: fieldOf(STATUS_KEY, s, 'cellsScanned', num, 0),
    ...waitsOf(s),
  };
}

const waitRow: Check = (x) => {
  const w = x as Record<string, unknown> | null;
  return !!w && typeof w === 'object' && str(w.service) && num(w.until) && (w.cause === 'refused' || w.cause === 'unreachable');
};

/** The services' waits, when the status has any. */
function waitsOf(s: Record<string, unknown>): Pick<ScanStatus, 'waits'> {
  if (s.waits === undefined) return {};
  const raw = fieldOf<unknown[]>(STATUS_KEY, s, 'waits', Array.isArray, []);
  const waits = listOf<ServiceWait>(`${STATUS_KEY}.waits`, raw, waitRow);
  return waits.length ? { waits } : {};
}

// ---- operations ----

export async function getConfig(): Promise<ScanConfig> {
  return normalizeConfig(await read(local(), CONFIG_KEY));
}

export async function setConfig(cfg: ScanConfig): Promise<void> {
  await write(local(), CONFIG_KEY, cfg);
}

export async function getSettings(): Promise<Settings> {
  return normalizeSettings(await read(local(), SETTINGS_KEY));
}

export async function setSettings(s: Settings): Promise<void> {
  await write(local(), SETTINGS_KEY, s);
}

/** The ledger holds one row per id: the first stays, a later copy is the same trade counted again. */
export function uniqueRows(rows: readonly HistoryEntry[]): HistoryEntry[] {
  const ids = new Set<string>();
  return rows.filter((r) => !ids.has(r.id) && (ids.add(r.id), true));
}

export async function getHistory(): Promise<HistoryEntry[]> {
  return uniqueRows(listOf(HISTORY_KEY, await read(local(), HISTORY_KEY), ledgerRow));
}

export async function getPendingFib(): Promise<Record<string, PendingFib>> {
  return mapOf(PENDING_KEY, await read(local(), PENDING_KEY), pendingRow);
}

export async function getSeen(): Promise<string[]> {
  return listOf(SEEN_KEY, await read(local(), SEEN_KEY), seenKey);
}

export async function getLiveSetups(): Promise<LiveSetup[]> {
  return listOf(LIVE_KEY, await read(session(), LIVE_KEY), liveRow);
}

export async function getStatus(): Promise<ScanStatus> {
  return normalizeStatus(await read(session(), STATUS_KEY));
}

export async function getLastBars(): Promise<Record<string, number>> {
  return mapOf(LASTBAR_KEY, await read(session(), LASTBAR_KEY), lastBar);
}

export async function getPatternAlerts(): Promise<PatternAlert[]> {
  return listOf(PATTERN_KEY, await read(session(), PATTERN_KEY), patternRow);
}

/** The main page's word that the data cannot be saved; nothing while it can. */
export async function getStorageFault(): Promise<StorageFault | undefined> {
  const f = await read(session(), STORAGE_FAULT_KEY);
  if (!f || typeof f !== 'object') return undefined;
  const { reason, detail, kind, since, bytes } = f as Record<string, unknown>;
  if (typeof reason !== 'string' || !reason) return undefined;
  return {
    reason,
    detail: typeof detail === 'string' ? detail : '',
    kind: kind === 'held' || kind === 'damage' || kind === 'warning' ? kind : 'fault',
    ...(typeof since === 'number' && Number.isFinite(since) ? { since } : {}),
    ...(typeof bytes === 'number' && Number.isSafeInteger(bytes) && bytes >= 0 ? { bytes } : {}),
  };
}

// ---- combined writes of a sweep ----

export interface LocalSave {
  history?: HistoryEntry[];
  pending?: Record<string, PendingFib>;
  seen?: string[];
}

/**
 * One request, with the seen keys last: a key must never be stored ahead of the ledger row or
 * pending trigger it stands for, or a failed save would leave that setup reading as alerted.
 */
export async function saveLocal(s: LocalSave): Promise<void> {
  const items: Record<string, unknown> = {};
  if (s.history) items[HISTORY_KEY] = uniqueRows(s.history).slice(-HISTORY_CAP);
  if (s.pending) items[PENDING_KEY] = s.pending;
  if (s.seen) items[SEEN_KEY] = s.seen.slice(-SEEN_CAP);
  if (Object.keys(items).length) await local().set(items);
}

export interface SessionSave {
  status?: ScanStatus;
  lastBars?: Record<string, number>;
  live?: LiveSetup[];
  patterns?: PatternAlert[];
}

export async function saveSession(s: SessionSave): Promise<void> {
  const items: Record<string, unknown> = {};
  if (s.status) items[STATUS_KEY] = s.status;
  if (s.lastBars) items[LASTBAR_KEY] = s.lastBars;
  if (s.live) items[LIVE_KEY] = s.live;
  if (s.patterns) items[PATTERN_KEY] = s.patterns.slice(0, PATTERN_CAP);
  if (Object.keys(items).length) await session().set(items);
}
