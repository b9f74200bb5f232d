// The host's journal of the kept area. Page storage reaches the disk seconds after a write and
// cannot be made to hurry, so the main page also hands every write of the kept area to the
// host, which has it on disk before the write resolves. The journal holds the latest value of
// every kept item; page storage keeps the sequence number of its last write beside the items,
// so at start whatever the journal holds with a number past it is what page storage lacks.
// A write the journal did not take stays owed here, and goes again with the next write and at
// every health check: after a full disk, page storage may have stopped reaching the disk too,
// and the journal is then the only copy. What the saving is up against goes in the session area
// for the status line.

import { getHostHandle, type HostHandle } from '../host/channel';
import { logErr } from './errlog';
import { errorText } from '../runtime/errors';
import { ERR_LOG, JOURNAL_SEQ, LS_PREFIX, SS_PREFIX, state } from './state';
import { STORAGE_FAULT_KEY, type ChangeListener, type StorageFault, type StorageFaultKind } from '../runtime/types';
import { JOURNAL_BATCH } from '../host/contract';

export const HEALTH_MS = 30_000;
/** How long a save may wait on the disk before the status line says it is held up. */
export const HELD_MS = 10_000;
/** The host takes at most this many changes in one write. */
export const MAX_CHANGES = JOURNAL_BATCH;

type Said = { reason: string; detail: string } | null;

let host: HostHandle | null = null;
let seq = 0;
/** The newest change of each key the journal has not taken, in the order of their writes. */
const owed = new Map<string, string | null>();
/** Writes asked for and put attempts made: every write gets an attempt begun after it came. */
let wanted = 0;
let tried = 0;
let running = false;
const waiting: Array<{ ticket: number; done(): void }> = [];

/** A write that did not reach the disk, or a journal that cannot be written at all. */
let diskFault: Said = null;
/** A write that page storage itself refused. */
let pageFault: Said = null;
let warning: Said = null;
let damage: Said = null;
/** When the host call now unanswered began; 0 while none is. */
let callSince = 0;
let held = false;
let heldTimer: ReturnType<typeof setTimeout> | undefined;
let shown = '';

const validSeq = (n: unknown): n is number => typeof n === 'number' && Number.isSafeInteger(n) && n > 0;

function saidOf(v: unknown): Said {
  const f = v as { reason?: unknown; detail?: unknown } | null;
  if (!f || typeof f !== 'object' || typeof f.reason !== 'string' || !f.reason) return null;
  return { reason: f.reason.slice(0, 200), detail: typeof f.detail === 'string' ? f.detail.slice(0, 400) : '' };
}

function storedSeq(): number {
  const n = Number(localStorage.getItem(JOURNAL_SEQ));
  return validSeq(n) ? n : 0;
}

/** The next write's number; it stays one the host takes, whatever numbers were read. */
function nextSeq(): number {
  if (seq < Number.MAX_SAFE_INTEGER) seq++;
  return seq;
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

function current(): StorageFault | null {
  const f = diskFault ?? pageFault;
  const pick = (said: Said, kind: StorageFaultKind) => (said ? { ...said, kind } : null);
  if (f) return pick(f, 'fault');
  if (held) {
    return {
      reason: 'saving is held up',
      detail: 'the disk has not answered a save; it is kept and saved once the disk answers',
      kind: 'held',
      since: callSince,
    };
  }
  return pick(damage, 'damage') ?? pick(warning, 'warning');
}

function publish(): void {
  const f = current();
  const text = f ? JSON.stringify(f) : '';
  if (text === shown) return;
  shown = text;
  if (f) {
    if (f.kind !== 'damage') logErr(f.kind === 'fault' ? 'storage-fault' : `storage-${f.kind}`, `${f.reason}: ${f.detail}`);
    f.since ??= Date.now();
  }
  try {
    if (f) localStorage.setItem(SS_PREFIX + STORAGE_FAULT_KEY, JSON.stringify(f));
    else localStorage.removeItem(SS_PREFIX + STORAGE_FAULT_KEY);
  } catch {
    /* the page's storage is what failed; the next change tries again */
    shown = '';
  }
  notify(state.sessionChangedCbs);
}

function hostFault(e: unknown): Said {
  return { reason: 'the data could not be handed over for saving', detail: errorText(e) };
}

/** One host call, watched: once it has waited HELD_MS, the status line says saving is held up. */
async function call(cmd: string, args?: Record<string, unknown>): Promise<unknown> {
  callSince = Date.now();
  heldTimer = setTimeout(() => {
    held = true;
    publish();
  }, HELD_MS);
  try {
    return await host!.invoke(cmd, args);
  } finally {
    clearTimeout(heldTimer);
    callSince = 0;
    held = false;
  }
}

/** Takes the warning a host answer carries, and answers its fault. */
function heard(r: unknown): Said {
  if (r && typeof r === 'object' && 'warning' in r) warning = saidOf((r as { warning: unknown }).warning);
  return saidOf((r as { fault?: unknown } | null)?.fault);
}

/**
 * Sends what is owed now, at most MAX_CHANGES to a write, in order; stops at the first refusal.
 * What comes meanwhile waits for the next round, so that each round ends.
 */
async function putOwed(): Promise<void> {
  for (let writes = Math.ceil(owed.size / MAX_CHANGES); writes > 0 && owed.size; writes--) {
    const chunk = [...owed].slice(0, MAX_CHANGES);
    const set: Record<string, string> = {};
    const remove: string[] = [];
    for (const [k, v] of chunk) {
      owed.delete(k);
      if (v === null) remove.push(k);
      else set[k] = v;
    }
    const n = nextSeq();
    try {
      // After the items: page storage reaches the disk in order, so a number on disk vouches
      // for every write up to it.
      localStorage.setItem(JOURNAL_SEQ, String(n));
    } catch { /* the host's copy is what counts */ }
    let fault: Said;
    try {
      fault = heard(await call('journal.put', { seq: n, set, remove }));
    } catch (e) {
      fault = hostFault(e);
    }
    if (fault) {
      // Owed again, ahead of what was written since; a key written since owes its newer value.
      const again = chunk.filter(([k]) => !owed.has(k));
      const rest = [...owed];
      owed.clear();
      for (const [k, v] of [...again, ...rest]) owed.set(k, v);
      diskFault = fault;
      return;
    }
  }
  if (!owed.size) diskFault = null;
}

async function checkHealth(): Promise<void> {
  let fault: Said;
  try {
    fault = heard(await call('journal.health'));
  } catch (e) {
    fault = hostFault(e);
  }
  // A write that came meanwhile decides for itself.
  if (fault || !owed.size) diskFault = fault;
}

function release(): void {
  const due = waiting.filter((w) => w.ticket <= tried || !owed.size || !host);
  if (!due.length) return;
  waiting.splice(0, waiting.length, ...waiting.filter((w) => !due.includes(w)));
  for (const w of due) w.done();
}

/** The one runner of host calls: one at a time, so writes reach the journal in order. */
async function drive(health: boolean): Promise<void> {
  running = true;
  try {
    if (health && !owed.size) {
      await checkHealth();
      publish();
    }
    while (host && owed.size && tried < wanted) {
      const ticket = wanted;
      await putOwed();
      tried = ticket;
      publish();
      release();
    }
  } finally {
    running = false;
    release();
  }
}

function healthTick(): void {
  // A call still unanswered tells the same; checks must not pile up behind it.
  if (running || !host) return;
  if (owed.size) wanted++;
  void drive(true);
}

/**
 * Main page, at start, before anything reads storage: puts back every kept item page storage
 * lacks or holds older than the journal, and owes the journal what only page storage holds.
 * Resolves in every case; without a host there is no journal.
 */
export async function openJournal(): Promise<void> {
  const handle = getHostHandle();
  if (!handle) return;
  const heldSeq = storedSeq();
  seq = heldSeq;
  let reply: { entries?: unknown; seq?: unknown; fault?: unknown; warning?: unknown; damage?: unknown } | null;
  try {
    reply = (await handle.invoke('journal.open', { seq: heldSeq })) as typeof reply;
  } catch (e) {
    diskFault = hostFault(e);
    publish();
    return;
  }
  // A host that keeps no journal answers nothing.
  if (!reply || typeof reply !== 'object') return;
  host = handle;
  const journal = new Map<string, string | null>();
  let restored = 0;
  const unrestored = new Set<string>();
  let top = heldSeq;
  for (const e of Array.isArray(reply.entries) ? reply.entries : []) {
    const { key, value, seq: n } = (e ?? {}) as { key?: unknown; value?: unknown; seq?: unknown };
    if (typeof key !== 'string' || !key.startsWith(LS_PREFIX) || (value !== null && typeof value !== 'string')) continue;
    // A number no write could have had says nothing of when the value was written.
    if (!validSeq(n)) continue;
    journal.set(key, value);
    if (n > top) top = n;
    const has = localStorage.getItem(key);
    if (has === value || (n <= heldSeq && (has !== null || value === null))) continue;
    try {
      if (value === null) localStorage.removeItem(key);
      else localStorage.setItem(key, value);
      restored++;
    } catch (err) {
      unrestored.add(key);
      pageFault = { reason: "the page's storage is full", detail: errorText(err) };
    }
  }
  if (validSeq(reply.seq) && reply.seq > top) top = reply.seq;
  seq = top;
  if (restored) {
    logErr('journal-restored', `${restored} item(s) page storage had lost`);
    try {
      localStorage.setItem(JOURNAL_SEQ, String(seq));
    } catch { /* the items are back; the next write stores the number */ }
    notify(state.localChangedCbs);
  }
  // What page storage holds beyond the journal: a journal of an earlier version kept only the
  // writes page storage had not yet taken, or a write of its own never reached it.
  for (let i = 0; i < localStorage.length; i++) {
    const k = localStorage.key(i);
    if (k === null || !k.startsWith(LS_PREFIX)) continue;
    const v = localStorage.getItem(k);
    if (v !== null && journal.get(k) !== v && !unrestored.has(k)) owed.set(k, v);
  }
  diskFault = saidOf(reply.fault);
  warning = saidOf(reply.warning);
  damage = saidOf(reply.damage);
  if (damage) logDamage(damage);
  publish();
  if (owed.size) {
    wanted++;
    void drive(false);
  }
  setInterval(healthTick, HEALTH_MS);
}

/** Once: a page loaded again in the same run hears of the same damage. */
function logDamage(d: NonNullable<Said>): void {
  const msg = `${d.reason}: ${d.detail}`;
  try {
    const list = JSON.parse(localStorage.getItem(ERR_LOG) ?? '[]') as Array<{ where?: unknown; msg?: unknown }>;
    if (Array.isArray(list) && list.some((e) => e?.where === 'journal-damage' && e.msg === msg)) return;
  } catch { /* an unreadable log is written afresh */ }
  logErr('journal-damage', msg);
}

/**
 * Hands one write of the kept area to the host, after page storage took `set` (full keys and
 * their texts) and `removed`. Resolves once a write to the journal that carries it has been
 * answered, on disk or not; never fails, since page storage holds the write for this run either
 * way, and what the journal did not take stays owed.
 */
export function journalWrite(set: Record<string, string>, removed: string[], refused?: unknown): Promise<void> {
  pageFault = refused === undefined ? null : { reason: "the page's storage is full", detail: errorText(refused) };
  if (!host || (!Object.keys(set).length && !removed.length)) {
    publish();
    return Promise.resolve();
  }
  // Each key moves to the end: the order of the writes is the order they reach the journal in.
  for (const [k, v] of Object.entries(set)) {
    owed.delete(k);
    owed.set(k, v);
  }
  for (const k of removed) {
    owed.delete(k);
    owed.set(k, null);
  }
  const ticket = ++wanted;
  const done = new Promise<void>((resolve) => waiting.push({ ticket, done: resolve }));
  if (!running) void drive(false);
  return done;
}
