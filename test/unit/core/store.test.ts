import { beforeEach, describe, expect, it } from 'vitest';
import {
  DEFAULT_CONFIG, DEFAULT_SETTINGS, alreadyAlerted, getConfig, getHistory, getLastBars, getLiveSetups,
  getPatternAlerts, getPendingFib, getSettings, getStatus, markAlerted, saveLocal, setHistory,
  setPatternAlerts, type HistoryEntry, type PatternAlert,
} from '../../../src/core/store';
import { makeFakeChrome, type FakeChrome } from './fake-chrome';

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

  it('caps the ledger at its newest 200 and the pattern list at its first 30', async () => {
    const rows = Array.from({ length: 201 }, (_, i) => ({ id: `r${i}` }) as HistoryEntry);
    await setHistory(rows);
    const stored = fc.local.peek('alertHistory');
    expect(stored).toHaveLength(200);
    expect(stored[0].id).toBe('r1');
    const pats = Array.from({ length: 31 }, (_, i) => ({ barTime: i }) as PatternAlert);
    await setPatternAlerts(pats);
    expect(fc.session.peek('patternWatch').map((p: PatternAlert) => p.barTime)).toEqual(pats.slice(0, 30).map((p) => p.barTime));
  });

  it('a failed storage request raises in the caller', async () => {
    fc.local.failOn = () => new Error('quota');
    await expect(getConfig()).rejects.toThrow('quota');
  });
});

describe('seen keys', () => {
  it('concurrent marks lose nothing and the 501st drops the oldest', async () => {
    fc.local.put('seenAlerts', Array.from({ length: 490 }, (_, i) => `old${i}`));
    await Promise.all(Array.from({ length: 11 }, (_, i) => markAlerted(`k${i}`)));
    const seen: string[] = fc.local.peek('seenAlerts');
    expect(seen).toHaveLength(500);
    expect(seen[0]).toBe('old1');
    expect(seen.slice(-11)).toEqual(Array.from({ length: 11 }, (_, i) => `k${i}`));
    expect(await alreadyAlerted('k10')).toBe(true);
    expect(await alreadyAlerted('old0')).toBe(false);
  });

  it('a failed mark does not block the marks after it', async () => {
    let failOnce = true;
    fc.local.failOn = (op) => (op === 'set' && failOnce ? ((failOnce = false), new Error('boom')) : null);
    const a = markAlerted('a');
    const b = markAlerted('b');
    await expect(a).rejects.toThrow('boom');
    await b;
    expect(fc.local.peek('seenAlerts')).toEqual(['b']);
  });

  it('a sweep save writes the seen keys in the same request as, and after, the rows they stand for', async () => {
    await saveLocal({ seen: ['k'], history: [{ id: 'k' } as HistoryEntry], pending: {} });
    expect(fc.local.writes).toHaveLength(1);
    expect(Object.keys(fc.local.writes[0]!)).toEqual(['alertHistory', 'pendingFib', 'seenAlerts']);
  });
});
