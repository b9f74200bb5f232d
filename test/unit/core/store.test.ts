import { beforeEach, describe, expect, it } from 'vitest';
import { DEFAULT_CONFIG, DEFAULT_SETTINGS, type HistoryEntry, type PatternAlert } from '../../../src/core/records';
import {
  getConfig, getHistory, getLastBars, getLiveSetups, getPatternAlerts, getPendingFib, getSeen, getSettings, getStatus,
  liveKeyOf, saveLocal, saveSession, setupKey, watchIdOfLiveKey, watchIdOfSetupKey,
} from '../../../src/core/store';
import { makeFakeChrome, type FakeChrome } from './fake-chrome';
import { ledgerRow } from './sweep-kit';

let fc: FakeChrome;
beforeEach(() => {
  fc = makeFakeChrome();
  fc.install();
});

const swing = (over: Record<string, unknown> = {}) => ({ id: 'w1', marketId: 'BTC', high: 110, low: 100, ...over });

describe('watchlist read', () => {
  it('falls back to the defaults when nothing or null is stored', async () => {
    expect(DEFAULT_CONFIG.markets).toEqual(['BTC', 'ETH', 'XAUUSD', 'EURUSD']);
    expect(await getConfig()).toEqual(DEFAULT_CONFIG);
    fc.local.put('config', null);
    expect(await getConfig()).toEqual(DEFAULT_CONFIG);
  });

  it('takes each field on its own, keeping cleared lists and dropping unknown fields', async () => {
    fc.local.put('config', {
      markets: ['SOL'], tfs: [], fibOn: 'yes', breakoutOn: true, breakoutMarkets: [],
      engulfOn: 1, engulfMarkets: 'BTC', watchedFibs: [], extra: 1,
    });
    expect(await getConfig()).toEqual({
      markets: ['SOL'], tfs: ['5m', '15m', '1h'], fibOn: true, breakoutOn: true, breakoutMarkets: [],
      engulfOn: false, engulfMarkets: ['BTC'], watchedFibs: [],
    });
  });

  it('removes repeated markets and timeframes, keeping the first', async () => {
    fc.local.put('config', {
      markets: ['ETH', 'BTC', 'ETH'], tfs: ['1h', '15m', '1h'], breakoutMarkets: ['BTC', 'BTC'], engulfMarkets: ['X', 'X'],
    });
    const c = await getConfig();
    expect(c.markets).toEqual(['ETH', 'BTC']);
    expect(c.tfs).toEqual(['1h', '15m']);
    expect(c.breakoutMarkets).toEqual(['BTC']);
    expect(c.engulfMarkets).toEqual(['X']);
  });

  it('drops malformed pinned swings and keeps the sound ones in order', async () => {
    const good2 = swing({ id: 'w2', high: 5, low: 4 });
    fc.local.put('config', {
      watchedFibs: [
        swing(), null, 'w', swing({ id: undefined }), swing({ id: '' }), swing({ high: '110' }),
        swing({ low: null }), swing({ high: 100, low: 100 }), swing({ high: 90 }), good2,
      ],
    });
    expect((await getConfig()).watchedFibs).toEqual([swing(), good2]);
  });
});

describe('settings read', () => {
  it('lays stored fields over the defaults and keeps unknown ones', async () => {
    fc.local.put('settings', { soundMode: 'ding', future: 'x' });
    expect(await getSettings()).toEqual({ ...DEFAULT_SETTINGS, soundMode: 'ding', future: 'x' });
  });

  it.each([
    [{ minScore: 50 }, 50, 50],
    [{ minScore: 50, fibMinScore: 70 }, 70, 50],
    [{ minScore: 50, boMinScore: 80 }, 50, 80],
    [{ minScore: '50' }, 65, 65],
  ])('legacy minScore fill %j', async (stored, fib, bo) => {
    fc.local.put('settings', stored);
    const s = await getSettings();
    expect([s.fibMinScore, s.boMinScore]).toEqual([fib, bo]);
  });
});

describe('records', () => {
  it('reads empty defaults for every absent key', async () => {
    expect(await getHistory()).toEqual([]);
    expect(await getPendingFib()).toEqual({});
    expect(await getLiveSetups()).toEqual([]);
    expect(await getLastBars()).toEqual({});
    expect(await getPatternAlerts()).toEqual([]);
    expect(await getStatus()).toEqual({ lastTick: 0, lastErrors: [], cellsScanned: 0 });
  });

  it('a sweep save keeps the newest 200 ledger rows and 500 seen keys, and the first 30 patterns', async () => {
    const rows = Array.from({ length: 201 }, (_, i) => ({ id: `r${i}` }) as HistoryEntry);
    const seen = Array.from({ length: 501 }, (_, i) => `k${i}`);
    await saveLocal({ history: rows, seen });
    expect(fc.local.peek('alertHistory').map((r: HistoryEntry) => r.id)).toEqual(rows.slice(1).map((r) => r.id));
    expect(await getSeen()).toEqual(seen.slice(1));
    const pats = Array.from({ length: 31 }, (_, i) => ({ barTime: i }) as PatternAlert);
    await saveSession({ patterns: pats });
    expect(fc.session.peek('patternWatch').map((p: PatternAlert) => p.barTime)).toEqual(pats.slice(0, 30).map((p) => p.barTime));
  });

  it('holds one row per id, the first kept, in what it reads and what it saves', async () => {
    const row = (id: string, outcome: HistoryEntry['outcome']) => ledgerRow({ id, outcome });
    fc.local.put('alertHistory', [row('a', 'tp1'), row('b', 'open'), row('a', 'open')]);
    expect((await getHistory()).map((r) => [r.id, r.outcome])).toEqual([['a', 'tp1'], ['b', 'open']]);
    await saveLocal({ history: [row('c', 'open'), row('c', 'open'), row('d', 'sl')] });
    expect(fc.local.peek('alertHistory').map((r: HistoryEntry) => r.id)).toEqual(['c', 'd']);
  });

  it('keeps a row without its swing, second target and confirmation', async () => {
    const { legLow: _l, legHigh: _h, tp2: _t, confirm: _c, ...bare } = ledgerRow({ id: 'old' });
    fc.local.put('alertHistory', [bare, ledgerRow({ id: 'new' })]);
    expect((await getHistory()).map((r) => r.id)).toEqual(['old', 'new']);
    fc.local.put('alertHistory', [{ ...bare, tp2: 'x' }]);
    expect(await getHistory()).toEqual([]);
  });

  it('a failed storage request raises in the caller', async () => {
    fc.local.failOn = () => new Error('quota');
    await expect(getConfig()).rejects.toThrow('quota');
  });
});

describe('seen keys', () => {
  it('a sweep save writes the seen keys in the same request as, and after, the rows they stand for', async () => {
    await saveLocal({ seen: ['k'], history: [{ id: 'k' } as HistoryEntry], pending: {} });
    expect(fc.local.writes).toHaveLength(1);
    expect(Object.keys(fc.local.writes[0]!)).toEqual(['alertHistory', 'pendingFib', 'seenAlerts']);
  });
});

describe('key formats', () => {
  it.each<[string, string, string | undefined]>([
    ['a Fibonacci card', liveKeyOf({ marketId: 'BTC', tf: '15m', strategy: 'fib' }), undefined],
    ['a breakout card', liveKeyOf({ marketId: 'BTC', tf: '4h', strategy: 'breakout' }), undefined],
    ['a level card', liveKeyOf({ marketId: 'BTC', tf: '1h', strategy: 'level', watchId: 'w|1' }), 'w|1'],
    ['a level card of no swing', liveKeyOf({ marketId: 'BTC', tf: '1h', strategy: 'level' }), ''],
  ])('the board key of %s gives back its swing', (_n, key, watchId) => {
    expect(watchIdOfLiveKey(key)).toBe(watchId);
  });

  it('the keys keep their stored formats, and a setup key gives back its swing', () => {
    expect(liveKeyOf({ marketId: 'BTC', tf: '15m', strategy: 'fib' })).toBe('BTC|15m');
    expect(liveKeyOf({ marketId: 'BTC', tf: '4h', strategy: 'breakout' })).toBe('BTC|4h|bo');
    expect(liveKeyOf({ marketId: 'BTC', tf: '1h', strategy: 'level', watchId: 'w1' })).toBe('BTC|1h|lvl|w1');
    const key = setupKey('level', 'BTC', '1h', 'w1', 'BUY', 7);
    expect(key).toBe('level|BTC|1h|w1|BUY|7');
    expect(watchIdOfSetupKey(key)).toBe('w1');
    expect(watchIdOfSetupKey(setupKey('fib', 'BTC', '1h', '', 'SELL', 7))).toBe('');
  });
});
