// Wrong values in storage, of every key the service keeps: each must cost only itself, never the
// sweeps after it or the pages' "getState".
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { startBackground } from '../../../src/background';
import { doScan } from '../../../src/core/scanner';
import type { ScanConfig } from '../../../src/core/records';
import { getHistory } from '../../../src/core/store';
import { H1, M15, MON, bars, fibSetup, ledgerRow, liveCard, patternRow, startKit, type Kit } from './sweep-kit';
import { makeFakeChrome } from './fake-chrome';

const fc = makeFakeChrome();
let k: Kit;

const config: ScanConfig = {
  markets: ['BTC'], tfs: ['15m'], fibOn: true, breakoutOn: false, breakoutMarkets: [], engulfOn: false,
  engulfMarkets: [], watchedFibs: [],
};

beforeAll(() => fc.install());
beforeEach(async () => {
  k = await startKit(fc);
  // Each test's run reaches that test's server.
  await startBackground({ readings: k.readings });
  k.series.set('BTCUSDT|15m', bars(MON + 10 * H1 - M15, M15, 60));
  k.clock.t = MON + 10 * H1 + 5000;
});
afterEach(async () => {
  vi.restoreAllMocks();
  await k.close();
});

const RAW = Symbol('raw text');
const notJson = { [RAW]: '{"rows": [1, 2' };
const longText = 'x'.repeat(4_000_000);
const eth = { marketId: 'ETH', label: 'Ethereum' };

type Case = [key: string, area: 'local' | 'session', what: string, stored: unknown, kept?: (state: any) => void];

const KEYS = [
  ['config', 'local'], ['settings', 'local'], ['alertHistory', 'local'], ['pendingFib', 'local'],
  ['seenAlerts', 'local'], ['liveSetups', 'session'], ['scanStatus', 'session'], ['lastBarByCell', 'session'],
  ['patternWatch', 'session'],
] as const;

const cases: Case[] = [
  ...KEYS.flatMap(([key, area]): Case[] => [[key, area, 'not JSON', notJson], [key, area, 'a long text', longText]]),
  ['config', 'local', 'a list', [config]],
  ['config', 'local', 'null and junk elements', {
    ...config, markets: [null, 'BTC', 7], tfs: [null, '15m', 'daily'], fibOn: null, watchedFibs: [null, { id: 'w' }],
  }, (s) => expect(s.config).toEqual(config)],
  ['settings', 'local', 'fields of the wrong type', {
    fibMinTf: 5, patternMinTf: '2h', fibDirection: null, soundMode: 3, fibMinScore: '70', minScore: 60,
  }, (s) => expect(s.settings).toMatchObject({
    fibMinTf: '15m', patternMinTf: '1h', fibDirection: 'bias', soundMode: 'system', fibMinScore: 60,
  })],
  ['alertHistory', 'local', 'a record', { 0: ledgerRow() }],
  ['alertHistory', 'local', 'null and malformed rows', [
    null, ledgerRow({ ...eth, id: 'good' }), 5, { id: 'x' }, ledgerRow({ outcome: 'won' as never }),
  ], (s) => expect(s.history.map((r: any) => r.id)).toEqual(['good'])],
  ['pendingFib', 'local', 'a list', [fibSetup()]],
  ['pendingFib', 'local', 'null and malformed rows', {
    'BTC|15m': null, 'BTC|1h': { side: 'BUY' }, 'ETH|15m': fibSetup({ trigger: undefined }),
  }],
  ['seenAlerts', 'local', 'a record', { a: 1 }],
  ['seenAlerts', 'local', 'null and junk keys', [null, 5, ['k'], 'fib|BTC|15m||BUY|1']],
  ['liveSetups', 'session', 'a number', 5],
  ['liveSetups', 'session', 'null and malformed rows', [
    null, liveCard({ ...eth, tf: '1h' }), { score: 1 }, liveCard({ tf: 'weekly' as never }),
  ], (s) => expect(s.live).toEqual([liveCard({ ...eth, tf: '1h' })])],
  ['scanStatus', 'session', 'a list', [1, 2]],
  ['scanStatus', 'session', 'fields of the wrong type', { lastTick: 'now', lastErrors: [null, 'ETH 1h: x'], cellsScanned: null },
    (s) => expect(s.status).toEqual({ lastTick: 0, lastErrors: ['ETH 1h: x'], cellsScanned: 0 })],
  ['lastBarByCell', 'session', 'a list', [MON]],
  ['lastBarByCell', 'session', 'null and junk entries', { 'BTC|15m': null, 'BTC|1h': '9', 'ETH|1h': MON }],
  ['patternWatch', 'session', 'a record', { 0: patternRow() }],
  ['patternWatch', 'session', 'null and malformed rows', [
    null, patternRow(eth), { pattern: 'hammer' }, patternRow({ side: 'up' as never }),
  ], (s) => expect(s.patterns).toEqual([patternRow(eth)])],
];

describe('a wrong stored value', () => {
  it('is reported once, however often it is read, and never quoted', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    fc.local.put('alertHistory', longText);
    for (let i = 0; i < 3; i++) expect(await getHistory()).toEqual([]);
    expect(warn).toHaveBeenCalledTimes(1);
    expect(String(warn.mock.calls[0]![0])).toMatch(/"alertHistory" is not a list/);
    expect(String(warn.mock.calls[0]![0]).length).toBeLessThan(200);
  });

  it.each(cases)('%s stored as %s (%s): the sweep runs and getState answers', async (key, area, _what, stored, kept) => {
    vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    if (key !== 'config') fc.local.put('config', config);
    const a = area === 'local' ? fc.local : fc.session;
    if (stored === notJson) a.putRaw(key, notJson[RAW]);
    else a.put(key, stored);

    const before = (await fc.send({ type: 'getState' })) as Record<string, any>;
    expect(before).toEqual(expect.objectContaining({ history: expect.any(Array), live: expect.any(Array) }));
    kept?.(before);

    await doScan(false, { notify: () => undefined }, k.readings);
    const status = fc.session.peek('scanStatus');
    expect(status.lastErrors.filter((e: string) => e.startsWith('BTC'))).toEqual([]);
    expect(fc.session.peek('lastBarByCell')['BTC|15m']).toBe(MON + 10 * H1);

    const state = (await fc.send({ type: 'getState' })) as Record<string, any>;
    expect(Object.keys(state)).toEqual(['config', 'settings', 'live', 'status', 'history', 'patterns']);
    for (const list of ['live', 'history', 'patterns'] as const) expect(Array.isArray(state[list])).toBe(true);
    expect(state.status.cellsScanned).toBeGreaterThan(0);
  });
});

describe('the stored word on saving', () => {
  const full = { reason: 'the disk is full', detail: 'No space left on device: /d/store.journal' };
  const low = { reason: 'little room left on the disk', detail: '512 KiB left on the disk of /d', kind: 'warning' };
  it.each([
    ['as stored before there were kinds', { ...full, since: 5 }, { ...full, kind: 'fault', since: 5 }],
    ['held up', { reason: 'saving is held up', detail: '', kind: 'held', since: 7 }, { reason: 'saving is held up', detail: '', kind: 'held', since: 7 }],
    ['of a kind unknown, without a time', { ...full, kind: 'gone', since: 'then' }, { ...full, kind: 'fault' }],
    ['without a reason', { reason: '', detail: 'x', kind: 'warning' }, undefined],
    ['little room, with the bytes left', { ...low, bytes: 524_288 }, { ...low, bytes: 524_288 }],
    ['little room, with bytes that are no count', { ...low, bytes: '512 KiB' }, low],
  ])('%s reaches the panel as the status line reads it', async (_what, stored, seen) => {
    fc.session.put('storageFault', stored);
    const state = (await fc.send({ type: 'getState' })) as Record<string, any>;
    expect(state.storageFault).toEqual(seen);
  });
});
