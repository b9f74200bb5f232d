// The scanner in the real program: market data from local servers on the test build's origins.
import { createServer, type Server } from 'node:http';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { binanceKlines, yahooNotFound } from '../fixtures/payloads';
import { legAndHammer } from '../unit/core/sweep-kit';
import { launch, startNotifyServer, teardown, waitFor, type App, type NotifyServer, type Page } from './harness';

const M15 = 900_000;
/** How long after a bar close a candle request may still belong to a sweep of the bar before. */
const AMBIGUOUS_MS = 10_000;
const SUMMARY = 'Kestrova — BUY BTC · 15m · Fib 50% · score 76';

type Answer = (url: URL) => { status: number; body: unknown };

describe('scanner service in the desktop program', () => {
  const servers: Server[] = [];
  const klines: string[] = [];
  let app: App;
  let page: Page;
  let notifyd: NotifyServer;

  const serve = (port: number, answer: Answer) =>
    new Promise<void>((resolve) => {
      const s = createServer((req, res) => {
        const { status, body } = answer(new URL(req.url ?? '/', `http://127.0.0.1:${port}`));
        res.writeHead(status, { 'content-type': 'application/json', 'access-control-allow-origin': '*' }).end(JSON.stringify(body));
      });
      servers.push(s);
      s.listen(port, '127.0.0.1', resolve);
    });

  const getState = () => page.evaluate<Record<string, any>>(
    `new Promise((r) => chrome.runtime.sendMessage({ type: 'getState' }, r))`,
  );

  beforeAll(async () => {
    notifyd = await startNotifyServer();
    await serve(47811, (u) => {
      const key = `${u.searchParams.get('symbol')}|${u.searchParams.get('interval')}`;
      klines.push(key);
      if (key !== 'BTCUSDT|15m') return { status: 200, body: [] };
      const now = Date.now();
      // Just after a bar closes, the asking sweep may have started before the close and would
      // drop the fixture's signal bar as still forming. Failing keeps the cell due; it is retried
      // every 8 s, and the first retry past this window comes from a sweep begun inside the bar.
      if (now % M15 < AMBIGUOUS_MS) return { status: 503, body: { code: -1, msg: 'busy' } };
      const last = Math.floor(now / M15) * M15 - M15;
      return { status: 200, body: binanceKlines(legAndHammer(last), M15) };
    });
    await serve(47812, () => ({ status: 404, body: {} }));
    await serve(47813, () => ({ status: 200, body: { error: [], result: { PAIR: [], last: 0 } } }));
    await serve(47814, () => ({ status: 200, body: [] }));
    await serve(47815, () => ({ status: 404, body: yahooNotFound }));
    app = await launch();
    page = await app.page('/panel.html');
  });

  afterAll(() => teardown({ page, app, notifyd, servers }));

  it('sweeps by itself after start, answers the board and notifies a fresh setup', async () => {
    // Only getState is ever sent, and it starts no sweep: the watchdog's first firing does.
    const st = await waitFor('the first sweep', async () => {
      const s = await getState();
      return s?.status?.lastTick > 0 && s.live.length ? s : undefined;
    }, 60000);
    expect(klines).toContain('BTCUSDT|15m');
    expect(st.config.markets).toEqual(['BTC', 'ETH', 'XAUUSD', 'EURUSD']);
    expect(st.status.lastErrors).toEqual([]);
    expect(st.live).toEqual([expect.objectContaining({
      strategy: 'fib', side: 'BUY', marketId: 'BTC', tf: '15m', fresh: true, score: 76,
    })]);
    expect(st.history).toEqual([]);

    const note = await waitFor('the setup notification', () => notifyd.records().find((r) => r.summary === SUMMARY), 20000);
    expect(note.body).toContain('Entry 105.80');
    // The "system" sound mode leaves the sound to the notification.
    expect(note.hints['suppress-sound']).toBeUndefined();
  });
});
