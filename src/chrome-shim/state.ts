// Bridge state of one page (memory only).

import { KEPT_PREFIX } from '../host/contract';
import type { ChangeListener, MessageListener, RuntimeMessage } from '../runtime/types';

export type Role = 'host' | 'client';

/** Where a message dispatched on the main page came from. */
export type Source = 'page' | 'worker' | 'rpc';

export const LS_PREFIX = KEPT_PREFIX;
export const SS_PREFIX = 'ss_';
export const CANDLE_STASH = 'ss_candles|';
export const STASH_FRESH_MS = 180_000;
/** The stashes kept besides the one being written: each holds some 15–19 thousand characters. */
export const STASH_KEEP = 7;

/** A stash answers for 180 s after its write; one stamped ahead of the clock (a clock set back) does not. */
export function stashFresh(t: unknown, now: number): boolean {
  return typeof t === 'number' && now - t >= 0 && now - t < STASH_FRESH_MS;
}
export const RPC_REQ = '__kestro_rpc_req';
export const RPC_RES = '__kestro_rpc_res';
export const ERR_LOG = '__kestro_err_log';
/** The sequence number of the last kept-area write page storage was given (see journal.ts). */
export const JOURNAL_SEQ = '__kestro_journal_seq';

/** Takes each write of the kept area to the host as well (see journal.ts). */
export interface JournalWriter {
  write(set: Record<string, string>, removed: string[], refused?: unknown): Promise<void>;
}

export interface PendingBus {
  worker: Worker;
  resolve(v: unknown): void;
}

export const state = {
  role: 'host' as Role,
  msgListeners: [] as MessageListener[],
  localChangedCbs: [] as ChangeListener[],
  sessionChangedCbs: [] as ChangeListener[],
  notifyGranted: false,
  /** Settles once the permission check has answered; notifications wait for it. */
  permission: null as Promise<boolean> | null,
  scanWorker: null as Worker | null,
  workerSeq: 0,
  workerPending: new Map<number, PendingBus>(),
  hostDispatch: null as ((msg: RuntimeMessage) => Promise<unknown>) | null,
  nativeFetch: typeof fetch === 'function' ? fetch.bind(globalThis) : undefined,
  /** Main page: settles once the journal has put back what page storage lacked. */
  storageReady: null as Promise<void> | null,
  /** Main page: where writes of the kept area go besides page storage. */
  journal: null as JournalWriter | null,
};

/** The source of each dispatch, keyed by its (empty) sender record. */
export const senderSource = new WeakMap<object, Source>();
