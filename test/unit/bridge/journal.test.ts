// The main page's side of the host's journal, against a stand-in host: what a start puts back,
// what a write the journal did not take owes, and what the status record says meanwhile.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { HEALTH_MS, HELD_MS, JournalClient } from '../../../src/chrome-shim/journal';

class MemoryStorage {
  private m = new Map<string, string>();
  get length(): number { return this.m.size; }
  key(i: number): string | null { return [...this.m.keys()][i] ?? null; }
  getItem(k: string): string | null { return this.m.get(k) ?? null; }
  setItem(k: string, v: string): void { this.m.set(k, String(v)); }
  removeItem(k: string): void { this.m.delete(k); }
  clear(): void { this.m.clear(); }
}

interface Call { cmd: string; args?: any }
type Answer = (args: any) => unknown;

/** A host whose answers the test sets per call; `hold` keeps calls unanswered until released. */
function standInHost() {
  const calls: Call[] = [];
  const answers: Record<string, Answer> = {
    'journal.open': () => ({ entries: [], seq: 0, fault: null, warning: null, damage: null }),
    'journal.put': () => ({ fault: null, warning: null }),
    'journal.health': () => ({ fault: null, warning: null }),
  };
  const held: Array<() => void> = [];
  let holding = false;
  const host = {
    calls,
    answers,
    hold(on: boolean) { holding = on; if (!on) for (const r of held.splice(0)) r(); },
    puts: () => calls.filter((c) => c.cmd === 'journal.put').map((c) => c.args),
    invoke(cmd: string, args?: any) {
      calls.push({ cmd, args: args === undefined ? undefined : structuredClone(args) });
      const reply = () => answers[cmd]!(args);
      if (!holding) return Promise.resolve().then(reply);
      return new Promise((resolve) => held.push(() => resolve(reply())));
    },
  };
  return host;
}

const FULL = { reason: 'the disk is full', detail: 'No space left on device: /d/store.journal' };
const ls = () => (globalThis as any).localStorage as MemoryStorage;
const record = () => JSON.parse(ls().getItem('ss_storageFault') ?? 'null');
const settle = async () => { for (let i = 0; i < 20; i++) await Promise.resolve(); };

let host: ReturnType<typeof standInHost>;
let journal: JournalClient;

async function start(seed: Record<string, string> = {}, open?: Answer) {
  for (const [k, v] of Object.entries(seed)) ls().setItem(k, v);
  if (open) host.answers['journal.open'] = open;
  // A page loaded afresh: a client of its own.
  journal = new JournalClient(host, { local: [], session: [] });
  await journal.open();
  await settle();
}

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval', 'Date'] });
  vi.setSystemTime(Date.UTC(2026, 0, 5, 9, 0, 0));
  (globalThis as any).localStorage = new MemoryStorage();
  host = standInHost();
});
afterEach(() => {
  vi.useRealTimers();
  delete (globalThis as any).localStorage;
});

describe('a start', () => {
  it('puts back what page storage lacks or holds older, keeps what it holds newer, and owes the journal the rest', async () => {
    await start({
      __kestro_journal_seq: '5',
      cs_older: '"a"', cs_newer: '"mine"', cs_same: '1', cs_unjournaled: '"only here"', cs_removed: '2', cs_badSeq: '"page"',
    }, () => ({
      entries: [
        { key: 'cs_lacked', value: '"back"', seq: 2 },
        { key: 'cs_newer', value: '"old"', seq: 3 },
        { key: 'cs_same', value: '1', seq: 4 },
        { key: 'cs_older', value: '"b"', seq: 7 },
        { key: 'cs_removed', value: null, seq: 8 },
        { key: 'ss_session', value: '1', seq: 8 },
        ...[0, -1, 1.5, 2 ** 53, 2 ** 60, '9', null].map((seq) => ({ key: 'cs_badSeq', value: '"journal"', seq })),
        { key: 'cs_badOnly', value: '"x"', seq: 2 ** 53 + 2 },
      ],
      seq: 9,
      fault: null,
    }));
    const kept = Object.fromEntries(['cs_lacked', 'cs_older', 'cs_newer', 'cs_same', 'cs_removed', 'cs_badSeq', 'cs_badOnly', 'ss_session']
      .map((k) => [k, ls().getItem(k)]));
    expect(kept).toEqual({
      cs_lacked: '"back"', cs_older: '"b"', cs_newer: '"mine"', cs_same: '1', cs_removed: null,
      cs_badSeq: '"page"', cs_badOnly: null, ss_session: null,
    });
    // What the journal lacks or holds otherwise goes to it at once, as a write of its own.
    expect(ls().getItem('__kestro_journal_seq')).toBe('10');
    expect(host.puts()).toEqual([{ seq: 10, set: { cs_newer: '"mine"', cs_unjournaled: '"only here"', cs_badSeq: '"page"' }, remove: [] }]);
  });

  it('with page storage lost, puts back every kept item', async () => {
    const entries = Array.from({ length: 5 }, (_, i) => ({ key: `cs_k${i}`, value: String(i), seq: 10 + i * 3 }));
    await start({}, () => ({ entries, seq: 22, fault: null }));
    expect(entries.map((e) => ls().getItem(e.key))).toEqual(['0', '1', '2', '3', '4']);
    expect(host.puts()).toEqual([]);
  });

  it.each([
    ['an absurd reply number', 2 ** 60, 7],
    ['a reply number past the entries', 12, 13],
    ['the last safe number', Number.MAX_SAFE_INTEGER, Number.MAX_SAFE_INTEGER],
  ])('%s leaves later writes a safe number', async (_what, seq, next) => {
    await start({ __kestro_journal_seq: '6' }, () => ({ entries: [], seq, fault: null }));
    await journal.write({ cs_a: '1' }, []);
    await journal.write({ cs_a: '2' }, []);
    const seqs = host.puts().map((p) => p.seq);
    expect(seqs[0]).toBe(next);
    expect(seqs.every((n) => Number.isSafeInteger(n) && n > 0)).toBe(true);
  });
});

describe('a write the journal did not take', () => {
  it('stays owed, goes again with the next write and at the health check, and the fault lasts until it is on disk', async () => {
    await start();
    host.answers['journal.put'] = () => ({ fault: FULL, warning: null });
    await journal.write({ cs_settings: '{"accountSize":2002}' }, []);
    expect(record()).toMatchObject({ ...FULL, kind: 'fault' });
    await journal.write({ cs_alertHistory: '[1]', cs_seenAlerts: '["k"]' }, ['cs_gone']);

    // Room again: the health check writes what is owed instead of asking; only then the word goes.
    host.answers['journal.put'] = () => ({ fault: null, warning: null });
    await vi.advanceTimersByTimeAsync(HEALTH_MS);
    expect(host.calls.filter((c) => c.cmd === 'journal.health')).toEqual([]);
    expect(record()).toBeNull();
    expect(host.puts()).toEqual([
      { seq: 1, set: { cs_settings: '{"accountSize":2002}' }, remove: [] },
      { seq: 2, set: { cs_settings: '{"accountSize":2002}', cs_alertHistory: '[1]', cs_seenAlerts: '["k"]' }, remove: ['cs_gone'] },
      { seq: 3, set: { cs_settings: '{"accountSize":2002}', cs_alertHistory: '[1]', cs_seenAlerts: '["k"]' }, remove: ['cs_gone'] },
    ]);
    // Nothing owed: the next check only asks.
    await vi.advanceTimersByTimeAsync(HEALTH_MS);
    expect(host.calls.map((c) => c.cmd).slice(-1)).toEqual(['journal.health']);
    expect(host.puts()).toHaveLength(3);
  });

  it('a health check that finds the disk fine does not clear the fault of what is still owed', async () => {
    await start();
    host.answers['journal.put'] = () => ({ fault: FULL, warning: null });
    await journal.write({ cs_settings: '1' }, []);
    await vi.advanceTimersByTimeAsync(HEALTH_MS);
    expect(record()).toMatchObject({ kind: 'fault' });
    expect(host.calls.filter((c) => c.cmd === 'journal.health')).toEqual([]);
  });

  it('a set larger than one write goes in writes of 64 in order; a refused part stays owed ahead of newer writes', async () => {
    await start();
    const set = Object.fromEntries(Array.from({ length: 70 }, (_, i) => [`cs_k${String(i).padStart(2, '0')}`, String(i)]));
    let n = 0;
    host.answers['journal.put'] = () => ({ fault: n++ === 1 ? FULL : null, warning: null });
    await journal.write(set, []);
    const [first, second] = host.puts();
    expect(Object.keys(first.set)).toEqual(Object.keys(set).slice(0, 64));
    expect(Object.keys(second.set)).toEqual(Object.keys(set).slice(64));
    expect(record()).toMatchObject({ kind: 'fault' });

    await journal.write({ cs_k65: 'newer', cs_z: '1' }, []);
    expect(host.puts()[2]).toEqual({ seq: 3, set: { cs_k64: '64', cs_k66: '66', cs_k67: '67', cs_k68: '68', cs_k69: '69', cs_k65: 'newer', cs_z: '1' }, remove: [] });
    expect(Object.keys(host.puts()[2].set)).toEqual(['cs_k64', 'cs_k66', 'cs_k67', 'cs_k68', 'cs_k69', 'cs_k65', 'cs_z']);
    expect(record()).toBeNull();
  });

  it('writes made while one is unanswered go together in the next, each resolving once its own is answered', async () => {
    await start();
    host.hold(true);
    const done: string[] = [];
    const a = journal.write({ cs_a: '1' }, []).then(() => done.push('a'));
    await settle();
    const b = journal.write({ cs_b: '1' }, []).then(() => done.push('b'));
    const c = journal.write({ cs_a: '2' }, []).then(() => done.push('c'));
    await settle();
    expect(host.puts()).toHaveLength(1);
    host.hold(false);
    await Promise.all([a, b, c]);
    expect(done).toEqual(['a', 'b', 'c']);
    expect(host.puts()).toEqual([
      { seq: 1, set: { cs_a: '1' }, remove: [] },
      { seq: 2, set: { cs_b: '1', cs_a: '2' }, remove: [] },
    ]);
  });
});

describe('the status record', () => {
  it('says saving is held up once a write has waited 10 s, sends no checks behind it, and drops the word when the disk answers', async () => {
    await start();
    host.hold(true);
    const t0 = Date.now();
    const w = journal.write({ cs_a: '1' }, []);
    await vi.advanceTimersByTimeAsync(HELD_MS - 100);
    expect(record()).toBeNull();
    await vi.advanceTimersByTimeAsync(200);
    expect(record()).toMatchObject({ kind: 'held', since: t0 });
    await vi.advanceTimersByTimeAsync(3 * HEALTH_MS);
    expect(host.calls.map((c) => c.cmd)).toEqual(['journal.open', 'journal.put']);
    host.hold(false);
    await w;
    expect(record()).toBeNull();
  });

  it('a fault goes before a hold, a hold before damage, damage before little room', async () => {
    const DAMAGE = { reason: 'the saved data was damaged', detail: '40 bytes skipped at byte 19; the damaged copy is /d/store.journal.damaged' };
    const LOW = { reason: 'little room left on the disk', detail: '512 KiB left on the disk of /d', bytes: 524_288 };
    await start({}, () => ({ entries: [], seq: 0, fault: null, warning: LOW, damage: DAMAGE }));
    expect(record()).toMatchObject({ ...DAMAGE, kind: 'damage' });
    host.hold(true);
    const w = journal.write({ cs_a: '1' }, []);
    await vi.advanceTimersByTimeAsync(HELD_MS);
    expect(record()).toMatchObject({ kind: 'held' });
    host.answers['journal.put'] = () => ({ fault: FULL, warning: LOW });
    host.hold(false);
    await w;
    expect(record()).toMatchObject({ ...FULL, kind: 'fault' });
    host.answers['journal.put'] = () => ({ fault: null, warning: LOW });
    await journal.write({ cs_a: '2' }, []);
    expect(record()).toMatchObject({ kind: 'damage' });

    // The damage is logged once, even when the page starts again in the same run.
    await start({}, () => ({ entries: [], seq: 0, fault: null, warning: LOW, damage: DAMAGE }));
    const log = JSON.parse(ls().getItem('__kestro_err_log')!).filter((e: any) => e.where === 'journal-damage');
    expect(log.map((e: any) => e.msg)).toEqual([`${DAMAGE.reason}: ${DAMAGE.detail}`]);

    // Without damage, little room is a word of its own, not "cannot save".
    await start({}, () => ({ entries: [], seq: 0, fault: null, warning: LOW, damage: null }));
    expect(record()).toMatchObject({ ...LOW, kind: 'warning' });
    host.answers['journal.put'] = () => ({ fault: null, warning: null });
    await journal.write({ cs_a: '3' }, []);
    expect(record()).toBeNull();
  });
});
