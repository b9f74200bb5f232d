// A setup found by a sweep of the real program shows as a card with its plan and a drawn chart.
import { writeFileSync } from 'node:fs';
import type { Server } from 'node:http';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { fmtPct, fmtPrice } from '../../src/core/format';
import { binanceKlines } from '../fixtures/payloads';
import { legAndHammer } from '../unit/core/sweep-kit';
import { launch, serveJson, serveQuietFeeds, startNotifyServer, teardown, waitFor, type App, type NotifyServer, type Page } from './harness';
import { PORTS } from './markets';

const M15 = 900_000;
/** Just after a bar close a sweep begun in the bar before may still be asking; see the scanner test. */
const AMBIGUOUS_MS = 10_000;

describe('setup cards in the desktop program', () => {
  const servers: Server[] = [];
  let app: App;
  let page: Page;
  let notifyd: NotifyServer;
  let served = false;

  beforeAll(async () => {
    notifyd = await startNotifyServer();
    await serveJson(servers, PORTS.binance, (u) => {
      if (`${u.searchParams.get('symbol')}|${u.searchParams.get('interval')}` !== 'BTCUSDT|15m') return { status: 200, body: [] };
      const now = Date.now();
      // Only the sweep needs the signal bar closed; the card chart's later request takes any answer.
      if (!served && now % M15 < AMBIGUOUS_MS) return { status: 503, body: { code: -1, msg: 'busy' } };
      served = true;
      return { status: 200, body: binanceKlines(legAndHammer(Math.floor(now / M15) * M15 - M15), M15) };
    });
    await serveQuietFeeds(servers);
    app = await launch();
    page = await app.page('/panel.html');
  });

  afterAll(() => teardown({ page, app, notifyd, servers }));

  it('shows the swept setup as a card with its plan and a chart drawn at its shown size', async () => {
    const card = await waitFor('the setup card', () => page.evaluate<Record<string, any> | undefined>(`(() => {
      const c = document.querySelector('#setups .card');
      if (!c) return undefined;
      const texts = (sel) => Array.from(c.querySelectorAll(sel)).map((e) => e.textContent);
      return { cls: c.className, head: texts('.cardHead > *'), k: texts('.grid .k'), v: texts('.grid .v'),
        note: document.getElementById('noSetups').hidden };
    })()`), 90000);
    const st = await page.evaluate<Record<string, any>>(`new Promise((r) => chrome.runtime.sendMessage({ type: 'getState' }, r))`);
    const s = st.live[0];
    expect(card).toEqual({
      cls: 'card fresh',
      head: ['BUY', 'BTC', '15m', 'FIB', String(s.score)],
      k: ['Entry', 'Stop', 'Target 1', 'Target 2', 'R:R', 'Retrace'],
      v: [fmtPrice(s.entry), fmtPrice(s.sl), fmtPrice(s.tp1), fmtPrice(s.tp2), s.rr.toFixed(2), fmtPct(s.retracePct)],
      note: true,
    });
    expect(card.v[0]).toBe('105.80');

    // The chart: a canvas whose backing store is its shown size at the device ratio, with the
    // entry line's colour painted on it. The canvas is there at its shown size before its candles
    // are; only the drawing marks it drawn.
    const chart = await waitFor('the card chart', () => page.evaluate<Record<string, any> | undefined>(`(() => {
      const c = document.querySelector('#setups .card .chartWrap canvas[data-drawn="1"]');
      if (!c) return undefined;
      const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
      let entry = 0, lit = 0;
      for (let i = 0; i < d.length; i += 4) {
        // The entry line's gold, blended a little where the line falls between pixel rows.
        if (d[i] > 150 && d[i + 1] > 110 && d[i + 2] < 110 && d[i] - d[i + 2] > 90) entry++;
        if (d[i] + d[i + 1] + d[i + 2] > 3 * 0x30) lit++;
      }
      const wrap = c.parentElement.getBoundingClientRect().width;
      return { w: c.width, h: c.height, cw: c.clientWidth, ch: c.clientHeight, outer: c.getBoundingClientRect().width,
        wrap, dpr: Math.min(2, devicePixelRatio || 1), entry, lit, png: c.toDataURL() };
    })()`), 30000);
    expect(chart.ch).toBe(190);
    expect(chart.w).toBe(Math.round(chart.cw! * chart.dpr!));
    expect(chart.h).toBe(Math.round(190 * chart.dpr!));
    expect(chart.outer).toBeLessThanOrEqual(chart.wrap!);
    expect(chart.entry).toBeGreaterThan(chart.cw! / 2);
    expect(chart.lit).toBeGreaterThan(1000);
    if (process.env.KESTROVA_SHOTS) writeFileSync(`${process.env.KESTROVA_SHOTS}/e2e-card-chart.png`, Buffer.from(chart.png.split(',')[1], 'base64'));
  });
});
