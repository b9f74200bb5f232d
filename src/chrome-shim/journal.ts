// The host's journal of the kept area. Page storage reaches the disk seconds after a write and
// cannot be made to hurry, so the main page also hands every write of the kept area to the
// host, which has it on disk before the write resolves. The journal holds the latest value of
// every kept item; page storage keeps the sequence number of its last write beside the items,
// so at start whatever the journal holds with a number past it is what page storage lacks.
// A write the journal did not take stays owed here, and goes again with the next write and at
// every health check: after a full disk, page storage may have stopped reaching the disk too,
// and the journal is then the only copy. What the saving is up against goes in the session area
// for the status line.

import type { HostHandle } from '../host/channel';
import { logErr } from './errlog';
import { errorText } from '../runtime/errors';
import { ERR_LOG, JOURNAL_SEQ, LS_PREFIX, SS_PREFIX, type JournalWriter } from './state';
import { STORAGE_FAULT_KEY, type ChangeListener, type StorageFault, type StorageFaultKind } from '../runtime/types';
import { HOST_CALL, JOURNAL_BATCH } from '../host/contract';

export const HEALTH_MS = 30_000;
/** How long a save may wait on the disk before the status line says it is held up. */
export const HELD_MS = 10_000;
/** The host takes at most this many changes in one write. */
export const MAX_CHANGES = JOURNAL_BATCH;

type Said = { reason: string; detail: string; bytes?: number } | null;

/** Who hears that the kept area or the session area changed. */
export interface JournalListeners {
  local: readonly ChangeListener[];
  session: readonly ChangeListener[];
}

const validSeq = (n: unknown): n is number => typeof n === 'number' && Number.isSafeInteger(n) && n > 0;

function saidOf(v: unknown): Said {
  const f = v as { reason?: unknown; detail?: unknown; bytes?: unknown } | null;
  if (!f || typeof f !== 'object' || typeof f.reason !== 'string' || !f.reason) return null;
  const said: NonNullable<Said> = { reason: f.reason.slice(0, 200), detail: typeof f.detail === 'string' ? f.detail.slice(0, 400) : '' };
  if (typeof f.bytes === 'number' && Number.isSafeInteger(f.bytes) && f.bytes >= 0) said.bytes = f.bytes;
  return said;
}

function storedSeq(): number {
  const n = Number(localStorage.getItem(JOURNAL_SEQ));
  return validSeq(n) ? n : 0;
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

function hostFault(e: unknown): Said {
  return { reason: 'the data could not be handed over for saving', detail: errorText(e) };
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

/** The main page's client of the journal; `handle` is the host's, none where there is no host. */
export class JournalClient implements JournalWriter {
  /** The host, once it has opened its journal. */
  private host: HostHandle | null = null;
  private seq = 0;
  /** The newest change of each key the journal has not taken, in the order of their writes. */
  private readonly owed = new Map<string, string | null>();
  /** Writes asked for and put attempts made: every write gets an attempt begun after it came. */
  private wanted = 0;
  private tried = 0;
  private running = false;
  private readonly waiting: Array<{ ticket: number; done(): void }> = [];

  /** A write that did not reach the disk, or a journal that cannot be written at all. */
  private diskFault: Said = null;
  /** A write that page storage itself refused. */
  private pageFault: Said = null;
  private warning: Said = null;
  private damage: Said = null;
  /** When the host call now unanswered began; 0 while none is. */
  private callSince = 0;
  private held = false;
  private shown = '';

  constructor(private readonly handle: HostHandle | null, private readonly listeners: JournalListeners) {}

  /** The next write's number; it stays one the host takes, whatever numbers were read. */
  private nextSeq(): number {
    if (this.seq < Number.MAX_SAFE_INTEGER) this.seq++;
    return this.seq;
  }

  private current(): StorageFault | null {
    const f = this.diskFault ?? this.pageFault;
    const pick = (said: Said, kind: StorageFaultKind) => (said ? { ...said, kind } : null);
    if (f) return pick(f, 'fault');
    if (this.held) {
      return {
        reason: 'saving is held up',
        detail: 'the disk has not answered a save; it is kept and saved once the disk answers',
        kind: 'held',
        since: this.callSince,
      };
    }
    return pick(this.damage, 'damage') ?? pick(this.warning, 'warning');
  }

  private publish(): void {
    const f = this.current();
    const text = f ? JSON.stringify(f) : '';
    if (text === this.shown) return;
    this.shown = text;
    if (f) {
      if (f.kind !== 'damage') logErr(f.kind === 'fault' ? 'storage-fault' : `storage-${f.kind}`, `${f.reason}: ${f.detail}`);
      f.since ??= Date.now();
    }
    try {
      if (f) localStorage.setItem(SS_PREFIX + STORAGE_FAULT_KEY, JSON.stringify(f));
      else localStorage.removeItem(SS_PREFIX + STORAGE_FAULT_KEY);
    } catch {
      /* the page's storage is what failed; the next change tries again */
      this.shown = '';
    }
    notify(this.listeners.session);
  }

  /** One host call, watched: once it has waited HELD_MS, the status line says saving is held up. */
  private async call(cmd: string, args?: Record<string, unknown>): Promise<unknown> {
    this.callSince = Date.now();
    const heldTimer = setTimeout(() => {
      this.held = true;
      this.publish();
    }, HELD_MS);
    try {
      return await this.host!.invoke(cmd, args);
    } finally {
      clearTimeout(heldTimer);
      this.callSince = 0;
      this.held = false;
    }
  }

  /** Takes the warning a host answer carries, and answers its fault. */
  private heard(r: unknown): Said {
    if (r && typeof r === 'object' && 'warning' in r) this.warning = saidOf((r as { warning: unknown }).warning);
    return saidOf((r as { fault?: unknown } | null)?.fault);
  }

  /**
   * Sends what is owed now, at most MAX_CHANGES to a write, in order; stops at the first refusal.
   * What comes meanwhile waits for the next round, so that each round ends.
   */
  private async putOwed(): Promise<void> {
    const owed = this.owed;
    for (let writes = Math.ceil(owed.size / MAX_CHANGES); writes > 0 && owed.size; writes--) {
      const chunk = [...owed].slice(0, MAX_CHANGES);
      const set: Record<string, string> = {};
      const remove: string[] = [];
      for (const [k, v] of chunk) {
        owed.delete(k);
        if (v === null) remove.push(k);
        else set[k] = v;
      }
      const n = this.nextSeq();
      try {
        // After the items: page storage reaches the disk in order, so a number on disk vouches
        // for every write up to it.
        localStorage.setItem(JOURNAL_SEQ, String(n));
      } catch { /* the host's copy is what counts */ }
      let fault: Said;
      try {
        fault = this.heard(await this.call(HOST_CALL.journalPut, { seq: n, set, remove }));
      } catch (e) {
        fault = hostFault(e);
      }
      if (fault) {
        // Owed again, ahead of what was written since; a key written since owes its newer value.
        const again = chunk.filter(([k]) => !owed.has(k));
        const rest = [...owed];
        owed.clear();
        for (const [k, v] of [...again, ...rest]) owed.set(k, v);
        this.diskFault = fault;
        return;
      }
    }
    if (!owed.size) this.diskFault = null;
  }

  private async checkHealth(): Promise<void> {
    let fault: Said;
    try {
      fault = this.heard(await this.call(HOST_CALL.journalHealth));
    } catch (e) {
      fault = hostFault(e);
    }
    // A write that came meanwhile decides for itself.
    if (fault || !this.owed.size) this.diskFault = fault;
  }

  private release(): void {
    const due = this.waiting.filter((w) => w.ticket <= this.tried || !this.owed.size || !this.host);
    if (!due.length) return;
    this.waiting.splice(0, this.waiting.length, ...this.waiting.filter((w) => !due.includes(w)));
    for (const w of due) w.done();
  }

  /** The one runner of host calls: one at a time, so writes reach the journal in order. */
  private async drive(health: boolean): Promise<void> {
    this.running = true;
    try {
      if (health && !this.owed.size) {
        await this.checkHealth();
        this.publish();
      }
      while (this.host && this.owed.size && this.tried < this.wanted) {
        const ticket = this.wanted;
        await this.putOwed();
        this.tried = ticket;
        this.publish();
        this.release();
      }
    } finally {
      this.running = false;
      this.release();
    }
  }

  private healthTick(): void {
    // A call still unanswered tells the same; checks must not pile up behind it.
    if (this.running || !this.host) return;
    if (this.owed.size) this.wanted++;
    void this.drive(true);
  }

  /**
   * At start, before anything reads storage: puts back every kept item page storage lacks or
   * holds older than the journal, and owes the journal what only page storage holds. Resolves
   * in every case; without a host there is no journal.
   */
  async open(): Promise<void> {
    const handle = this.handle;
    if (!handle) return;
    const heldSeq = storedSeq();
    this.seq = heldSeq;
    let reply: { entries?: unknown; seq?: unknown; fault?: unknown; warning?: unknown; damage?: unknown } | null;
    try {
      reply = (await handle.invoke(HOST_CALL.journalOpen, { seq: heldSeq })) as typeof reply;
    } catch (e) {
      this.diskFault = hostFault(e);
      this.publish();
      return;
    }
    // A host that keeps no journal answers nothing.
    if (!reply || typeof reply !== 'object') return;
    this.host = handle;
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
        this.pageFault = { reason: "the page's storage is full", detail: errorText(err) };
      }
    }
    if (validSeq(reply.seq) && reply.seq > top) top = reply.seq;
    this.seq = top;
    if (restored) {
      logErr('journal-restored', `${restored} item(s) page storage had lost`);
      try {
        localStorage.setItem(JOURNAL_SEQ, String(this.seq));
      } catch { /* the items are back; the next write stores the number */ }
      notify(this.listeners.local);
    }
    // What page storage holds beyond the journal: a journal of an earlier version kept only the
    // writes page storage had not yet taken, or a write of its own never reached it.
    for (let i = 0; i < localStorage.length; i++) {
      const k = localStorage.key(i);
      if (k === null || !k.startsWith(LS_PREFIX)) continue;
      const v = localStorage.getItem(k);
      if (v !== null && journal.get(k) !== v && !unrestored.has(k)) this.owed.set(k, v);
    }
    this.diskFault = saidOf(reply.fault);
    this.warning = saidOf(reply.warning);
    this.damage = saidOf(reply.damage);
    if (this.damage) logDamage(this.damage);
    this.publish();
    if (this.owed.size) {
      this.wanted++;
      void this.drive(false);
    }
    setInterval(() => this.healthTick(), HEALTH_MS);
  }

  /**
   * Hands one write of the kept area to the host, after page storage took `set` (full keys and
   * their texts) and `removed`. Resolves once a write to the journal that carries it has been
   * answered, on disk or not; never fails, since page storage holds the write for this run either
   * way, and what the journal did not take stays owed.
   */
  write(set: Record<string, string>, removed: string[], refused?: unknown): Promise<void> {
    this.pageFault = refused === undefined ? null : { reason: "the page's storage is full", detail: errorText(refused) };
    if (!this.host || (!Object.keys(set).length && !removed.length)) {
      this.publish();
      return Promise.resolve();
    }
    // Each key moves to the end: the order of the writes is the order they reach the journal in.
    for (const [k, v] of Object.entries(set)) {
      this.owed.delete(k);
      this.owed.set(k, v);
    }
    for (const k of removed) {
      this.owed.delete(k);
      this.owed.set(k, null);
    }
    const ticket = ++this.wanted;
    const done = new Promise<void>((resolve) => this.waiting.push({ ticket, done: resolve }));
    if (!this.running) void this.drive(false);
    return done;
  }
}
