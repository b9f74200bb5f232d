// The panel's filter bar logic, its message sender, and what its bundle may carry.
import { build } from 'esbuild';
import { resolve } from 'node:path';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { passesFilters, sortBy, timeCutoff, type FilterSet, type Sortable } from '../../../src/panel/filters';
import { sendRaw } from '../../../src/ui/send';
import { findCycles } from '../../support/cycles';

// A half-hour zone: a cutoff taken at UTC midnight, or at the wrong date, shows up.
process.env.TZ = 'Asia/Kolkata';

const NONE: FilterSet = { group: '', tf: '', strat: '', time: '', score: '', sort: '' };
const f = (over: Partial<FilterSet>): FilterSet => ({ ...NONE, ...over });
const HOUR = 3_600_000;
// 01:30 on 11 March in Kolkata; local midnight is 18:30 UTC the day before.
const NOW = Date.UTC(2024, 2, 10, 20, 0);
const MIDNIGHT = Date.UTC(2024, 2, 10, 18, 30);

describe('filters', () => {
  it.each<[string, Partial<FilterSet>, [string, string, string, number, number], boolean]>([
    ['no filter keeps an unknown market', {}, ['NOPE', '1h', 'level', 0, 0], true],
    ['US Stocks keeps a US equity', { group: 'US Equities' }, ['TSLA', '1h', 'fib', 50, NOW], true],
    ['a group hides other groups', { group: 'Crypto' }, ['TSLA', '1h', 'fib', 50, NOW], false],
    ['a group hides an id not in the catalogue', { group: 'Crypto' }, ['NOPE', '1h', 'fib', 50, NOW], false],
    ['a prototype name is not a market', { group: 'Crypto' }, ['constructor', '1h', 'fib', 50, NOW], false],
    ['timeframe must match', { tf: '4h' }, ['BTC', '1h', 'fib', 50, NOW], false],
    ['Fib 50% hides breakouts', { strat: 'fib' }, ['BTC', '1h', 'breakout', 50, NOW], false],
    ['Fib 50% hides level items', { strat: 'fib' }, ['BTC', '1h', 'level', 50, NOW], false],
    ['Breakout keeps breakouts', { strat: 'breakout' }, ['BTC', '1h', 'breakout', 50, NOW], true],
    ['70+ keeps exactly 70', { score: '70' }, ['BTC', '1h', 'fib', 70, NOW], true],
    ['70+ hides 69.9', { score: '70' }, ['BTC', '1h', 'fib', 69.9, NOW], false],
    ['Last hour keeps exactly one hour ago', { time: '1' }, ['BTC', '1h', 'fib', 50, NOW - HOUR], true],
    ['Last hour hides a millisecond more', { time: '1' }, ['BTC', '1h', 'fib', 50, NOW - HOUR - 1], false],
    ['Last 24h keeps yesterday evening', { time: '24' }, ['BTC', '1h', 'fib', 50, NOW - 20 * HOUR], true],
    ['Today keeps local midnight', { time: 'today' }, ['BTC', '1h', 'fib', 50, MIDNIGHT], true],
    ['Today hides just before local midnight', { time: 'today' }, ['BTC', '1h', 'fib', 50, MIDNIGHT - 1], false],
  ])('%s', (_name, over, [id, tf, strat, score, when], kept) => {
    const set = f(over);
    expect(passesFilters(set, timeCutoff(set, NOW), id, tf, strat, score, when)).toBe(kept);
  });

  it('takes no time limit from an empty or unknown time value', () => {
    for (const time of ['', '0', '-4', 'week']) expect(timeCutoff(f({ time }), NOW)).toBe(0);
  });

  it('reads today from the real clock by default, whatever the hour', () => {
    const cut = timeCutoff(f({ time: 'today' }));
    const d = new Date(cut);
    expect([d.getHours(), d.getMinutes(), d.getSeconds(), d.getMilliseconds()]).toEqual([0, 0, 0, 0]);
    expect(Date.now() - cut).toBeGreaterThanOrEqual(0);
    expect(Date.now() - cut).toBeLessThan(25 * HOUR);
  });
});

describe('sortBy', () => {
  const card = (id: string, marketId: string, foundAt: number, score: number, rr: number) =>
    ({ id, marketId, foundAt, score, rr });
  // Board order (score descending) is the incoming order.
  const cards = [
    card('a', 'SOL', 3000, 90, 1.5),
    card('b', 'BTC', 1000, 80, 2.5),
    card('c', 'BTC', 3000, 70, 2.5),
    card('d', 'ETH', 2000, 70, 1.2),
    card('e', 'ETH', 2000, 70, 1.2),
  ];
  it.each<[string, string]>([
    ['new', 'acdeb'],
    ['', 'acdeb'],
    ['bogus', 'acdeb'],
    ['old', 'bdeac'],
    ['score', 'abcde'],
    ['rr', 'cbade'],
    ['market', 'cbdea'],
  ])('sort %j orders %s, full ties in incoming order', (sort, order) => {
    expect(cards.slice().sort(sortBy(f({ sort }))).map((x) => x.id).join('')).toBe(order);
  });

  it('orders ledger rows by the time they fired', () => {
    const rows: Sortable[] = [
      { marketId: 'BTC', firedAt: 1, score: 99, rr: 1 },
      { marketId: 'BTC', firedAt: 2, score: 10, rr: 1 },
    ];
    expect(rows.slice().sort(sortBy(f({ sort: 'market' }))).map((r) => (r as { firedAt: number }).firedAt)).toEqual([2, 1]);
  });
});

describe('sendRaw', () => {
  type Behaviour = 'reply' | 'refuse' | 'none' | 'lastError' | 'throw' | 'holdEmpty';
  let plan: Behaviour[];
  let sent: Array<Record<string, unknown>>;
  let held: Array<() => void>;
  const runtime = {
    lastError: undefined as undefined | { message: string },
    sendMessage(msg: Record<string, unknown>, cb: (r?: unknown) => void) {
      sent.push(msg);
      const b = plan.shift() ?? 'reply';
      if (b === 'throw') throw new Error('port closed');
      if (b === 'holdEmpty') { held.push(() => cb()); return; }
      queueMicrotask(() => {
        if (b === 'lastError') {
          runtime.lastError = { message: 'gone' };
          cb();
          runtime.lastError = undefined;
        } else if (b === 'refuse') cb({ ok: false, error: 'bad' });
        else cb(b === 'none' ? undefined : { ok: true, echo: msg });
      });
    },
  };

  beforeEach(() => {
    plan = [];
    sent = [];
    held = [];
    vi.useFakeTimers();
    (globalThis as { chrome?: unknown }).chrome = { runtime };
  });
  afterEach(() => {
    vi.useRealTimers();
    delete (globalThis as { chrome?: unknown }).chrome;
  });

  it.each<[string, Behaviour[], boolean, number, unknown]>([
    ['a refusal comes back as it came, untried again', ['refuse'], true, 1, { ok: false, error: 'bad' }],
    ['no reply, then a reply', ['none', 'reply'], true, 2, { ok: true, echo: { type: 'getState' } }],
    ['lastError twice', ['lastError', 'lastError'], true, 2, null],
    ['a throwing send, then no reply', ['throw', 'none'], true, 2, null],
    ['no retry asked', ['none', 'reply'], false, 1, null],
  ])('%s', async (_name, behaviours, retry, attempts, result) => {
    plan = behaviours;
    const p = sendRaw({ type: 'getState' }, retry);
    await vi.advanceTimersByTimeAsync(399);
    expect(sent).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    await expect(p).resolves.toEqual(result);
    expect(sent).toHaveLength(attempts);
  });

  it.each(['setConfig', 'setSettings'])('does not resend an older %s over a newer one', async (type) => {
    plan = ['none', 'reply'];
    const older = sendRaw({ type, n: 1 });
    await vi.advanceTimersByTimeAsync(100);
    const newer = sendRaw({ type, n: 2 });
    await vi.advanceTimersByTimeAsync(1000);
    await expect(older).resolves.toBeNull();
    await expect(newer).resolves.toEqual({ ok: true, echo: { type, n: 2 } });
    expect(sent.map((m) => m.n)).toEqual([1, 2]);
  });

  it('does not resend an older watchlist whose empty answer comes after a newer one went out', async () => {
    plan = ['holdEmpty', 'reply'];
    const older = sendRaw({ type: 'setConfig', n: 1 });
    await sendRaw({ type: 'setConfig', n: 2 });
    held.shift()!();
    await vi.advanceTimersByTimeAsync(1000);
    await expect(older).resolves.toBeNull();
    expect(sent.map((m) => m.n)).toEqual([1, 2]);
  });

  it('still retries a whole write when only other messages went out since', async () => {
    plan = ['none', 'reply', 'reply', 'reply'];
    const config = sendRaw({ type: 'setConfig', n: 1 });
    await vi.advanceTimersByTimeAsync(100);
    void sendRaw({ type: 'getState' });
    void sendRaw({ type: 'setSettings' });
    await vi.advanceTimersByTimeAsync(400);
    await expect(config).resolves.toEqual({ ok: true, echo: { type: 'setConfig', n: 1 } });
    expect(sent.map((m) => m.type)).toEqual(['setConfig', 'getState', 'setSettings', 'setConfig']);
  });
});

describe('panel bundle', () => {
  it('carries none of the scanner or the bridges', async () => {
    const out = await build({
      entryPoints: [resolve(__dirname, '../../../src/panel/index.ts')],
      bundle: true, write: false, metafile: true, format: 'esm', target: 'chrome102', logLevel: 'silent',
    });
    const inputs = Object.keys(out.metafile.inputs);
    expect(inputs).toContain('src/panel/refresh.ts');
    const forbidden = /^src\/(core\/(store|scanner|cell|record|steps)\.ts|background\.ts|chrome-shim\/|worker-shim\/)/;
    expect(inputs.filter((p) => forbidden.test(p))).toEqual([]);
  });

  it('builds no settings table: the main page sends no message whose reply needs one', async () => {
    const out = await build({
      entryPoints: [resolve(__dirname, '../../../src/panel/index.ts')],
      bundle: true, write: false, format: 'esm', target: 'chrome102', logLevel: 'silent',
    });
    expect(out.outputFiles[0]!.text).not.toMatch(/SETTINGS_(SCHEMA|FIELDS)/);
  });

  it('has no import cycle among its own modules', async () => {
    const out = await build({
      entryPoints: [resolve(__dirname, '../../../src/panel/index.ts')],
      bundle: true, write: false, metafile: true, format: 'esm', target: 'chrome102', logLevel: 'silent',
    });
    const own = (p: string) => p.startsWith('src/panel/');
    const edges = new Map(Object.entries(out.metafile.inputs).filter(([p]) => own(p))
      .map(([p, input]) => [p, input.imports.map((i) => i.path).filter(own)]));
    expect(edges.size).toBeGreaterThan(5);
    expect(findCycles(edges)).toEqual([]);
  });
});
