import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { MARKETS, MARKET_BY_ID } from '../../../src/data/registry';
import type { TF } from '../../../src/data/timeframes';
import { dispatchAlert, type AlertCallbacks } from '../../../src/core/alerts';
import { DEFAULT_SETTINGS, type HistoryEntry, type LiveSetup, type ScanConfig } from '../../../src/core/records';
import { SAVE_WAIT_MS, doScan, dueCells, laneBusy, runScan, scanRunning, wantedCells } from '../../../src/core/scanner';
import { NEXT_ALARM, scheduleNextTick } from '../../../src/background';
import { FIB_LOOKBACK, Readings } from '../../../src/core/steps';
import type { Candle, PatternHit } from '../../../src/engine/types';
import { yahooChart } from '../../fixtures/payloads';
import { D1, H1, H4, M15, MON, bars, fibSetup, ledgerRow, liveCard, patternRow, plainSetup, startKit, type Kit } from './sweep-kit';
import { until } from '../../support/until';

const eng = vi.hoisted(() => ({ fib: vi.fn(), bo: vi.fn(), pat: vi.fn(), lvl: vi.fn() }));
vi.mock('../../../src/engine/humanfib', async (orig) => ({ ...(await orig<object>()), scanHumanFib: eng.fib }));
vi.mock('../../../src/engine/breakout', async (orig) => ({ ...(await orig<object>()), scanBreakout: eng.bo }));
vi.mock('../../../src/engine/engulf', async (orig) => ({ ...(await orig<object>()), detectPattern: eng.pat }));
vi.mock('../../../src/engine/levelwatch', async (orig) => ({ ...(await orig<object>()), detectLevelRejection: eng.lvl }));

const cfg = (over: Partial<ScanConfig> = {}): ScanConfig => ({
  markets: ['BTC'], tfs: ['15m'], fibOn: true, breakoutOn: false, breakoutMarkets: [], engulfOn: false,
  engulfMarkets: [], watchedFibs: [], ...over,
});

let k: Kit;
let cb: { notify: ReturnType<typeof vi.fn>; sound: ReturnType<typeof vi.fn> };
let readings: Readings;

function setup(config: ScanConfig, settings: Record<string, unknown> = {}) {
  k.fc.local.put('config', config);
  k.fc.local.put('settings', { fibDirection: 'any', soundMode: 'ding', ...settings });
}
const board = (): LiveSetup[] => k.fc.session.peek('liveSetups') ?? [];
const ledger = (): HistoryEntry[] => k.fc.local.peek('alertHistory') ?? [];
const pending = () => k.fc.local.peek('pendingFib') ?? {};
const status = () => k.fc.session.peek('scanStatus');
const at = (ms: number) => { k.clock.t = MON + ms; };
const scan = (force = false) => doScan(force, cb as AlertCallbacks, readings);

beforeEach(async () => {
  k = await startKit();
  cb = { notify: vi.fn(), sound: vi.fn() };
  for (const f of Object.values(eng)) f.mockReset().mockReturnValue(null);
  readings = k.readings;
});
afterEach(() => k.close());

describe('the Fibonacci road', () => {
  const t10 = MON + 10 * H1;

  it('looks back over the bars its timeframe gives, the engine\'s default where none is set', async () => {
    expect(FIB_LOOKBACK['1h']).toBe(48);
    expect(FIB_LOOKBACK['1w']).toBeUndefined();
    setup(cfg({ tfs: ['1h', '1w'] }));
    k.series.set('BTCUSDT|1h', bars(MON - H1, H1, 100));
    k.series.set('BTCUSDT|1w', bars(MON - 7 * D1, 7 * D1, 100));
    at(5000);
    await scan();
    expect(eng.fib.mock.calls.map((c) => c[1].lookbackBars).sort()).toEqual([48, 96]);
  });

  it('alerts a signal once, keeps it pending, then ledgers and alerts its trigger', async () => {
    setup(cfg());
    const base = bars(t10, M15, 100);
    k.series.set('BTCUSDT|15m', base);
    eng.fib.mockReturnValue(fibSetup({ barTime: t10 }));

    at(10 * H1 + M15 + 5000);
    await scan();
    const key = 'fib|BTC|15m||BUY|' + t10;
    expect(eng.fib.mock.calls[0]![1]).toMatchObject({ lookbackBars: 96, minScore: 65, adxMin: 0, minRr: 1.2 });
    expect(eng.fib.mock.calls[0]![1].sideLock).toBeUndefined();
    expect(board()).toHaveLength(1);
    expect(board()[0]).toMatchObject({ marketId: 'BTC', label: MARKET_BY_ID.BTC!.label, tf: '15m', fresh: true, foundAt: k.clock.t, barTime: t10 });
    expect(cb.notify).toHaveBeenCalledTimes(1);
    expect(cb.notify).toHaveBeenCalledWith(
      'Kestrova — BUY BTC · 15m · Fib 50% · score 72',
      'Entry 101.00 · SL 94.00 · TP1 110.00 · TP2 118.00 · R:R 2.40\nhammer at 50%',
      true,
    );
    expect(cb.sound).toHaveBeenCalledTimes(1);
    expect(pending()['BTC|15m']).toMatchObject({ barTime: t10, trigger: 101 });
    expect(ledger()).toEqual([]);
    expect(k.fc.local.peek('seenAlerts')).toEqual([key]);
    expect(k.fc.session.peek('lastBarByCell')).toEqual({ 'BTC|15m': t10 + M15 });

    // Next bar neither triggers nor cancels: the card stays, nothing is alerted again.
    const b1: Candle = { time: t10 + M15, open: 98, high: 100, low: 96, close: 97, volume: 1 };
    k.series.set('BTCUSDT|15m', [...base, b1]);
    at(10 * H1 + 2 * M15 + 5000);
    await scan();
    expect(cb.notify).toHaveBeenCalledTimes(1);
    expect(board()[0]).toMatchObject({ barTime: t10, foundAt: k.clock.t });
    expect(pending()['BTC|15m'].barTime).toBe(t10);

    // The bar after trades through the trigger.
    eng.fib.mockReturnValue(null);
    const b2: Candle = { time: t10 + 2 * M15, open: 99, high: 102, low: 98, close: 101, volume: 1 };
    k.series.set('BTCUSDT|15m', [...base, b1, b2]);
    at(10 * H1 + 3 * M15 + 5000);
    await scan();
    expect(pending()['BTC|15m']).toBeUndefined();
    expect(ledger()).toHaveLength(1);
    const row = ledger()[0]!;
    expect(Object.keys(row)).toEqual([
      'id', 'marketId', 'label', 'tf', 'strategy', 'side', 'entry', 'sl', 'tp1', 'rr', 'score', 'barTime',
      'firedAt', 'outcome', 'adx', 'sentiment', 'legLow', 'legHigh', 'tp2', 'confirm', 'trigger', 'aTime', 'bTime',
    ]);
    expect(row).toMatchObject({
      id: `fib|BTC|15m||BUY|${b2.time}|trig`, entry: 101, barTime: b2.time, firedAt: k.clock.t, outcome: 'open',
      trigger: 101, confirm: '▲ entry triggered · hammer at 50%', aTime: 1, bTime: 2, adx: 25.5,
    });
    expect(cb.notify).toHaveBeenCalledTimes(2);
    expect(cb.notify.mock.calls[1]![1]).toContain('▲ entry triggered');
    expect(board()[0]).toMatchObject({ barTime: b2.time, entry: 101 });

    // While its row is open the card stays; once the target is hit the next empty result removes it.
    const b3: Candle = { time: t10 + 3 * M15, open: 101, high: 104, low: 100, close: 103, volume: 1 };
    k.series.set('BTCUSDT|15m', [...base, b1, b2, b3]);
    at(10 * H1 + 4 * M15 + 5000);
    await scan();
    expect(board()).toHaveLength(1);
    const b4: Candle = { time: t10 + 4 * M15, open: 103, high: 111, low: 102, close: 110, volume: 1 };
    k.series.set('BTCUSDT|15m', [...base, b1, b2, b3, b4]);
    at(10 * H1 + 5 * M15 + 5000);
    await scan();
    expect(ledger()[0]).toMatchObject({ outcome: 'tp1', resolvedAt: k.clock.t });
    expect(board()).toEqual([]);
  });

  it("attaches the futures crowding text at a setup's first sighting only, on Binance crypto", async () => {
    setup(cfg({ markets: ['BTC', 'XAUUSD'] }));
    k.paths.set('/fapi/v1/premiumIndex', { lastFundingRate: '0.0001' });
    k.paths.set('/futures/data/globalLongShortAccountRatio', [{ longShortRatio: '1.5' }]);
    k.series.set('BTCUSDT|15m', bars(t10, M15, 60));
    k.series.set('XAUTUSDT|15m', bars(t10, M15, 60));
    eng.fib.mockReturnValue(fibSetup({ barTime: t10 }));
    at(10 * H1 + M15 + 5000);
    await scan();
    const derivs = () => Object.fromEntries(board().map((c) => [c.marketId, c.derivs]));
    expect(derivs()).toEqual({ BTC: 'funding +0.010% · L/S 1.50', XAUUSD: undefined });
    const asked = k.server.requests.filter((r) => r.path === '/fapi/v1/premiumIndex');
    expect(asked.map((r) => new URLSearchParams(r.query).get('symbol'))).toEqual(['BTCUSDT']);
    // Recorded again from its pending row: no alert, and no crowding text.
    await scan(true);
    expect(derivs()).toEqual({ BTC: undefined, XAUUSD: undefined });
    expect(cb.notify).toHaveBeenCalledTimes(2);
  });

  const S = t10;
  const c = (i: number, high: number, close: number): Candle =>
    ({ time: S + i * M15, open: 97, high, low: Math.min(96, close), close, volume: 1 });
  it.each<[string, Record<string, unknown>, Candle[], 'trigger' | 'drop' | 'stay', number?]>([
    ['triggers on the second bar', {}, [c(1, 99, 97), c(2, 101, 94)], 'trigger', 2],
    ['a close below the extreme cancels', {}, [c(1, 99, 94)], 'drop'],
    ['expires after three quiet bars', {}, [c(1, 99, 97), c(2, 99, 97), c(3, 99, 97)], 'drop'],
    ['stays after two quiet bars', {}, [c(1, 99, 97), c(2, 99, 97)], 'stay'],
    ['a ratio that is not a signal ratio is dropped first', { levelRatio: 0.786 }, [c(1, 101, 100)], 'drop'],
  ])('pending walk: %s', async (_n, over, later, want, trigBar) => {
    setup(cfg());
    k.fc.local.put('pendingFib', { 'BTC|15m': fibSetup({ barTime: S, trigger: 100, signalExtreme: 95, expiryBars: 3, ...over }) });
    const all = [...bars(S, M15, 40), ...later];
    k.series.set('BTCUSDT|15m', all);
    k.clock.t = all.at(-1)!.time + M15 + 5000;
    await scan();
    const p = pending()['BTC|15m'];
    if (want === 'trigger') {
      expect(p).toBeUndefined();
      expect(ledger()).toHaveLength(1);
      expect(ledger()[0]).toMatchObject({ entry: 100, barTime: S + trigBar! * M15 });
    } else {
      expect(ledger()).toEqual([]);
      expect(board()).toEqual(want === 'stay' ? [expect.objectContaining({ barTime: S })] : []);
      if (want === 'drop') expect(p).toBeUndefined();
      else expect(p.barTime).toBe(S);
    }
  });

  it('after the clock is set back a year, a pending row and an open ledger row of a bar ahead of it are expired', async () => {
    const year = 365 * D1;
    setup(cfg());
    k.fc.local.put('pendingFib', { 'BTC|15m': fibSetup({ barTime: S + year }) });
    k.fc.local.put('alertHistory', [ledgerRow({ marketId: 'BTC', tf: '15m', barTime: S + year, firedAt: S + year })]);
    k.series.set('BTCUSDT|15m', bars(S, M15, 40));
    eng.fib.mockReturnValue(fibSetup({ barTime: S }));
    k.clock.t = S + M15 + 5000;
    await scan();
    expect(pending()['BTC|15m'].barTime).toBe(S);
    expect(ledger()).toEqual([expect.objectContaining({ outcome: 'expired', resolvedAt: S + M15 + 5000 })]);
    expect(board()).toEqual([expect.objectContaining({ barTime: S })]);
  });

  it.each<[string, number, 'sl' | 'open', boolean]>([
    // name, bars between the trigger and the newest candle, outcome, alerted and fresh
    ['20 bars back, stopped since: ledgered, settled at once, not alerted', 20, 'sl', false],
    ['20 bars back, still open: ledgered, not alerted', 20, 'open', false],
    ['on the newest bar: alerted and left open', 0, 'open', true],
    ['on the bar before the newest, stop and target untouched: alerted once', 1, 'open', true],
    ['on the bar before the newest, stopped on the newest: settled, not alerted', 1, 'sl', false],
  ])('a trigger found %s', async (_n, back, outcome, alerted) => {
    setup(cfg());
    k.fc.local.put('pendingFib', { 'BTC|15m': fibSetup({ barTime: S, trigger: 100, signalExtreme: 95, sl: 94, tp1: 110 }) });
    const trig = c(1, 101, 100);
    // Quiet bars after the trigger; for a stopped trade the fifth of them (the only one, with one)
    // runs through the stop.
    const stopAt = outcome === 'sl' ? Math.min(4, back - 1) : -1;
    const after = Array.from({ length: back }, (_, i) => ({ ...c(2 + i, 100.5, 100), low: i === stopAt ? 93 : 99.5 }));
    const all = [...bars(S, M15, 40), trig, ...after];
    k.series.set('BTCUSDT|15m', all);
    k.clock.t = all.at(-1)!.time + M15 + 5000;
    await scan();
    expect(ledger()).toEqual([expect.objectContaining({
      id: `fib|BTC|15m||BUY|${trig.time}|trig`, barTime: trig.time, entry: 100, firedAt: k.clock.t, outcome,
      ...(outcome === 'sl' ? { resolvedAt: k.clock.t } : {}),
    })]);
    expect(board()).toEqual([expect.objectContaining({ barTime: trig.time, fresh: alerted })]);
    expect(cb.notify).toHaveBeenCalledTimes(alerted ? 1 : 0);
    expect(cb.sound).toHaveBeenCalledTimes(alerted ? 1 : 0);
    expect(k.fc.local.peek('seenAlerts')).toEqual([`fib|BTC|15m||BUY|${trig.time}|trig`]);
    // Nothing is news at the next scan of the same bars.
    await scan(true);
    expect(cb.notify).toHaveBeenCalledTimes(alerted ? 1 : 0);
  });

  describe('a new signal on the bar that triggered an open trade', () => {
    const signal = fibSetup({ barTime: S + M15, entry: 104, trigger: 104, signalExtreme: 99, sl: 98, tp1: 112, confirm: 'doji at 50%' });
    const trade = (id: string) => ledgerRow({
      id, marketId: 'BTC', tf: '15m', barTime: S + M15, firedAt: S + 2 * M15, entry: 100, sl: 94, tp1: 110,
      confirm: '▲ entry triggered · hammer at 50%',
    });
    const tradeCard = liveCard({ barTime: S + M15, entry: 100, sl: 94, tp1: 110, confirm: '▲ entry triggered · hammer at 50%' });
    const scanTo = async (later: Candle[]) => {
      const all = [...bars(S, M15, 40), ...later];
      k.series.set('BTCUSDT|15m', all);
      k.clock.t = all.at(-1)!.time + M15 + 5000;
      await scan();
    };

    it('is notified apart from the trade; the board shows the trade, also once the signal cancels', async () => {
      setup(cfg());
      k.fc.local.put('pendingFib', { 'BTC|15m': fibSetup({ barTime: S, trigger: 100, signalExtreme: 95, sl: 94, tp1: 110 }) });
      eng.fib.mockReturnValueOnce(signal);
      await scanTo([c(1, 101, 100)]);
      expect(cb.notify).toHaveBeenCalledTimes(1);
      expect(pending()['BTC|15m']).toMatchObject({ barTime: S + M15, trigger: 104 });

      await scanTo([c(1, 101, 100), c(2, 100.5, 100)]);
      expect(cb.notify).toHaveBeenCalledTimes(2);
      expect(cb.notify.mock.calls[1]![1]).toMatch(/^Entry 104\.00 .*\ndoji at 50%$/);
      expect(board()).toEqual([expect.objectContaining({ barTime: S + M15, entry: 100 })]);

      // The signal cancels on a close below its extreme; the trade, stopped only at 94, is open.
      await scanTo([c(1, 101, 100), c(2, 100.5, 100), c(3, 100, 98)]);
      expect(pending()['BTC|15m']).toBeUndefined();
      expect(ledger().map((r) => [r.id, r.outcome])).toEqual([[`fib|BTC|15m||BUY|${S + M15}|trig`, 'open']]);
      expect(board()).toEqual([expect.objectContaining({ barTime: S + M15, entry: 100 })]);
      expect(cb.notify).toHaveBeenCalledTimes(2);
      expect(k.fc.local.peek('seenAlerts')).toEqual([`fib|BTC|15m||BUY|${S + M15}|trig`, `fib|BTC|15m||BUY|${S + M15}`]);
    });

    it('keys stored before are read as they are: a trade ledgered under the setup key is not alerted again', async () => {
      setup(cfg());
      const old = `fib|BTC|15m||BUY|${S + M15}`;
      k.fc.local.put('alertHistory', [trade(old)]);
      k.fc.local.put('seenAlerts', [old]);
      k.fc.session.put('liveSetups', [tradeCard]);
      // The same trigger met again (its pending row kept), and the signal on its bar.
      k.fc.local.put('pendingFib', { 'BTC|15m': fibSetup({ barTime: S, trigger: 100, signalExtreme: 95, sl: 94, tp1: 110 }) });
      eng.fib.mockReturnValueOnce(signal);
      await scanTo([c(1, 101, 100)]);
      await scanTo([c(1, 101, 100), c(2, 100.5, 100)]);
      await scanTo([c(1, 101, 100), c(2, 100.5, 100), c(3, 100, 98)]);
      expect(cb.notify).not.toHaveBeenCalled();
      expect(ledger().map((r) => r.id)).toEqual([old]);
      expect(board()).toEqual([expect.objectContaining({ barTime: S + M15, entry: 100 })]);
    });
  });

  it('a trigger whose signal bar is older than the fetched series is dropped as expired', async () => {
    setup(cfg());
    // Back after a weekend: the series no longer reaches the signal bar.
    k.fc.local.put('pendingFib', { 'BTC|15m': fibSetup({ barTime: S - 400 * M15, trigger: 100 }) });
    const later = bars(S, M15, 300, () => 100.5);
    k.series.set('BTCUSDT|15m', later);
    at(10 * H1 + M15 + 5000);
    await scan();
    expect(pending()['BTC|15m']).toBeUndefined();
    expect(ledger()).toEqual([]);
    expect(cb.notify).not.toHaveBeenCalled();
  });

  it('a newer signal replaces the pending row; the same or an older bar does not', async () => {
    setup(cfg());
    k.fc.local.put('pendingFib', { 'BTC|15m': fibSetup({ barTime: S - M15, trigger: 200, signalExtreme: 1 }) });
    k.series.set('BTCUSDT|15m', bars(S, M15, 40));
    k.clock.t = S + M15 + 5000;
    eng.fib.mockReturnValue(fibSetup({ barTime: S - 2 * M15, score: 99 }));
    await scan(true);
    expect(pending()['BTC|15m']).toMatchObject({ barTime: S - M15, score: 72 });
    eng.fib.mockReturnValue(fibSetup({ barTime: S, score: 88 }));
    await scan(true);
    expect(pending()['BTC|15m']).toMatchObject({ barTime: S, score: 88 });
  });
});

describe('composing an alert', () => {
  const card = { ...fibSetup(), marketId: 'BTC', label: 'Bitcoin', tf: '15m', foundAt: 0, fresh: true } as LiveSetup;
  it.each<[boolean, string, boolean | null]>([
    // notifications on, sound mode, silent flag of the notification (null: none shown)
    [true, 'system', false],
    [true, 'ding', true],
    [false, 'ding', null],
    [false, 'system', null],
  ])('notifications %s, sound %s: the sound is asked for either way', (on, soundMode, silent) => {
    const settings = { ...DEFAULT_SETTINGS, chromeNotifications: on, soundMode } as typeof DEFAULT_SETTINGS;
    dispatchAlert(card, settings, cb as AlertCallbacks);
    expect(cb.notify.mock.calls.map((c) => c[2])).toEqual(silent === null ? [] : [silent]);
    expect(cb.sound).toHaveBeenCalledWith(settings);
  });
});

describe('freshness and failures', () => {
  const t10 = MON + 10 * H1;

  it.each<[string, number, boolean]>([
    ['the bar that closed last', t10, true],
    ['one bar behind', t10 - M15, false],
  ])('newest candle %s', async (_n, newest, fresh) => {
    setup(cfg());
    k.series.set('BTCUSDT|15m', bars(newest, M15, 60));
    eng.fib.mockReturnValue(fibSetup({ barTime: newest }));
    at(10 * H1 + M15 + 5000);
    await scan();
    expect(board()[0]!.fresh).toBe(fresh);
    expect(cb.notify).toHaveBeenCalledTimes(fresh ? 1 : 0);
    expect(k.fc.local.peek('seenAlerts')).toHaveLength(1);
  });

  it('a failed fetch is recorded and keeps its cell due; an empty series still marks the bar', async () => {
    setup(cfg({ markets: ['BTC', 'ETH', 'SOL'] }));
    k.series.set('BTCUSDT|15m', bars(t10, M15, 60));
    k.fail.set('ETHUSDT|15m', 500);
    at(10 * H1 + M15 + 5000);
    await scan();
    const port = new URL(k.server.origin).port;
    expect(status()).toEqual({ lastTick: k.clock.t, lastErrors: [`ETH 15m: HTTP 500 from 127.0.0.1:${port}`], cellsScanned: 3 });
    expect(k.fc.session.peek('lastBarByCell')).toEqual({ 'BTC|15m': t10 + M15, 'SOL|15m': t10 + M15 });
  });

  it('cuts an error text to 200 characters and goes on with the next cell', async () => {
    setup(cfg({ markets: ['BTC', 'ETH'] }));
    k.series.set('BTCUSDT|15m', bars(t10, M15, 60));
    k.series.set('ETHUSDT|15m', bars(t10, M15, 60));
    eng.fib.mockImplementationOnce(() => { throw new Error('x'.repeat(300)); });
    at(10 * H1 + M15 + 5000);
    await scan();
    const [err] = status().lastErrors;
    expect(err).toHaveLength(200);
    expect(err.startsWith('BTC 15m: xxx')).toBe(true);
    expect(eng.fib).toHaveBeenCalledTimes(2);
  });
});

describe('daily bias and trend filters', () => {
  const t10 = MON + 10 * H1;
  const day = (open: number, close: number): Candle[] =>
    [...bars(MON - 2 * D1, D1, 20), { time: MON - D1, open, high: Math.max(open, close) + 1, low: Math.min(open, close) - 1, close, volume: 1 }];

  it.each<[string, number, number, string | undefined, string]>([
    ['a green day locks BUY', 100, 105, 'BUY', 'hammer at 50% · day-bias ↑'],
    ['a red day locks SELL', 105, 100, 'SELL', 'hammer at 50% · day-bias ↓'],
    ['a doji day gives no bias', 100, 100, undefined, 'hammer at 50%'],
  ])('%s, fetched once a day', async (_n, open, close, lock, confirm) => {
    setup(cfg({ tfs: ['15m', '1h'] }), { fibDirection: 'bias' });
    k.series.set('BTCUSDT|1d', day(open, close));
    k.series.set('BTCUSDT|15m', bars(t10, M15, 60));
    k.series.set('BTCUSDT|1h', bars(t10 - H1, H1, 60));
    eng.fib.mockReturnValue(fibSetup({ barTime: t10 }));
    at(10 * H1 + M15 + 5000);
    await scan();
    expect(eng.fib.mock.calls.map((call) => call[1].sideLock)).toEqual([lock, lock]);
    expect(pending()['BTC|15m'].confirm).toBe(confirm);
    expect(k.klineRequests().filter((r) => r === 'BTCUSDT|1d')).toHaveLength(1);
  });

  const rising = (i: number) => 100 + i;
  const falling = (i: number) => 400 - i;
  const flat = () => 100;
  type Fn = (i: number) => number;

  it.each<[string, Record<string, unknown>, 'BUY' | 'SELL', Fn, number, Fn | null, boolean, boolean]>([
    // name, settings, side, own closes, own bars, daily closes, kept, trend fetched
    ['filter off: no trend fetched, kept', { boTrendFilter: false }, 'BUY', flat, 100, falling, true, false],
    ['BUY against a strong daily downtrend is dropped', {}, 'BUY', flat, 100, falling, false, true],
    ['BUY with a daily uptrend is kept', {}, 'BUY', flat, 100, rising, true, true],
    ['SELL against a strong daily uptrend is dropped', {}, 'SELL', flat, 100, rising, false, true],
    ['a failed daily fetch vetoes nothing', {}, 'BUY', flat, 100, null, true, true],
    ['BUY in its own downtrend is dropped before the daily trend is asked', {}, 'BUY', falling, 250, rising, false, false],
    ['SELL in its own uptrend is dropped', {}, 'SELL', rising, 250, falling, false, false],
    ['SELL in its own downtrend goes on to the daily test', {}, 'SELL', falling, 250, falling, true, true],
  ])('%s', async (_n, over, side, own, ownBars, daily, kept, asked) => {
    setup(cfg({ fibOn: false, breakoutOn: true, breakoutMarkets: ['BTC'], tfs: ['4h'] }), { boTrendFilter: true, ...over });
    const t8 = MON + 8 * H1;
    k.series.set('BTCUSDT|4h', bars(t8 - H4, H4, ownBars, own));
    if (daily) k.series.set('BTCUSDT|1d', bars(MON - D1, D1, 260, daily));
    else k.fail.set('BTCUSDT|1d', 502);
    eng.bo.mockReturnValue(plainSetup('breakout', { side, barTime: t8 - H4 }));
    at(8 * H1 + 60_000);
    await scan();
    expect(eng.bo.mock.calls[0]![1]).toMatchObject({ minScore: 65, minTouches: 2, minRr: 1.2 });
    expect(board().map((b) => b.strategy)).toEqual(kept ? ['breakout'] : []);
    expect(ledger()).toHaveLength(kept ? 1 : 0);
    expect(k.klineRequests().includes('BTCUSDT|1d')).toBe(asked);
    if (kept) expect(cb.notify.mock.calls[0]![0]).toContain('· Range Breakout ·');
  });

  it('reads the daily trend again when its reading is stamped ahead of the clock (a clock set back)', async () => {
    setup(cfg({ fibOn: false, breakoutOn: true, breakoutMarkets: ['BTC'], tfs: ['4h'] }), { boTrendFilter: true });
    const t8 = MON + 8 * H1;
    k.series.set('BTCUSDT|4h', bars(t8 - H4, H4, 100));
    eng.bo.mockReturnValue(plainSetup('breakout', { barTime: t8 - H4 }));
    // Read while the clock ran a year ahead: a strong downtrend, which would drop the BUY.
    k.series.set('BTCUSDT|1d', bars(MON - D1, D1, 260, falling));
    at(8 * H1 + 60_000 + 365 * D1);
    expect(await readings.htfTrend(MARKET_BY_ID.BTC!, '4h')).toEqual({ dir: 'down', strong: true });
    k.series.set('BTCUSDT|1d', bars(MON - D1, D1, 260, rising));
    at(8 * H1 + 60_000);
    await scan();
    expect(k.klineRequests().filter((r) => r === 'BTCUSDT|1d')).toHaveLength(2);
    expect(board().map((b) => b.strategy)).toEqual(['breakout']);
  });

  it('reads the daily trend at most once per 5 minutes', async () => {
    setup(cfg({ fibOn: false, breakoutOn: true, breakoutMarkets: ['BTC'], tfs: ['4h'] }), { boTrendFilter: true });
    const t8 = MON + 8 * H1;
    k.series.set('BTCUSDT|4h', bars(t8 - H4, H4, 100));
    k.series.set('BTCUSDT|1d', bars(MON - D1, D1, 260, rising));
    eng.bo.mockReturnValue(plainSetup('breakout', { barTime: t8 - H4 }));
    at(8 * H1 + 60_000);
    await scan(true);
    at(8 * H1 + 60_000 + 299_999);
    await scan(true);
    expect(k.klineRequests().filter((r) => r === 'BTCUSDT|1d')).toHaveLength(1);
    at(8 * H1 + 60_000 + 300_000);
    await scan(true);
    expect(k.klineRequests().filter((r) => r === 'BTCUSDT|1d')).toHaveLength(2);
  });
});

describe('one request per payload in a sweep', () => {
  it('each market\'s daily bias and its daily cell share one request, however many cells come between', async () => {
    const ids = ['BTC', 'ETH', 'BCH', 'ETC', 'FIL', 'APT', 'SUI', 'SEI'];
    setup(cfg({ markets: ids, tfs: ['15m', '1d'] }), { fibDirection: 'bias' });
    for (const id of ids) k.series.set(`${MARKET_BY_ID[id]!.venueSymbol}|1d`, bars(MON - D1, D1, 30));
    at(10 * H1 + M15 + 5000);
    await scan();
    const asked = k.klineRequests();
    expect(asked.filter((r) => r.endsWith('|1d'))).toHaveLength(ids.length);
    expect(new Set(asked).size).toBe(asked.length);
    expect(status()).toMatchObject({ cellsScanned: 2 * ids.length, lastErrors: [] });
  });

  const held = (key: string) => async (k2: string) => {
    if (k2 === key) await new Promise((r) => setTimeout(r, 150));
  };
  it.each<[string, Partial<ScanConfig>, Record<string, unknown>, string | null]>([
    // name, watchlist, settings, request held back
    ['the daily cell before its own bias', { tfs: ['1d'] }, { fibDirection: 'bias' }, null],
    ['the bias of a 15m cell before the daily cell', { tfs: ['15m', '1d'] }, { fibDirection: 'bias' }, null],
    ['a pattern-only daily cell before the weekly cell\'s bias',
      { tfs: ['1d', '1w'], engulfOn: true, engulfMarkets: ['BTC'] }, { fibDirection: 'bias', fibMinTf: '1w' }, null],
    ['the 4h trend filter and bias before the daily cell',
      { tfs: ['4h', '1d'], breakoutOn: true, breakoutMarkets: ['BTC'] }, { fibDirection: 'bias', boTrendFilter: true }, null],
    ['the daily cell before a slow 4h cell\'s bias and trend filter',
      { tfs: ['4h', '1d'], breakoutOn: true, breakoutMarkets: ['BTC'] }, { fibDirection: 'bias', boTrendFilter: true }, 'BTCUSDT|4h'],
    ['the weekly cell before a slow daily cell\'s trend filter',
      { tfs: ['1d', '1w'], fibOn: false, breakoutOn: true, breakoutMarkets: ['BTC'] }, { boTrendFilter: true }, 'BTCUSDT|1d'],
  ])('%s: each payload asked for once', async (_n, over, settings, slow) => {
    setup(cfg(over), settings);
    k.series.set('BTCUSDT|4h', bars(MON + 8 * H1, H4, 100));
    k.series.set('BTCUSDT|1d', bars(MON - D1, D1, 260, (i) => 100 + i));
    k.series.set('BTCUSDT|1w', bars(MON - 7 * D1, 7 * D1, 260, (i) => 100 + i));
    eng.bo.mockReturnValue(plainSetup('breakout', { barTime: MON }));
    if (slow) k.onKline = held(slow);
    at(10 * H1 + M15 + 5000);
    await scan();
    const asked = k.klineRequests();
    expect(asked.length).toBeGreaterThan(0);
    expect(asked.filter((r, i) => asked.indexOf(r) !== i)).toEqual([]);
    expect(status()).toMatchObject({ lastErrors: [] });
    // the payload the filters ask for is the cell's own, not one fetched for them alone
    expect(asked).toContain(over.tfs!.includes('1w') && !settings.fibDirection ? 'BTCUSDT|1w' : 'BTCUSDT|1d');
  });

  it('a Yahoo market\'s 1h and 4h cells share its hourly bars', async () => {
    setup(cfg({ markets: ['SPY'], tfs: ['1h', '4h'] }));
    k.paths.set('/v8/finance/chart/SPY', yahooChart(bars(MON + 11 * H1, H1, 400), { noSession: true }));
    at(12 * H1 + 60_000);
    await scan();
    expect(k.server.requests.filter((r) => r.path === '/v8/finance/chart/SPY')).toHaveLength(1);
    expect(status()).toMatchObject({ cellsScanned: 2, lastErrors: [] });
    expect(Object.keys(k.fc.session.peek('lastBarByCell'))).toEqual(['SPY|1h', 'SPY|4h']);
  });
});

describe('Yahoo\'s cells in a queue of their own', () => {
  it('start with the sweep, ahead of the other venues\' shorter timeframes, in timeframe order, three loops left to the others', async () => {
    const crypto = ['BTC', 'ETH', 'BCH', 'ETC', 'FIL', 'APT', 'SUI', 'SEI'];
    const yahoo = ['SPY', 'QQQ', 'IWM'];
    setup(cfg({ markets: [...crypto, ...yahoo], tfs: ['1m', '1h', '1d'] }), { fibMinTf: '1m' });
    for (const id of yahoo) {
      k.paths.set(`/v8/finance/chart/${encodeURIComponent(MARKET_BY_ID[id]!.venueSymbol)}`,
        yahooChart(bars(MON + 11 * H1, H1, 400), { noSession: true }));
    }
    const order: string[] = [];
    let crypto1m = 0;
    k.onKline = async (key) => {
      order.push(key);
      if (key.endsWith('|1m')) crypto1m++;
      await new Promise((r) => setTimeout(r, 20));
    };
    at(12 * H1 + 60_000);
    await scan();
    const asked = k.server.requests.map((r) => (r.path.startsWith('/v8/') ? `Y ${r.query.split('&')[0]}` : 'other'));
    const yahooAsked = asked.filter((a) => a.startsWith('Y'));
    // The first Yahoo request went out with the first loops, not after the 1m cells.
    expect(asked.indexOf(yahooAsked[0]!)).toBeLessThan(6);
    // Timeframe order within the queue, up to the two requests in flight at once.
    expect(yahooAsked).toHaveLength(2 * yahoo.length);
    expect(yahooAsked.slice(0, 2)).toEqual(['Y interval=60m', 'Y interval=60m']);
    expect(yahooAsked.slice(-2)).toEqual(['Y interval=1d', 'Y interval=1d']);
    // Three loops stayed on the other venues while Yahoo cells remained.
    expect(k.load.max).toBeGreaterThanOrEqual(3);
    // The 1m cells are taken first; a loop that took one may reach the server just after another
    // loop's next cell, so arrival order may swap neighbours across the loops, no more.
    const firstLater = order.findIndex((key) => !key.endsWith('|1m'));
    expect(firstLater, order.join(' ')).toBeGreaterThanOrEqual(crypto.length - (k.load.max - 1));
    const last1m = order.map((key) => key.endsWith('|1m')).lastIndexOf(true);
    expect(last1m, order.join(' ')).toBeLessThan(order.findIndex((key) => key.endsWith('|1d')));
    expect(crypto1m).toBe(crypto.length);
    expect(status()).toMatchObject({ cellsScanned: 3 * crypto.length + 2 * yahoo.length, lastErrors: [] });
  });
});

describe('pattern watch', () => {
  const t9 = MON + 9 * H1;
  const hit = (over: Partial<PatternHit> = {}): PatternHit =>
    ({ pattern: 'bullish engulfing', side: 'bullish', sizeAtr: 1.26, withTrend: true, barTime: t9, ...over });

  it('lists a pattern once per bar and notifies it without sound', async () => {
    setup(cfg({ fibOn: false, engulfOn: true, engulfMarkets: ['BTC'], tfs: ['1h'] }), { patternNotify: true });
    k.series.set('BTCUSDT|1h', bars(t9, H1, 60));
    eng.pat.mockReturnValue(hit());
    at(10 * H1 + 5000);
    await scan();
    expect(eng.pat.mock.calls[0]![1]).toMatchObject({ engulf: true, hammer: true, doji: true, withTrendOnly: true });
    expect(k.fc.session.peek('patternWatch')).toEqual([{
      marketId: 'BTC', label: MARKET_BY_ID.BTC!.label, tf: '1h', pattern: 'bullish engulfing', side: 'bullish',
      sizeAtr: 1.26, withTrend: true, barTime: t9, foundAt: k.clock.t,
    }]);
    expect(cb.notify).toHaveBeenCalledWith(
      'Kestrova 🕯 pattern — BTC 1h',
      'bullish engulfing (1.3×ATR) · with trend\nPattern watch — informational, not a trade signal.',
      true,
    );
    expect(cb.sound).not.toHaveBeenCalled();
    expect(k.fc.local.peek('seenAlerts')).toEqual([`engulf|BTC|1h|bullish engulfing|${t9}`]);
    await scan(true);
    expect(k.fc.session.peek('patternWatch')).toHaveLength(1);
    expect(cb.notify).toHaveBeenCalledTimes(1);
  });

  it.each<[string, number, Record<string, unknown>]>([
    ['on stale data', 9 * H1 - H1, { patternNotify: true }],
    ['with desktop notifications off', 9 * H1, { patternNotify: true, chromeNotifications: false }],
    ['with pattern notifications off', 9 * H1, {}],
  ])('is listed but not notified %s', async (_n, newest, settings) => {
    setup(cfg({ fibOn: false, engulfOn: true, engulfMarkets: ['BTC'], tfs: ['1h'] }), settings);
    k.series.set('BTCUSDT|1h', bars(MON + newest, H1, 60));
    eng.pat.mockReturnValue(hit({ barTime: MON + newest, withTrend: null }));
    at(10 * H1 + 5000);
    await scan();
    expect(k.fc.session.peek('patternWatch')).toHaveLength(1);
    expect(cb.notify).not.toHaveBeenCalled();
  });

  it('the 31st row pushes the oldest off', async () => {
    setup(cfg({ fibOn: false, engulfOn: true, engulfMarkets: ['BTC'], tfs: ['1h'] }));
    k.fc.session.put('patternWatch', Array.from({ length: 30 }, (_, i) => patternRow({ ...hit({ barTime: i }), marketId: 'ETH' })));
    k.series.set('BTCUSDT|1h', bars(t9, H1, 60));
    eng.pat.mockReturnValue(hit());
    at(10 * H1 + 5000);
    await scan();
    const list = k.fc.session.peek('patternWatch');
    expect(list).toHaveLength(30);
    expect(list[0].marketId).toBe('BTC');
    expect(list[29].barTime).toBe(28);
  });
});

describe('pinned swings', () => {
  it('gives each swing its own card and ledger row; a removed swing loses its card', async () => {
    const w1 = { id: 'w1', marketId: 'BTC', high: 120, low: 80 };
    const w2 = { id: 'w2', marketId: 'BTC', high: 150, low: 90 };
    setup(cfg({ fibOn: false, tfs: ['1h'], watchedFibs: [w1, w2] }));
    const t9 = MON + 9 * H1;
    k.series.set('BTCUSDT|1h', bars(t9, H1, 60));
    eng.lvl.mockImplementation((_c: Candle[], wf: { id: string }) => plainSetup('level', { barTime: t9, side: wf.id === 'w1' ? 'BUY' : 'SELL' }));
    at(10 * H1 + 5000);
    await scan();
    expect(eng.lvl.mock.calls[0]![2]).toMatchObject({ minScore: 0, minRr: 0 });
    expect(board().map((b) => b.watchId).sort()).toEqual(['w1', 'w2']);
    expect(ledger().map((r) => r.id)).toEqual([`level|BTC|1h|w1|BUY|${t9}`, `level|BTC|1h|w2|SELL|${t9}`]);
    expect(cb.notify.mock.calls[0]![0]).toBe('Kestrova — BUY BTC · 1h · Fib 50% · score 70');

    k.fc.local.put('config', cfg({ fibOn: false, tfs: ['1h'], watchedFibs: [w2] }));
    await scan(true);
    expect(board().map((b) => b.watchId)).toEqual(['w2']);
    expect(ledger()).toHaveLength(2);
  });

  it("a stopped swing's card goes although another swing's row on the same bar is open", async () => {
    const w1 = { id: 'w1', marketId: 'BTC', high: 120, low: 80 };
    const w2 = { id: 'w2', marketId: 'BTC', high: 150, low: 90 };
    setup(cfg({ fibOn: false, tfs: ['1h'], watchedFibs: [w1, w2] }));
    const t9 = MON + 9 * H1;
    const base = bars(t9, H1, 60);
    k.series.set('BTCUSDT|1h', base);
    eng.lvl.mockImplementation((_c: Candle[], wf: { id: string }) => plainSetup('level', { barTime: t9, sl: wf.id === 'w1' ? 98 : 90 }));
    at(10 * H1 + 5000);
    await scan();
    expect(board().map((b) => b.watchId).sort()).toEqual(['w1', 'w2']);

    // The next bar stops w1 only; neither swing rejects again.
    eng.lvl.mockReset().mockReturnValue(null);
    k.series.set('BTCUSDT|1h', [...base, { time: t9 + H1, open: 100, high: 101, low: 95, close: 99, volume: 1 }]);
    at(11 * H1 + 5000);
    await scan();
    expect(ledger().map((r) => [r.id.split('|')[3], r.outcome])).toEqual([['w1', 'sl'], ['w2', 'open']]);
    expect(board().map((b) => b.watchId)).toEqual(['w2']);
  });
});

describe('which cells a sweep takes', () => {
  const keys = (c: ScanConfig, now = MON + 10 * H1, pat?: TF, fib?: TF) =>
    wantedCells(c, now, pat, fib).map((s) => `${s.key}:${+s.wantFib}${+s.wantBo}${+s.wantEng}${+s.wantLevel}`);
  const SAT = MON + 5 * D1;

  it.each<[string, ScanConfig, string[], number?]>([
    ['markets in list order, each once, timeframes in watchlist order',
      cfg({ markets: ['ETH', 'BTC'], breakoutOn: true, breakoutMarkets: ['BTC', 'SOL'], tfs: ['4h', '15m'] }),
      ['ETH|4h:1000', 'ETH|15m:1000', 'BTC|4h:1100', 'BTC|15m:1000', 'SOL|4h:0100']],
    ['breakouts alone need 4h or above', cfg({ fibOn: false, breakoutOn: true, breakoutMarkets: ['BTC'], tfs: ['15m', '1h'] }), []],
    ['the Fibonacci floor drops 5m, a pinned swing takes every timeframe',
      cfg({ markets: ['BTC', 'ETH'], tfs: ['5m', '15m'], watchedFibs: [{ id: 'w', marketId: 'ETH', high: 2, low: 1 }] }),
      ['BTC|15m:1000', 'ETH|5m:0001', 'ETH|15m:1001']],
    ['a market below its lowest timeframe and unknown ids are skipped', cfg({ markets: ['SPX500', 'NOPE'], tfs: ['15m', '1h'] }), ['SPX500|1h:1000']],
    ['session markets rest on a UTC Saturday', cfg({ markets: ['SPX500', 'US30F', 'BTC'], tfs: ['1h'] }), ['US30F|1h:1000', 'BTC|1h:1000'], SAT],
    ['switches off leave only pinned swings', cfg({ fibOn: false, engulfMarkets: ['BTC'], watchedFibs: [] }), []],
  ])('%s', (_n, c, want, now) => {
    expect(keys(c, now)).toEqual(want);
  });

  it('the pattern floor defaults to 1m and the Fibonacci floor to 15m', () => {
    const c = cfg({ engulfOn: true, engulfMarkets: ['BTC'], tfs: ['1m', '1h'] });
    expect(keys(c)).toEqual(['BTC|1m:0010', 'BTC|1h:1010']);
    expect(keys(c, undefined, '1h', '1m')).toEqual(['BTC|1m:1000', 'BTC|1h:1010']);
  });

  it('sorts shortest timeframe first and leaves out scanned and not-ready cells unless forced', () => {
    const now = MON + 8 * H1 + 10 * 60_000;
    const wanted = wantedCells(cfg({ markets: ['BTC', 'ETH', 'GER40'], tfs: ['1h', '15m', '4h'] }), now);
    const due = (last: Record<string, number>, force: boolean) => dueCells(wanted, last, now, force).map((c) => c.key);
    expect(due({}, false)).toEqual(['BTC|15m', 'ETH|15m', 'BTC|1h', 'ETH|1h', 'BTC|4h', 'ETH|4h']);
    expect(due({ 'ETH|15m': MON + 8 * H1 }, false)).toEqual(['BTC|15m', 'BTC|1h', 'ETH|1h', 'BTC|4h', 'ETH|4h']);
    // Forced, a scanned cell is taken again, but one inside its data delay still waits.
    const forced = dueCells(wanted, { 'ETH|15m': MON + 8 * H1 }, now, true).map((c) => c.key);
    expect(forced).toContain('ETH|15m');
    expect(forced).not.toContain('GER40|4h');
    expect(dueCells(wanted, {}, MON + 8 * H1 + 35 * 60_000, true).map((c) => c.key)).toContain('GER40|4h');
  });
});

/** A BTC 4h cell that finds a breakout and an ETH 4h cell that lists a hammer, both due now. */
function breakoutAndPatternCells(): number {
  setup(cfg({ fibOn: false, breakoutOn: true, breakoutMarkets: ['BTC'], engulfOn: true, engulfMarkets: ['ETH'], tfs: ['4h'] }));
  const t4 = MON + 4 * H1;
  k.series.set('BTCUSDT|4h', bars(t4, H4, 60));
  k.series.set('ETHUSDT|4h', bars(t4, H4, 60));
  eng.bo.mockReturnValue(plainSetup('breakout', { barTime: t4 }));
  eng.pat.mockReturnValue({ pattern: 'hammer', side: 'bullish', sizeAtr: 1, withTrend: null, barTime: t4 });
  at(8 * H1 + 5000);
  return t4;
}

describe('the sweep driver', () => {
  it('works many cells six at a time, saving at most every 1.5 s and writing all at the end', async () => {
    const ids = MARKETS.filter((m) => m.venue === 'binance').map((m) => m.id);
    setup(cfg({ markets: ids, tfs: ['15m', '1h'] }));
    const start = MON + 10 * H1 + 5000;
    k.clock.t = start;
    k.onKline = async () => {
      k.clock.t += 400;
      await new Promise((r) => setTimeout(r, 5));
    };
    eng.fib.mockImplementation((c: Candle[]) => (c.length ? null : null));
    await scan();
    const n = ids.length * 2;
    expect(k.load.max).toBe(6);
    const saves = k.fc.session.writes.filter((w) => 'scanStatus' in w);
    const ticks = saves.map((w) => (w.scanStatus as { lastTick: number }).lastTick);
    expect(ticks.length).toBeGreaterThan(2);
    expect(ticks.length).toBeLessThan(n / 2);
    for (let i = 1; i < ticks.length - 1; i++) expect(ticks[i]! - ticks[i - 1]!).toBeGreaterThan(1500);
    // Every save writes the scanned bars, after what the scans found.
    expect(k.fc.session.writes.filter((w) => 'lastBarByCell' in w)).toHaveLength(saves.length);
    expect(status()).toEqual({ lastTick: start, lastErrors: [], cellsScanned: n });
    expect(Object.keys(k.fc.session.peek('lastBarByCell'))).toHaveLength(n);
    // The 15-minute cells are all taken before any hourly one.
    const order = k.klineRequests();
    expect(order.slice(0, ids.length - 6).every((r) => r.endsWith('|15m'))).toBe(true);
  });

  it('saves an alerted key right after its cell, without waiting for the next timed save', async () => {
    const mks = MARKETS.filter((m) => m.venue === 'binance').slice(0, 40);
    setup(cfg({ markets: mks.map((m) => m.id) }));
    const t10 = MON + 10 * H1;
    for (const m of mks) k.series.set(`${m.venueSymbol}|15m`, bars(t10, M15, 100));
    at(10 * H1 + M15 + 5000);
    let calls = 0;
    eng.fib.mockImplementation(() => (++calls === 3 ? fibSetup({ barTime: t10 }) : null));
    let stored = -1;
    let startedSinceAlert = 0;
    k.onKline = async () => {
      k.clock.t += 50;
      if (cb.notify.mock.calls.length && stored < 0) {
        if ((k.fc.local.peek('seenAlerts') ?? []).length) stored = startedSinceAlert;
        else startedSinceAlert++;
      }
      await new Promise((r) => setTimeout(r, 2));
    };
    await scan();
    expect(cb.notify).toHaveBeenCalledTimes(1);
    // Only the loops already under way may start a cell before the key is stored.
    expect(stored).toBeGreaterThanOrEqual(0);
    expect(stored).toBeLessThanOrEqual(6);
  });

  it.each<[string, 'held' | 'failed']>([
    ['is held up sends nothing until it ends', 'held'],
    ['fails still sends it', 'failed'],
  ])('an alert waits for the save that stores its key: one that %s', async (_n, how) => {
    setup(cfg({ fibOn: false, breakoutOn: true, breakoutMarkets: ['BTC'], engulfOn: true, engulfMarkets: ['BTC'], tfs: ['4h'] }),
      { patternNotify: true });
    const t4 = MON + 4 * H1;
    k.series.set('BTCUSDT|4h', bars(t4, H4, 60));
    eng.bo.mockReturnValue(plainSetup('breakout', { barTime: t4 }));
    eng.pat.mockReturnValue({ pattern: 'hammer', side: 'bullish', sizeAtr: 1, withTrend: null, barTime: t4 });
    at(8 * H1 + 5000);
    const set = k.fc.local.set.bind(k.fc.local);
    let release: () => void = () => undefined;
    let keyed = 0;
    k.fc.local.set = async (items) => {
      if ('seenAlerts' in items && keyed++ === 0) {
        if (how === 'failed') throw new Error('disk full');
        await new Promise<void>((r) => { release = r; });
      }
      return set(items);
    };
    const run = scan();
    if (how === 'held') {
      await until(() => expect(keyed).toBe(1));
      await new Promise((r) => setTimeout(r, 50));
      expect(cb.notify).not.toHaveBeenCalled();
      expect(cb.sound).not.toHaveBeenCalled();
      release();
      await run;
    } else {
      await expect(run).rejects.toThrow('disk full');
    }
    // The breakout and the pattern, each once.
    expect(cb.notify).toHaveBeenCalledTimes(2);
    expect(cb.sound).toHaveBeenCalledTimes(1);
  });

  it('stores a cell\'s bar as scanned only with what the cell found, though another loop saves meanwhile', async () => {
    setup(cfg({ markets: ['BTC', 'ETH'] }), { fibDirection: 'bias' });
    const t10 = MON + 10 * H1;
    for (const s of ['BTCUSDT', 'ETHUSDT']) k.series.set(`${s}|15m`, bars(t10, M15, 60));
    at(10 * H1 + M15 + 5000);
    eng.fib.mockReturnValue(fibSetup({ barTime: t10 }));
    // BTC's day bias is held until ETH's cell has been saved.
    k.onKline = async (key) => {
      if (key === 'BTCUSDT|1d') await until(() => expect(k.fc.session.writes.some((w) => 'lastBarByCell' in w)).toBe(true));
    };
    const order: string[] = [];
    for (const area of [k.fc.local, k.fc.session]) {
      const set = area.set.bind(area);
      area.set = async (items) => {
        await set(items);
        const w = items as Record<string, any>;
        for (const m of ['BTC', 'ETH']) {
          if (w.seenAlerts?.includes(`fib|${m}|15m||BUY|${t10}`)) order.push(`${m} seen`);
          if (w.lastBarByCell?.[`${m}|15m`]) order.push(`${m} bar`);
        }
      };
    }
    await scan();
    const first = (what: string) => order.indexOf(what);
    for (const m of ['BTC', 'ETH']) {
      expect(first(`${m} seen`), m).toBeGreaterThanOrEqual(0);
      expect(first(`${m} bar`), m).toBeGreaterThan(first(`${m} seen`));
    }
  });

  it('with nothing due still prunes the board and writes bars and status', async () => {
    const w = { id: 'keep', marketId: 'BTC', high: 2, low: 1 };
    setup(cfg({ tfs: ['15m'], watchedFibs: [w] }));
    const now = MON + 10 * H1 + 5000;
    k.clock.t = now;
    const card = (over: Partial<LiveSetup>): LiveSetup => ({
      ...plainSetup('level'), marketId: 'BTC', label: 'x', tf: '15m', foundAt: 0, fresh: true, ...over,
    });
    k.fc.session.put('lastBarByCell', { 'BTC|15m': MON + 10 * H1 });
    k.fc.session.put('liveSetups', [
      card({ strategy: 'fib', score: 50 }),
      card({ strategy: 'fib', marketId: 'ETH' }),
      card({ strategy: 'breakout', tf: '4h' }),
      card({ strategy: 'level', watchId: 'gone' }),
      card({ strategy: 'level', watchId: 'keep', score: 90 }),
    ]);
    await scan();
    expect(board().map((c) => `${c.marketId}|${c.strategy}|${c.watchId ?? ''}`)).toEqual(['BTC|level|keep', 'BTC|fib|']);
    expect(status()).toEqual({ lastTick: now, lastErrors: [], cellsScanned: 0 });
    expect(k.fc.session.peek('lastBarByCell')).toEqual({ 'BTC|15m': MON + 10 * H1 });
    expect(k.klineRequests()).toEqual([]);
  });

  it('a forced sweep leaves a delayed market inside its data delay for later', async () => {
    setup(cfg({ markets: ['BTC', 'GER40'], tfs: ['4h'] }));
    k.series.set('BTCUSDT|4h', bars(MON + 4 * H1, H4, 60));
    at(8 * H1 + 10 * 60_000); // the 08:00 bar: ready for BTC, 25 minutes short of the DAX's lag
    await scan(true);
    expect(k.server.requests.map((r) => r.path)).toEqual(['/api/v3/klines']);
    expect(k.fc.session.peek('lastBarByCell')).toEqual({ 'BTC|4h': MON + 8 * H1 });
    expect(status()).toMatchObject({ lastErrors: [], cellsScanned: 1 });
  });

  it('with every local write failing, shows the board, patterns and status but stores no seen key nor scanned bar', async () => {
    setup(cfg({ fibOn: false, breakoutOn: true, breakoutMarkets: ['BTC'], engulfOn: true, engulfMarkets: ['BTC'], tfs: ['4h'] }));
    const t4 = MON + 4 * H1;
    k.series.set('BTCUSDT|4h', bars(t4, H4, 60));
    eng.bo.mockReturnValue(plainSetup('breakout', { barTime: t4 }));
    eng.pat.mockReturnValue({ pattern: 'hammer', side: 'bullish', sizeAtr: 1, withTrend: null, barTime: t4 });
    at(8 * H1 + 5000);
    k.fc.local.failOn = (op) => (op === 'set' ? new Error('quota exceeded') : null);
    await expect(scan()).rejects.toThrow('quota exceeded');
    expect(cb.notify).toHaveBeenCalledTimes(1);
    // What the trader was told of is on the board, and the status has left its first-scan wait.
    expect(board().map((c) => c.strategy)).toEqual(['breakout']);
    expect(k.fc.session.peek('patternWatch')).toHaveLength(1);
    expect(status()).toMatchObject({ lastTick: k.clock.t, cellsScanned: 1 });
    expect(k.fc.local.peek('seenAlerts')).toBeUndefined();
    // Nor is the cell stored as scanned, so the next sweep finds the setup again.
    expect(k.fc.session.peek('lastBarByCell')).toBeUndefined();

    k.fc.local.failOn = null;
    await scan();
    expect(ledger().map((r) => r.id)).toEqual([`breakout|BTC|4h||BUY|${t4}`]);
    expect(k.fc.session.peek('patternWatch')).toHaveLength(1);
    expect(k.fc.local.peek('seenAlerts')).toContain(`engulf|BTC|4h|hammer|${t4}`);
    for (const w of k.fc.local.writes) {
      if ('seenAlerts' in w) expect(Object.keys(w).slice(0, 1).concat(Object.keys(w).slice(-1))).toEqual(['alertHistory', 'seenAlerts']);
    }
  });

  it('a write refused after the ledger but before the seen keys stores the row once', async () => {
    setup(cfg({ fibOn: false, breakoutOn: true, breakoutMarkets: ['BTC'], tfs: ['4h'] }));
    const t4 = MON + 4 * H1;
    k.series.set('BTCUSDT|4h', bars(t4, H4, 60));
    eng.bo.mockReturnValue(plainSetup('breakout', { barTime: t4 }));
    at(8 * H1 + 5000);
    // page storage that keeps the items before the one it refuses
    const area = k.fc.local;
    const plainSet = area.set.bind(area);
    area.set = async (items) => {
      if (!('seenAlerts' in items)) return plainSet(items);
      const { seenAlerts: _refused, ...before } = items;
      await plainSet(before);
      throw new Error('QuotaExceededError');
    };
    await expect(scan()).rejects.toThrow('QuotaExceededError');
    expect(ledger()).toHaveLength(1);
    expect(k.fc.local.peek('seenAlerts')).toBeUndefined();

    area.set = plainSet;
    await scan(true);
    expect(ledger().map((r) => r.id)).toEqual([`breakout|BTC|4h||BUY|${t4}`]);
    expect(k.fc.local.peek('seenAlerts')).toContain(`breakout|BTC|4h||BUY|${t4}`);
  });

  it.each<[string, boolean]>([
    ['fails at once', false],
    ['fails only after a later save is stored', true],
  ])('a save that %s loses nothing to the saves after it', async (_n, overlap) => {
    const t4 = breakoutAndPatternCells();
    // The breakout cell saves first and that save fails; the pattern cell finishes 2 s later, once
    // the failure (or, overlapping, the failing request) is under way, and saves again.
    const area = k.fc.local;
    const plainSet = area.set.bind(area);
    let began!: () => void;
    const firstBegan = new Promise<void>((r) => { began = r; });
    let stored!: () => void;
    const secondStored = new Promise<void>((r) => { stored = r; });
    let calls = 0;
    area.set = async (items) => {
      if (calls++ === 0) {
        if (!overlap) {
          setImmediate(began);
          throw new Error('disk full');
        }
        began();
        await secondStored;
        throw new Error('disk full');
      }
      await plainSet(items);
      stored();
    };
    k.onKline = async (key) => {
      if (key !== 'ETHUSDT|4h') return;
      await firstBegan;
      k.clock.t += 2000;
    };
    await expect(scan()).rejects.toThrow('disk full');
    const bo = `breakout|BTC|4h||BUY|${t4}`;
    expect(k.fc.local.peek('seenAlerts')).toEqual([bo, `engulf|ETH|4h|hammer|${t4}`]);
    expect(ledger().map((r) => r.id)).toEqual([bo]);
    expect(board().map((c) => c.strategy)).toEqual(['breakout']);
  });

  it('stores each change once: the last save writes the board and what the saves before it left', async () => {
    const t4 = breakoutAndPatternCells();
    await scan();
    const bo = `breakout|BTC|4h||BUY|${t4}`;
    // One save after each cell; the last save has nothing left for the local area.
    expect(k.fc.local.writes.map((w) => Object.keys(w).join()).sort()).toEqual(['alertHistory,seenAlerts', 'seenAlerts']);
    expect(ledger().map((r) => r.id)).toEqual([bo]);
    expect(k.fc.local.peek('seenAlerts')).toHaveLength(2);
    const shown = k.fc.session.writes.filter((w) => 'scanStatus' in w);
    expect(shown).toHaveLength(3);
    expect(shown.filter((w) => 'patternWatch' in w)).toHaveLength(1);
    expect(shown.filter((w) => 'liveSetups' in w)).toHaveLength(2);
    expect('liveSetups' in shown[2]!).toBe(true);
  });

  it('a save stores as scanned only the cells it holds the findings of', async () => {
    const t4 = breakoutAndPatternCells();
    // The BTC cell's save is held until the ETH cell, scanned meanwhile, has saved and failed.
    const area = k.fc.local;
    const plainSet = area.set.bind(area);
    let began!: () => void;
    const firstBegan = new Promise<void>((r) => { began = r; });
    let failed!: () => void;
    const secondFailed = new Promise<void>((r) => { failed = r; });
    let calls = 0;
    area.set = async (items) => {
      if (calls++ === 0) {
        began();
        await secondFailed;
        return plainSet(items);
      }
      setImmediate(failed);
      throw new Error('disk full');
    };
    k.onKline = async (key) => {
      if (key !== 'ETHUSDT|4h') return;
      await firstBegan;
      k.clock.t += 2000;
    };
    await expect(scan()).rejects.toThrow('disk full');
    expect(k.fc.session.peek('lastBarByCell')).toEqual({ 'BTC|4h': MON + 8 * H1 });
    expect(k.fc.local.peek('seenAlerts')).toEqual([`breakout|BTC|4h||BUY|${t4}`]);
  });

  it('a lane per venue: Binance ends while Yahoo is held, and neither lane saves over the other', async () => {
    setup(cfg({ markets: ['BTC', 'SPX500'], tfs: ['1h'] }));
    const t = MON + 10 * H1;
    k.series.set('BTCUSDT|1h', bars(t - H1, H1, 40));
    let release!: () => void;
    const gate = new Promise<void>((r) => { release = r; });
    k.paths.set('/v8/finance/chart/%5EGSPC', async () => {
      await gate;
      return { body: yahooChart(bars(t - H1, H1, 40), { noSession: true }) };
    });
    eng.fib.mockImplementation((candles: Candle[]) => fibSetup({ barTime: candles.at(-1)!.time }));
    k.clock.t = t + 5000;
    const both = runScan(false, cb as AlertCallbacks, readings);
    await until(() => expect(cb.notify).toHaveBeenCalledTimes(1));
    await until(() => expect(laneBusy('binance')).toBe(false));
    expect(laneBusy('yahoo')).toBe(true);
    expect(board().map((c) => c.marketId)).toEqual(['BTC']);
    release();
    await both;
    expect(board().map((c) => c.marketId).sort()).toEqual(['BTC', 'SPX500']);
    expect(k.fc.local.peek('seenAlerts')).toEqual([`fib|BTC|1h||BUY|${t - H1}`, `fib|SPX500|1h||BUY|${t - H1}`]);
    expect(Object.keys(pending()).sort()).toEqual(['BTC|1h', 'SPX500|1h']);
    expect(status()).toMatchObject({ lastTick: t + 5000, cellsScanned: 2 });
  });

  it('runs one sweep at a time in a lane; forced requests during it give one forced sweep after', async () => {
    setup(cfg());
    k.series.set('BTCUSDT|15m', bars(MON + 10 * H1, M15, 40));
    at(10 * H1 + M15 + 5000);
    let release!: () => void;
    const gate = new Promise<void>((r) => { release = r; });
    k.onKline = () => gate;
    const first = runScan(false, cb as AlertCallbacks, readings);
    await until(() => expect(k.klineRequests()).toHaveLength(1));
    expect(scanRunning()).toBe(true);
    const forced = [runScan(true, cb, readings), runScan(true, cb, readings), runScan(true, cb, readings)];
    const plain = runScan(false, cb, readings);
    let plainDone = false;
    void plain.then(() => { plainDone = true; });
    release();
    await first;
    await plain;
    expect(plainDone).toBe(true);
    await Promise.all(forced);
    expect(scanRunning()).toBe(false);
    // The forced sweep rescans the cell although its bar is already marked.
    expect(k.klineRequests()).toEqual(['BTCUSDT|15m', 'BTCUSDT|15m']);
  });

});

describe('storage that refuses or stalls', () => {
  const breakoutCell = () => {
    setup(cfg({ fibOn: false, breakoutOn: true, breakoutMarkets: ['BTC'], tfs: ['4h'] }));
    const t4 = MON + 4 * H1;
    k.series.set('BTCUSDT|4h', bars(t4, H4, 60));
    eng.bo.mockReturnValue(plainSetup('breakout', { barTime: t4 }));
    return t4;
  };
  const nextAlarm = () => k.fc.created.filter((a) => a.name === NEXT_ALARM).at(-1)?.info.when;

  it('page storage refusing every write: one alert across four sweeps, and no 8-second retry for it', async () => {
    breakoutCell();
    k.fc.local.failOn = (op) => (op === 'set' ? new Error('quota exceeded') : null);
    k.fc.session.failOn = (op) => (op === 'set' ? new Error('quota exceeded') : null);
    // Three sweeps 8 s apart in the 08:00 bar, then one in the next bar, which finds the same setup.
    for (const t of [8 * H1 + 5000, 8 * H1 + 13_000, 8 * H1 + 21_000, 12 * H1 + 5000]) {
      at(t);
      await expect(scan()).rejects.toThrow('quota exceeded');
      await scheduleNextTick(readings);
      const due = t < 12 * H1 ? MON + 12 * H1 : MON + 16 * H1;
      expect(nextAlarm(), `after the sweep at ${t}`).toBe(due + 2000);
    }
    expect(cb.notify).toHaveBeenCalledTimes(1);
    expect(cb.notify.mock.calls[0]![0]).toContain('BUY BTC · 4h · Range Breakout');
    expect(cb.sound).toHaveBeenCalledTimes(1);
  });

  it('a save that never answers: the alert goes once after about 10 s, the sweep ends and the next bar is scanned', async () => {
    expect(SAVE_WAIT_MS).toBe(10_000);
    breakoutCell();
    at(8 * H1 + 5000);
    k.fc.local.set = () => new Promise<void>(() => undefined);
    const began = Date.now();
    let alertedAfter = -1;
    cb.notify.mockImplementation(() => { alertedAfter = Date.now() - began; });
    await scan();
    expect(alertedAfter).toBeGreaterThanOrEqual(SAVE_WAIT_MS - 50);
    expect(alertedAfter).toBeLessThan(SAVE_WAIT_MS + 1500);
    // The disk still holds the first save: the next bar's sweep waits for nothing.
    at(12 * H1 + 5000);
    const next = Date.now();
    await scan();
    expect(Date.now() - next).toBeLessThan(2000);
    expect(k.klineRequests()).toEqual(['BTCUSDT|4h', 'BTCUSDT|4h']);
    expect(board().map((c) => c.strategy)).toEqual(['breakout']);
    expect(cb.notify).toHaveBeenCalledTimes(1);
    expect(cb.sound).toHaveBeenCalledTimes(1);
  }, 20_000);
});
