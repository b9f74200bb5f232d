// The working set of a sweep, and the one recording step through which every setup reaches the
// live board, the ledger and the alerts.
import { derivsBadge } from '../data/derivs';
import type { Market } from '../data/registry';
import type { TF } from '../data/timeframes';
import type { Candle, Setup } from '../engine/types';
import { sentimentGauge } from '../engine/sentiment';
import { clockNow } from './clock';
import { fmtPrice } from './format';
import { fmtRr, strategyWords } from './records';
import type { RequestShare } from './share';
import {
  setupKey, type HistoryEntry, type LiveSetup, type PatternAlert, type PendingFib, type ScanConfig,
  type Settings,
} from './store';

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
  dataReady: boolean;
}

export interface AlertCallbacks {
  notify(title: string, message: string, silent: boolean): void;
  sound?(settings: Settings): void;
}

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
  liveDirty: boolean;
  historyDirty: boolean;
  historyFlushDirty: boolean;
  patternsDirty: boolean;
  pendingDirty: boolean;
  seenDirty: boolean;
  seenFlushDirty: boolean;
  lastFlush: number;
  /** What each save still in flight is writing. */
  saving: Set<SaveParts>;
  /** The sweep's requests, shared between the cells and filters that make the same one. */
  share: RequestShare;
  /** Alerts recorded but not yet sent: each goes once the save that stores its key has ended. */
  alerts: Array<() => void>;
}

/** The parts of the sweep's state that one save writes. */
export interface SaveParts {
  live: boolean;
  history: boolean;
  patterns: boolean;
  pending: boolean;
  seen: boolean;
}

/** One cell under evaluation. */
export interface CellCtx {
  cell: DueCell;
  candles: Candle[];
  fresh: boolean;
  st: SweepState;
  cb: AlertCallbacks;
}

export function isSeen(st: SweepState, key: string): boolean {
  return st.seenSet.has(key);
}

export function markSeen(st: SweepState, key: string): void {
  st.seenSet.add(key);
  st.seen.push(key);
  st.seenDirty = true;
  st.seenFlushDirty = true;
}

export function dispatchAlert(card: LiveSetup, settings: Settings, cb: AlertCallbacks): void {
  const title = `${card.side} ${card.marketId} · ${card.tf} · ${strategyWords(card.strategy).name} · score ${card.score}`;
  const line = `Entry ${fmtPrice(card.entry)} · SL ${fmtPrice(card.sl)} · TP1 ${fmtPrice(card.tp1)}` +
    ` · TP2 ${fmtPrice(card.tp2)} · R:R ${fmtRr(card.rr)}`;
  // Only in "system" mode does the operating system's own sound stand in for the alert sound.
  const silent = settings.soundMode !== 'system';
  try {
    if (settings.chromeNotifications) cb.notify(`Kestrova — ${title}`, `${line}\n${card.confirm}`, silent);
  } catch { /* a notification never fails the sweep */ }
  try {
    cb.sound?.(settings);
  } catch { /* nor does the sound */ }
}

export async function record(
  ctx: CellCtx, liveKey: string, setup: Setup | null | undefined, opts: { ledger?: boolean } = {},
): Promise<void> {
  const { cell, st } = ctx;
  const { mk, tf } = cell;
  if (!setup) {
    const card = st.live.get(liveKey);
    if (!card) return;
    const open = st.history.some((r) => r.outcome === 'open' && r.marketId === mk.id && r.tf === tf &&
      r.strategy === card.strategy && r.barTime === card.barTime &&
      // Swings on one market may reject on the same bar; only this swing's row holds its card.
      (card.strategy !== 'level' || r.id.split('|')[3] === (card.watchId ?? '')));
    if (!open) {
      st.live.delete(liveKey);
      st.liveDirty = true;
    }
    return;
  }
  const lvl = liveKey.indexOf('|lvl|');
  const watchId = lvl >= 0 ? liveKey.slice(lvl + 5) : undefined;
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
  const key = setupKey(setup.strategy, mk.id, tf, watchId ?? '', setup.side, setup.barTime);
  const first = !isSeen(st, key);
  if (first && mk.group === 'Crypto' && mk.venue === 'binance') {
    let text: string | null | undefined;
    try {
      text = await derivsBadge(mk.venueSymbol, setup.side, clockNow());
    } catch {
      text = undefined;
    }
    if (text) card.derivs = text;
  }
  st.live.set(liveKey, card);
  st.liveDirty = true;
  if (!first) return;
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
    st.history.push(row);
    st.historyDirty = true;
    st.historyFlushDirty = true;
  }
  if (ctx.fresh) st.alerts.push(() => dispatchAlert(card, st.settings, ctx.cb));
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
