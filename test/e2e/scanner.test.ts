// The scanner in the real program: market data from local servers on the test build's origins.
import type { Server } from 'node:http';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { binanceKlines } from '../fixtures/payloads';
import { legAndHammer } from '../unit/core/sweep-kit';
import { launch, serveJson, serveQuietFeeds, rendererPids, startNotifyServer, teardown, waitFor, type App, type NotifyServer, type Page } from './harness';
import { PORTS } from './markets';

const M15 = 900_000;
/** How long after a bar close a candle request may still belong to a sweep of the bar before. */
const AMBIGUOUS_MS = 10_000;
const SUMMARY = 'Kestrova — BUY BTC · 15m · Fib 50% · score 76';

const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms));

describe('scanner service in the desktop program', () => {
  const servers: Server[] = [];
  const klines: string[] = [];
  let slowEth = false;
  let ethInFlight = 0;
  let app: App;
  let page: Page;
  let notifyd: NotifyServer;

  const getState = () => page.evaluate<Record<string, any>>(
    `new Promise((r) => chrome.runtime.sendMessage({ type: 'getState' }, r))`,
  );
  /** The stored state of the scanner service (the local area), item by item. */
  const stored = () => page.evaluate<Record<string, string>>(
    `Object.fromEntries(Object.keys(localStorage).filter((k) => k.startsWith('cs_')).map((k) => [k, localStorage.getItem(k)]))`,
  );
  const seenKeys = async () => JSON.parse((await stored())['cs_seenAlerts'] ?? '[]') as string[];
  const btcNotes = () => notifyd.records().filter((r) => r.summary === SUMMARY);
  /** Each key is notified once: a new bar may bring a second key (and note), a repeat never. */
  const expectNoRepeat = async () => {
    const keys = (await seenKeys()).filter((k) => k.includes('BTC') && k.includes('15m'));
    expect(keys.length).toBeGreaterThan(0);
    expect(btcNotes()).toHaveLength(keys.length);
  };
  const boardBack = (after = 0) => waitFor('a sweep with the setup on the board', async () => {
    const s = await getState();
    return s?.status?.lastTick > after && s.live.length ? s : undefined;
  }, 60000);

  beforeAll(async () => {
    notifyd = await startNotifyServer();
    await serveJson(servers, PORTS.binance, (u) => {
      const key = `${u.searchParams.get('symbol')}|${u.searchParams.get('interval')}`;
      klines.push(key);
      if (key.startsWith('ETHUSDT|') && slowEth) {
        ethInFlight++;
        setTimeout(() => ethInFlight--, 3000);
        return { status: 200, body: [], delayMs: 3000 };
      }
      if (key !== 'BTCUSDT|15m') return { status: 200, body: [] };
      const now = Date.now();
      // Just after a bar closes, the asking sweep may have started before the close and would
      // drop the fixture's signal bar as still forming. Failing keeps the cell due; it is retried
      // every 8 s, and the first retry past this window comes from a sweep begun inside the bar.
      if (now % M15 < AMBIGUOUS_MS) return { status: 503, body: { code: -1, msg: 'busy' } };
      const last = Math.floor(now / M15) * M15 - M15;
      return { status: 200, body: binanceKlines(legAndHammer(last), M15) };
    });
    await serveQuietFeeds(servers);
    app = await launch();
    page = await app.page('/panel.html');
  });

  afterAll(() => teardown({ page, app, notifyd, servers }));

  it('sweeps by itself after start, answers the board and notifies a fresh setup', async () => {
    // Only getState is ever sent, and it starts no sweep: the watchdog's first firing does.
    const st = await boardBack();
    expect(klines).toContain('BTCUSDT|15m');
    expect(st.config.markets).toEqual(['BTC', 'ETH', 'XAUUSD', 'EURUSD']);
    expect(st.status.lastErrors).toEqual([]);
    expect(st.live).toEqual([expect.objectContaining({
      strategy: 'fib', side: 'BUY', marketId: 'BTC', tf: '15m', fresh: true, score: 76,
    })]);
    expect(st.history).toEqual([]);

    const note = await waitFor('the setup notification', () => btcNotes()[0], 20000);
    expect(note.body).toContain('Entry 105.80');
    // The "system" sound mode leaves the sound to the notification, which asks the server for one.
    expect(note.hints['suppress-sound']).toBeUndefined();
    expect(note.hints['sound-name']).toBe('message-new-instant');
  });

  it('ends in order on SIGTERM right after an alert: the restart keeps what was stored and notifies nothing again', async () => {
    // The alert's key has reached page storage; on disk it would be seconds later.
    await waitFor('the alert key in page storage', async () => (await seenKeys()).length > 0);
    await page.evaluate(`localStorage.setItem('kestrova.e2e.late', 'kept'), 1`);
    await sleep(300);
    app.proc.kill('SIGTERM');
    expect(await app.exited).toBe(0);
    expect(app.stderr()).toMatch(/SIGTERM received, closing/);

    await page.close().catch(() => {});
    app = await launch({ profile: app.profile });
    page = await app.page('/panel.html');
    expect(await waitFor('the late value', () => page.evaluate(`localStorage.getItem('kestrova.e2e.late')`))).toBe('kept');
    await boardBack();
    await sleep(1000);
    await expectNoRepeat();
  });

  it('loads the page again when its renderer is killed mid-sweep: panel and scanner back, storage intact', async () => {
    const state = await getState();
    const lastTick = state.status.lastTick as number;
    slowEth = true;
    // A new timeframe starts a sweep whose candles no cache holds yet.
    const config = { ...state.config, tfs: [...state.config.tfs, '4h'] };
    expect(await page.evaluate(`new Promise((r) => chrome.runtime.sendMessage({ type: 'setConfig', config: ${JSON.stringify(config)} }, r))`))
      .toEqual({ ok: true });
    await waitFor('a sweep waiting on its candles', () => ethInFlight > 0, 20000);
    const before = await stored();
    const pids = rendererPids(app.proc.pid!);
    expect(pids.length).toBeGreaterThan(0);
    for (const pid of pids) process.kill(pid, 'SIGKILL');
    slowEth = false;

    await waitFor('the host to see the renderer end', () => /renderer was killed/.test(app.stderr()), 10000);
    // The inspector session may not outlive its renderer: connect afresh.
    await page.close().catch(() => {});
    page = await app.page('/panel.html');
    const st = await waitFor('the panel back', async () => {
      try {
        return await boardBack(lastTick);
      } catch {
        page = await app.page('/panel.html');
        return undefined;
      }
    }, 60000);
    expect(st.live).toEqual([expect.objectContaining({ marketId: 'BTC', tf: '15m' })]);
    expect((await app.control('state')).url).toBe('kestrova://app/panel.html');

    const after = await stored();
    for (const key of ['cs_alertHistory', 'cs_pendingFib', 'cs_config', 'cs_settings']) expect(after[key], key).toEqual(before[key]);
    expect(JSON.parse(after['cs_seenAlerts']!)).toEqual(expect.arrayContaining(JSON.parse(before['cs_seenAlerts']!)));
    await expectNoRepeat();
  });
});
