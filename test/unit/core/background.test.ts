import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  NEXT_ALARM, WATCHDOG_ALARM, boot, callbacks, ensureAlarms, playAlertSound, scheduleNextTick, startBackground,
} from '../../../src/background';
import { scanRunning } from '../../../src/core/scanner';
import { DEFAULT_SETTINGS, type ScanConfig, type Settings } from '../../../src/core/records';
import { D1, H1, M15, MON, bars, ledgerRow, liveCard, patternRow, startKit, type Kit } from './sweep-kit';
import { makeFakeChrome } from './fake-chrome';
import { until } from '../../support/until';

const fc = makeFakeChrome();
let k: Kit;
let atStart: typeof fc.created = [];
const afterSweep = vi.fn();

const cfg = (over: Partial<ScanConfig> = {}): ScanConfig => ({
  markets: ['BTC'], tfs: ['15m'], fibOn: true, breakoutOn: false, breakoutMarkets: [], engulfOn: false,
  engulfMarkets: [], watchedFibs: [], ...over,
});
const nextAlarms = () => fc.created.filter((a) => a.name === NEXT_ALARM);
const idle = () => until(() => expect(scanRunning()).toBe(false));

beforeAll(async () => {
  fc.install();
  await startBackground({ afterSweep });
  atStart = [...fc.created];
});
beforeEach(async () => {
  afterSweep.mockClear();
  k = await startKit(fc);
  await startBackground({ readings: k.readings });
});
afterEach(async () => {
  await idle();
  await k.close();
});

describe('start-up', () => {
  it('creates only the 5-minute watchdog at start; asking again creates nothing', async () => {
    expect(atStart.map((a) => [a.name, a.info])).toEqual([[WATCHDOG_ALARM, { periodInMinutes: 5 }]]);
    await ensureAlarms();
    expect(fc.created).toEqual([{ name: WATCHDOG_ALARM, info: { periodInMinutes: 5 }, at: k.clock.t }]);
    await ensureAlarms();
    expect(fc.created).toHaveLength(1);
    expect(nextAlarms()).toEqual([]);
  });

  it('retries a failed start step once, 2 seconds later', async () => {
    vi.useFakeTimers();
    try {
      const step = vi.fn().mockRejectedValue(new Error('no storage'));
      const done = boot(step);
      await vi.advanceTimersByTimeAsync(1999);
      expect(step).toHaveBeenCalledTimes(1);
      await vi.advanceTimersByTimeAsync(1);
      await done;
      expect(step).toHaveBeenCalledTimes(2);
    } finally {
      vi.useRealTimers();
    }
  });

  it('an alarm runs a sweep, then sets the next alarm and calls the entry\'s after-sweep hook', async () => {
    k.fc.local.put('config', cfg());
    k.series.set('BTCUSDT|15m', bars(MON + 10 * H1 - M15, M15, 50));
    k.clock.t = MON + 10 * H1 + 5 * 60_000;
    fc.fireAlarm(WATCHDOG_ALARM);
    await until(() => expect(nextAlarms()).toHaveLength(1));
    expect(k.klineRequests()).toContain('BTCUSDT|15m');
    expect(nextAlarms()[0]!.info).toEqual({ when: MON + 10 * H1 + M15 + 2000 });
    expect(fc.session.peek('scanStatus').cellsScanned).toBe(1);
    await until(() => expect(afterSweep).toHaveBeenCalledTimes(1));
  });

  it('a failed sweep still schedules, and still calls the hook', async () => {
    k.fc.local.put('config', cfg());
    k.clock.t = MON + 10 * H1 + 5 * 60_000;
    fc.local.failOn = (op, arg) => (op === 'get' && arg === 'alertHistory' ? new Error('gone') : null);
    fc.fireAlarm(NEXT_ALARM);
    await until(() => expect(nextAlarms()).toHaveLength(1));
    // Nothing was scanned, so the cell is overdue.
    expect(nextAlarms()[0]!.info).toEqual({ when: k.clock.t + 8000 });
    await until(() => expect(afterSweep).toHaveBeenCalledTimes(1));
  });
});

describe('scheduling the next alarm', () => {
  const T10 = MON + 10 * H1;
  it.each<[string, Partial<ScanConfig>, Record<string, number>, number, number | null]>([
    ['all scanned: next close + 2 s', {}, { 'BTC|15m': T10 }, T10 + 5 * 60_000, T10 + M15 + 2000],
    ['never sooner than 5 s ahead', {}, { 'BTC|15m': T10 }, T10 + M15 - 2000, T10 + M15 + 3000],
    ['a ready cell still unscanned: 8 s', {}, {}, T10 + 5 * 60_000, T10 + 5 * 60_000 + 8000],
    ['a bar within its scan lag is a candidate', { markets: ['GER40'], tfs: ['4h'] }, {}, MON + 8 * H1 + 10 * 60_000,
      MON + 8 * H1 + 35 * 60_000 + 2000],
    ['nothing wanted: no alarm', { fibOn: false }, {}, T10, null],
    ['session markets on a UTC Saturday: no alarm', { markets: ['SPX500', 'AAPL'], tfs: ['1h'] }, {}, MON + 5 * D1 + T10 - MON, null],
  ])('%s', async (_n, over, lastBars, now, when) => {
    fc.local.put('config', cfg(over));
    fc.session.put('lastBarByCell', lastBars);
    k.clock.t = now;
    await scheduleNextTick();
    expect(nextAlarms().map((a) => a.info.when)).toEqual(when === null ? [] : [when]);
  });
});

describe('messages', () => {
  it('getState answers the newest 50 ledger rows first and hides the custom sound', async () => {
    const rows = Array.from({ length: 60 }, (_, i) => ledgerRow({ id: `r${i}` }));
    fc.local.put('alertHistory', rows);
    fc.local.put('settings', { soundMode: 'custom', customSound: 'data:audio/wav;base64,AAAA' });
    fc.session.put('liveSetups', [liveCard()]);
    fc.session.put('patternWatch', [patternRow()]);
    const st = (await fc.send({ type: 'getState' })) as Record<string, any>;
    expect(Object.keys(st)).toEqual(['config', 'settings', 'live', 'status', 'history', 'patterns']);
    expect(st.history).toHaveLength(50);
    expect(st.history[0].id).toBe('r59');
    expect(st.history[49].id).toBe('r10');
    expect(st.settings.customSound).toBe('');
    expect(st.live).toEqual([liveCard()]);
    expect(st.status).toEqual({ lastTick: 0, lastErrors: [], cellsScanned: 0 });
    const s = (await fc.send({ type: 'getSettings' })) as Settings;
    expect(s).toEqual({ ...DEFAULT_SETTINGS, soundMode: 'custom', customSound: 'data:audio/wav;base64,AAAA' });
  });

  it('setConfig stores the watchlist as sent and starts a sweep; setSettings starts none', async () => {
    k.series.set('BTCUSDT|15m', bars(MON + 10 * H1 - M15, M15, 50));
    k.clock.t = MON + 10 * H1 + 60_000;
    const sent = { ...cfg(), extra: true };
    fc.local.put('settings', { fibDirection: 'any' });
    expect(await fc.send({ type: 'setConfig', config: sent })).toEqual({ ok: true });
    expect(fc.local.peek('config')).toEqual(sent);
    await until(() => expect(nextAlarms()).toHaveLength(1));
    expect(k.klineRequests()).toEqual(['BTCUSDT|15m']);
    expect(await fc.send({ type: 'setSettings', settings: { soundMode: 'none' } })).toEqual({ ok: true });
    expect(fc.local.peek('settings')).toEqual({ soundMode: 'none' });
    await new Promise((r) => setTimeout(r, 50));
    expect(k.klineRequests()).toHaveLength(1);
  });

  it.each([
    [{ type: 'setConfig' }, 'config'],
    [{ type: 'setConfig', config: null }, 'config'],
    [{ type: 'setConfig', config: ['BTC'] }, 'config'],
    [{ type: 'setSettings', settings: 'loud' }, 'settings'],
  ])('%j is refused and keeps what is stored', async (msg, key) => {
    const kept = key === 'config' ? cfg() : { soundMode: 'none' };
    fc.local.put(key, kept);
    const reply = (await fc.send(msg)) as { ok: boolean; error: string };
    expect(reply.ok).toBe(false);
    expect(reply.error).toContain(key);
    expect(fc.local.peek(key)).toEqual(kept);
    await new Promise((r) => setTimeout(r, 50));
    expect(k.klineRequests()).toHaveLength(0);
  });

  /** An alarm's sweep over BTC 15m, held at its candle request until `release` is called. */
  async function heldSweep(): Promise<() => void> {
    fc.local.put('config', cfg());
    fc.local.put('settings', { fibDirection: 'any' });
    k.series.set('BTCUSDT|15m', bars(MON + 10 * H1 - M15, M15, 50));
    k.series.set('ETHUSDT|15m', bars(MON + 10 * H1 - M15, M15, 50));
    k.clock.t = MON + 10 * H1 + 60_000;
    let release!: () => void;
    const gate = new Promise<void>((r) => { release = r; });
    k.onKline = () => gate;
    fc.fireAlarm(WATCHDOG_ALARM);
    await until(() => expect(k.klineRequests()).toHaveLength(1));
    return release;
  }

  it('scanNow during a sweep answers at once and a forced sweep follows', async () => {
    const release = await heldSweep();
    expect(await fc.send({ type: 'scanNow' }, 200)).toEqual({ ok: true });
    release();
    await until(() => expect(k.klineRequests().filter((r) => r === 'BTCUSDT|15m')).toHaveLength(2));
  });

  it('a watchlist stored during a sweep is kept, and its new cells are scanned 8 s after that sweep', async () => {
    const release = await heldSweep();
    const sent = cfg({ markets: ['BTC', 'ETH'] });
    expect(await fc.send({ type: 'setConfig', config: sent })).toEqual({ ok: true });
    release();
    // Both ticks, the alarm's and the one that joined it, schedule once the sweep has ended.
    await until(() => expect(nextAlarms()).toHaveLength(2));
    expect(fc.local.peek('config')).toEqual(sent);
    expect(nextAlarms().map((a) => a.info.when)).toEqual([k.clock.t + 8000, k.clock.t + 8000]);
    k.onKline = undefined;
    fc.fireAlarm(NEXT_ALARM);
    await until(() => expect(nextAlarms()).toHaveLength(3));
    expect(k.klineRequests()).toEqual(['BTCUSDT|15m', 'ETHUSDT|15m']);
  });

  it('getCandles answers the newest 140, or the reason it failed', async () => {
    const series = bars(MON + 10 * H1 - M15, M15, 200);
    k.series.set('BTCUSDT|15m', series);
    k.fail.set('ETHUSDT|15m', 503);
    k.clock.t = MON + 10 * H1 + 60_000;
    const ok = (await fc.send({ type: 'getCandles', marketId: 'BTC', tf: '15m' })) as { ok: boolean; candles: unknown[] };
    expect(ok.ok).toBe(true);
    expect(ok.candles).toEqual(series.slice(-140));
    expect(await fc.send({ type: 'getCandles', marketId: 'NOPE', tf: '15m' })).toEqual({ ok: false, error: 'unknown market NOPE' });
    const bad = (await fc.send({ type: 'getCandles', marketId: 'ETH', tf: '15m' })) as { ok: boolean; error: string };
    expect(bad).toEqual({ ok: false, error: expect.stringMatching(/^HTTP 503 from 127\.0\.0\.1:\d+$/) });
  });

  it.each<[string, unknown, string]>([
    ['an unknown type', { type: 'bogus' }, 'unknown message type bogus'],
    ['a message without a type', {}, 'unknown message type undefined'],
  ])('%s is answered at once with the reason', async (_n, msg, error) => {
    expect(await fc.send(msg, 200)).toEqual({ ok: false, error });
  });

  it('a failed storage request answers ok false', async () => {
    fc.session.failOn = () => new Error('storage unavailable');
    expect(await fc.send({ type: 'getState' })).toEqual({ ok: false, error: 'storage unavailable' });
  });
});

describe('alert callbacks', () => {
  it('notifies through the runtime and never throws', () => {
    callbacks.notify('T', 'M', true);
    expect(fc.notes).toEqual([{ type: 'basic', iconUrl: 'icons/icon128.png', title: 'T', message: 'M', priority: 1, silent: true }]);
    fc.chrome.notifications.create = () => { throw new Error('no notifications'); };
    expect(() => callbacks.notify('T', 'M', false)).not.toThrow();
  });

  it.each<[Partial<Settings>, string | null]>([
    [{ soundMode: 'system' }, null],
    [{ soundMode: 'none' }, null],
    [{ soundMode: 'ding' }, 'sounds/ding.wav'],
    [{ soundMode: 'chime' }, 'sounds/chime.wav'],
    [{ soundMode: 'custom', customSound: '' }, null],
    [{ soundMode: 'custom', customSound: 'data:audio/wav;base64,AA' }, 'data:audio/wav;base64,AA'],
  ])('sound for %j', (over, src) => {
    playAlertSound({ ...DEFAULT_SETTINGS, ...over });
    expect(fc.sent).toEqual(src === null ? [] : [{ type: 'playSound', src }]);
  });
});
