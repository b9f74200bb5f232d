// Watchlist edits in the real program: a market and a timeframe ticked on the panel reach the
// scanner service, whose next sweep asks the market-data service for them.
import type { Server } from 'node:http';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { launch, serveJson, serveQuietFeeds, teardown, waitFor, type App, type Page } from './harness';
import { PORTS } from './markets';

describe('watchlist editing in the desktop program', () => {
  const servers: Server[] = [];
  const asked: string[] = [];
  let app: App;
  let page: Page;

  const getConfig = () => page.evaluate<Record<string, any>>(
    `new Promise((r) => chrome.runtime.sendMessage({ type: 'getState' }, (s) => r(s && s.config)))`,
  );

  beforeAll(async () => {
    await serveJson(servers, PORTS.binance, (u) => {
      asked.push(`${u.searchParams.get('symbol')}|${u.searchParams.get('interval')}`);
      return { status: 200, body: [] };
    });
    await serveQuietFeeds(servers);
    app = await launch();
    page = await app.page('/panel.html');
  });

  afterAll(() => teardown({ page, app, servers }));

  it('ticking a market and a timeframe makes the next sweep fetch them', async () => {
    await waitFor('the watchlist on the panel', () => page.evaluate<boolean>(
      `document.querySelectorAll('#strategies .stratHead').length === 3 && document.querySelectorAll('#tfs .tf').length === 8`,
    ), 30000);
    // the first sweep of the default watchlist has run: neither edit is wanted yet
    await waitFor('the first sweep', () => asked.includes('BTCUSDT|15m'), 60000);
    expect(asked.some((k) => k.startsWith('SOLUSDT|') || k.endsWith('|4h'))).toBe(false);

    await page.evaluate(`document.querySelector('#strategies .countBtn').click()`);
    await page.evaluate(`(() => {
      const row = Array.from(document.querySelectorAll('.stratMarkets .mrow'))
        .find((r) => r.querySelector('.mlabel').textContent === 'Solana (SOL/USDT)');
      row.querySelector('input').click();
    })()`);
    await waitFor('SOL in the stored watchlist', async () => (await getConfig())?.markets?.includes('SOL'));
    await waitFor('a fetch for SOL', () => asked.find((k) => k.startsWith('SOLUSDT|')), 30000);

    await page.evaluate(`Array.from(document.querySelectorAll('#tfs .tf')).find((c) => c.textContent === '4h').click()`);
    await waitFor('a fetch on 4h', () => asked.find((k) => k === 'BTCUSDT|4h'), 30000);

    const cfg = await getConfig();
    expect(cfg.markets).toEqual(['BTC', 'ETH', 'XAUUSD', 'EURUSD', 'SOL']);
    expect(cfg.tfs).toEqual(['5m', '15m', '1h', '4h']);
    expect(await page.evaluate(`Array.from(document.querySelectorAll('#tfs .tf.on'), (c) => c.textContent).join(' ')`))
      .toBe('5m 15m 1h 4h');
    expect(await page.evaluate(`document.querySelector('#strategies .countBtn').textContent`)).toBe('5/293 markets ▴');
  });
});
