// The host's journal of the kept area. Page storage reaches the disk seconds after a write and
// cannot be made to hurry, so the main page also hands every write of the kept area to the
// host, which has it on disk before the write resolves. Page storage keeps the sequence number
// of its last write beside the items; at start the host gives back every write newer than that.
// The host also says when the data folder takes no writes; the fault is put in the session area
// for the status line.

import { getHostHandle, type HostHandle } from '../host/channel';
import { logErr } from './errlog';
import { errorText } from '../runtime/errors';
import { JOURNAL_SEQ, LS_PREFIX, SS_PREFIX, state } from './state';
import { STORAGE_FAULT_KEY, type ChangeListener, type StorageFault } from '../runtime/types';

export const HEALTH_MS = 30_000;

let host: HostHandle | null = null;
let seq = 0;
/** The data folder's state, as the host last saw it. */
let diskFault: StorageFault | null = null;
/** A write that page storage itself refused. */
let pageFault: StorageFault | null = null;
let shown = '';

function faultOf(v: unknown): StorageFault | null {
  const f = v as { reason?: unknown; detail?: unknown } | null;
  if (!f || typeof f !== 'object' || typeof f.reason !== 'string' || !f.reason) return null;
  return { reason: f.reason.slice(0, 200), detail: typeof f.detail === 'string' ? f.detail.slice(0, 400) : '' };
}

function storedSeq(): number {
  const n = Number(localStorage.getItem(JOURNAL_SEQ));
  return Number.isSafeInteger(n) && n > 0 ? n : 0;
}

function notify(cbs: readonly ChangeListener[]): void {
  for (const cb of cbs.slice()) {
    try {
      cb();
    } catch (e) {
      setTimeout(() => { throw e; }, 0);
    }
  }
}

function publishFault(): void {
  const f = diskFault ?? pageFault;
  const text = f ? JSON.stringify(f) : '';
  if (text === shown) return;
  shown = text;
  if (f) logErr('storage-fault', `${f.reason}: ${f.detail}`);
  try {
    if (f) localStorage.setItem(SS_PREFIX + STORAGE_FAULT_KEY, JSON.stringify({ ...f, since: Date.now() }));
    else localStorage.removeItem(SS_PREFIX + STORAGE_FAULT_KEY);
  } catch {
    /* the page's storage is what failed; the next change tries again */
    shown = '';
  }
  notify(state.sessionChangedCbs);
}

function hostFault(e: unknown): StorageFault {
  return { reason: 'the data could not be handed over for saving', detail: errorText(e) };
}

async function checkHealth(): Promise<void> {
  if (!host) return;
  try {
    const r = (await host.invoke('journal.health')) as { fault?: unknown } | null;
    diskFault = faultOf(r?.fault);
  } catch (e) {
    diskFault = hostFault(e);
  }
  publishFault();
}

/**
 * Main page, at start, before anything reads storage: puts back what page storage lacks of
 * the host's journal. Resolves in every case; without a host there is no journal.
 */
export async function openJournal(): Promise<void> {
  const handle = getHostHandle();
  if (!handle) return;
  const held = storedSeq();
  seq = held;
  let reply: { entries?: unknown; seq?: unknown; fault?: unknown } | null;
  try {
    reply = (await handle.invoke('journal.open', { seq: held })) as typeof reply;
  } catch (e) {
    diskFault = hostFault(e);
    publishFault();
    return;
  }
  // A host that keeps no journal answers nothing.
  if (!reply || typeof reply !== 'object') return;
  host = handle;
  let restored = 0;
  for (const e of Array.isArray(reply.entries) ? reply.entries : []) {
    const { key, value, seq: n } = (e ?? {}) as { key?: unknown; value?: unknown; seq?: unknown };
    if (typeof key !== 'string' || !key.startsWith(LS_PREFIX) || (value !== null && typeof value !== 'string')) continue;
    try {
      if (value === null) localStorage.removeItem(key);
      else localStorage.setItem(key, value);
      restored++;
    } catch (err) {
      pageFault = { reason: "the page's storage is full", detail: errorText(err) };
    }
    if (typeof n === 'number' && n > seq) seq = n;
  }
  if (typeof reply.seq === 'number' && Number.isSafeInteger(reply.seq) && reply.seq > seq) seq = reply.seq;
  if (restored) {
    logErr('journal-restored', `${restored} item(s) page storage had lost`);
    try {
      localStorage.setItem(JOURNAL_SEQ, String(seq));
    } catch { /* the items are back; the next write stores the number */ }
    notify(state.localChangedCbs);
  }
  diskFault = faultOf(reply.fault);
  publishFault();
  setInterval(() => void checkHealth(), HEALTH_MS);
}

/**
 * Hands one write of the kept area to the host, after page storage took `set` (full keys and
 * their texts) and `removed`. Resolves once the host has it on disk, or has said why not; never
 * fails, since page storage holds the write for this run either way.
 */
export async function journalWrite(set: Record<string, string>, removed: string[], refused?: unknown): Promise<void> {
  pageFault = refused === undefined ? null : { reason: "the page's storage is full", detail: errorText(refused) };
  if (!host || (!Object.keys(set).length && !removed.length)) {
    publishFault();
    return;
  }
  const n = ++seq;
  try {
    // After the items: page storage reaches the disk in order, so a number on disk vouches
    // for every write up to it.
    localStorage.setItem(JOURNAL_SEQ, String(n));
  } catch { /* the host's copy is what counts */ }
  try {
    const r = (await host.invoke('journal.put', { seq: n, set, remove: removed })) as { fault?: unknown } | null;
    diskFault = faultOf(r?.fault);
  } catch (e) {
    diskFault = hostFault(e);
  }
  publishFault();
}
