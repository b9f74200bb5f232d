// The working set of a sweep, and the one recording step through which every setup reaches the
// live board, the ledger and the alerts.
import type { ServiceGates } from '../data/backoff';
import type { FuturesBadges } from '../data/derivs';
import type { Market } from '../data/registry';
import type { TF } from '../data/timeframes';
import type { Candle, Setup } from '../engine/types';
import { sentimentGauge } from '../engine/sentiment';
import { dispatchAlert, type AlertCallbacks } from './alerts';
import { clockNow } from './clock';
import { resolveCell } from './history';
import type { HistoryEntry, LiveSetup, PatternAlert, PendingFib, ScanConfig, Settings } from './records';
import type { RequestShare } from './share';
import { TRIGGERED_PREFIX } from './records';
import { setupKey, triggerKey, watchIdOfLiveKey } from './store';

export interface CellSpec {
  mk: Market;
  tf: TF;
  key: string;
  wantFib: boolean;
  wantBo: boolean;
  wantEng: boolean;
  wantLevel: boolean;
}

export interface DueCell extends CellSpec {
  barOpen: number;
}

/** The parts of the sweep's state that a save writes when they have changed. */
export type Part = 'live' | 'history' | 'patterns' | 'pending' | 'seen';

export interface SweepState {
  now: number;
  config: ScanConfig;
  settings: Settings;
  lastBars: Record<string, number>;
  history: HistoryEntry[];
  patterns: PatternAlert[];
  pending: Record<string, PendingFib>;
  live: Map<string, LiveSetup>;
  /** The seen keys, held by the sweep and written with the rows they stand for. */
  seen: string[];
  seenSet: Set<string>;
  errors: string[];
  cells: number;
  next: number;
  /** The parts changed since the latest save began; set only through `markDirty`. */
  unsaved: Set<Part>;
  lastFlush: number;
  /** What each save still in flight is writing. */
  saving: Set<ReadonlySet<Part>>;
  /** The sweep's requests, shared between the cells and filters that make the same one. */
  share: RequestShare;
  /** Alerts recorded but not yet sent: each goes once the save that stores its key has ended. */
  alerts: Array<() => void>;
  /** The run's futures badges, kept across its sweeps. */
  badges: FuturesBadges;
  /** The services the run is waiting for, which the status names. */
  gates: ServiceGates;
  /** What the run remembers across its sweeps beside the stored records. */
  memory: RunMemory;
}

/** One cell under evaluation. */
export interface CellCtx {
  cell: DueCell;
  candles: Candle[];
  fresh: boolean;
  /** When the feed handed out the newest candle (0 with none). */
  released: number;
  st: SweepState;
  cb: AlertCallbacks;
}

/** What one run of the worker remembers across its sweeps, beside what storage holds. */
export class RunMemory {
  /**
   * The keys alerted in this run, beside the stored seen keys: a key storage did not take is
   * found again by the next sweep, and must not be alerted again.
   */
  readonly alerted = new Set<string>();
  /** The bars evaluated in this run, stored or not: a cell whose findings storage refused is not retried every 8 s. */
  readonly scanned: Record<string, number> = {};
  /** When each save still unanswered began, across sweeps: a disk that holds one holds those after it. */
  readonly unanswered = new Set<{ at: number }>();
  /** Cell key → the bar whose request the service refused for its symbol, and the error it gave. */
  readonly refused = new Map<string, { barOpen: number; error: string }>();
}

/** Queue an alert for the save under way, once per key in this run. */
export function alertOnce(st: SweepState, key: string, send: () => void): void {
  if (st.memory.alerted.has(key)) return;
  st.memory.alerted.add(key);
  st.alerts.push(send);
}

export function markDirty(st: SweepState, part: Part): void {
  st.unsaved.add(part);
}

export function isSeen(st: SweepState, key: string): boolean {
  return st.seenSet.has(key);
}

export function markSeen(st: SweepState, key: string): void {
  st.seenSet.add(key);
  st.seen.push(key);
  markDirty(st, 'seen');
}

export function dropCard(st: SweepState, liveKey: string): void {
  if (st.live.delete(liveKey)) markDirty(st, 'live');
}

export function dropPending(st: SweepState, key: string): void {
  if (!st.pending[key]) return;
  delete st.pending[key];
  markDirty(st, 'pending');
}

/** Settle the cell's open ledger rows against its candles. */
export function settleCell(st: SweepState, cell: CellSpec, candles: Candle[]): void {
  if (resolveCell(st.history, cell.mk.id, cell.tf, candles, st.now)) markDirty(st, 'history');
}

function sameSetup(a: Setup, b: Setup): boolean {
  return a.strategy === b.strategy && a.side === b.side && a.barTime === b.barTime && a.entry === b.entry;
}

const isTriggered = (s: Setup): boolean => s.strategy === 'fib' && s.confirm.startsWith(TRIGGERED_PREFIX);

/** The ledger ids a card's row may carry; a Fibonacci signal is never ledgered. */
function rowIdsOf(card: LiveSetup): string[] {
  const plain = setupKey(card.strategy, card.marketId, card.tf, card.watchId ?? '', card.side, card.barTime);
  if (card.strategy !== 'fib') return [plain];
  return isTriggered(card) ? [triggerKey(card.strategy, card.marketId, card.tf, card.side, card.barTime), plain] : [];
}

/** The card shows a trade whose ledger row is still open. */
function holdsOpenTrade(st: SweepState, card: LiveSetup): boolean {
  const ids = rowIdsOf(card);
  return ids.length > 0 && st.history.some((r) => r.outcome === 'open' && ids.includes(r.id));
}

/** Queue the card's alert for the save that stores its key, once per key in this run. */
export function queueAlert(ctx: CellCtx, card: LiveSetup, key: string): void {
  alertOnce(ctx.st, key, () => dispatchAlert(card, ctx.st.settings, ctx.cb));
}

export interface Recorded {
  card: LiveSetup;
  key: string;
  /** Seen for the first time in this recording. */
  first: boolean;
}

export async function record(
  ctx: CellCtx, liveKey: string, setup: Setup | null | undefined, opts: { ledger?: boolean; trigger?: boolean } = {},
): Promise<Recorded | undefined> {
  const { cell, st } = ctx;
  const { mk, tf } = cell;
  const prev = st.live.get(liveKey);
  if (!setup) {
    if (prev && !holdsOpenTrade(st, prev)) dropCard(st, liveKey);
    return undefined;
  }
  const watchId = watchIdOfLiveKey(liveKey);
  const reading = sentimentGauge(ctx.candles);
  const card: LiveSetup = {
    ...setup,
    marketId: mk.id,
    label: mk.label,
    tf,
    foundAt: st.now,
    fresh: ctx.fresh,
    ...(reading ? { sentiment: reading.value } : {}),
    ...(watchId !== undefined ? { watchId } : {}),
  };
  const key = opts.trigger
    ? triggerKey(setup.strategy, mk.id, tf, setup.side, setup.barTime)
    : setupKey(setup.strategy, mk.id, tf, watchId ?? '', setup.side, setup.barTime);
  // A trigger ledgered before its key was its own carries the setup key as its row's id.
  const legacy = opts.trigger ? setupKey(setup.strategy, mk.id, tf, '', setup.side, setup.barTime) : null;
  const first = !isSeen(st, key) && !(legacy !== null && st.history.some((r) => r.id === legacy));
  // The same setup with no bar handed out since it was recorded is not news: it keeps the time
  // it was found and the freshness it was judged with.
  if (prev && prev.foundAt >= ctx.released && sameSetup(prev, setup)) {
    card.foundAt = prev.foundAt;
    card.fresh = prev.fresh;
  }
  if (first && mk.group === 'Crypto' && mk.venue === 'binance') {
    let text: string | null | undefined;
    try {
      text = await st.badges.badge(mk.venueSymbol, setup.side, clockNow());
    } catch {
      text = undefined;
    }
    if (text) card.derivs = text;
  }
  // An open trade keeps its card: a signal that has not been entered waits until the trade settles.
  const heldByTrade = prev !== undefined && opts.ledger === false && !sameSetup(prev, setup) && holdsOpenTrade(st, prev);
  if (!heldByTrade) {
    st.live.set(liveKey, card);
    markDirty(st, 'live');
  }
  if (!first) return { card, key, first };
  markSeen(st, key);
  if (opts.ledger !== false) {
    const row: HistoryEntry = {
      id: key,
      marketId: mk.id,
      label: mk.label,
      tf,
      strategy: setup.strategy,
      side: setup.side,
      entry: setup.entry,
      sl: setup.sl,
      tp1: setup.tp1,
      rr: setup.rr,
      score: setup.score,
      barTime: setup.barTime,
      firedAt: st.now,
      outcome: 'open',
      ...(setup.adx !== undefined ? { adx: setup.adx } : {}),
      ...(card.sentiment !== undefined ? { sentiment: card.sentiment } : {}),
      legLow: setup.legLow,
      legHigh: setup.legHigh,
      tp2: setup.tp2,
      confirm: setup.confirm,
      ...(typeof setup.trigger === 'number' ? { trigger: setup.trigger } : {}),
      ...(setup.aTime !== undefined ? { aTime: setup.aTime } : {}),
      ...(setup.bTime !== undefined ? { bTime: setup.bTime } : {}),
    };
    // A save refused after the ledger but before the seen keys leaves the row without its key:
    // the row is there already, and a second copy would count the trade twice.
    if (!st.history.some((r) => r.id === key)) {
      st.history.push(row);
      markDirty(st, 'history');
    }
  }
  if (ctx.fresh) queueAlert(ctx, card, key);
  return { card, key, first };
}

/** The alerts recorded so far, for the save about to start to send once it has ended. */
export function takeAlerts(st: SweepState): Array<() => void> {
  return st.alerts.splice(0);
}

export function sendAlerts(alerts: Array<() => void>): void {
  for (const a of alerts) {
    try {
      a();
    } catch { /* an alert never fails the sweep */ }
  }
}
