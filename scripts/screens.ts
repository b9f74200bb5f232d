// Pictures of the real program over the local market services: the panel with cards, the large
// chart view, the settings page and both share-card layouts, at device-pixel ratios 1 and 2
// (Qt's scale factor), written to docs/screens/.
//   npm run screens
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { currentBarOpen } from '../src/data/timeframes';
import type { Candle } from '../src/engine/types';
import {
  afterSweep, clipboard, closeOverlay, editSettings, frameDoc, inFrame, nextBar, openDesk, openSettings, shiftPastHour,
  sweepsDone, type Desk,
} from '../test/e2e/desk';
import { ROOT, startNotifyServer, teardown, waitFor, type Page } from '../test/e2e/harness';
import { M15, Markets, designed } from '../test/e2e/markets';
import { legAndHammer } from '../test/unit/core/sweep-kit';

const OUT = join(ROOT, 'docs/screens');

const bar = (time: number, o: number, h: number, l: number, c: number): Candle => ({ time, open: o, high: h, low: l, close: c, volume: 5 });

/** Sideways bars before a designed leg, so that the charts have a past; they stay inside its range. */
function past(before: number, n: number, seed: number): Candle[] {
  let s = seed;
  const r = () => ((s = (Math.imul(s, 1664525) + 1013904223) >>> 0) / 2 ** 32);
  let p = 99.9;
  return Array.from({ length: n }, (_, i) => {
    const o = p;
    p = Math.min(100.5, Math.max(99.45, p + (r() - 0.5) * 0.5));
    const w = r() * 0.12;
    return {
      time: before - (n - i) * M15, open: o, close: p, volume: 3 + r() * 5,
      high: Math.min(100.6, Math.max(o, p) + w), low: Math.max(99.3, Math.min(o, p) - w),
    };
  });
}

/** A designed series with a past, at a market's own price level. */
function leg(last: number, after: Candle[], k: number, seed: number): Candle[] {
  const lh = legAndHammer(last);
  return [...past(lh[0]!.time, 70, seed), ...lh, ...after]
    .map((b) => ({ ...b, open: b.open * k, high: b.high * k, low: b.low * k, close: b.close * k, volume: b.volume * 40 }));
}

/** The same bars upside down around `a`: a BUY pattern becomes its SELL twin. */
const mirrored = (c: Candle[], a: number): Candle[] =>
  c.map((b) => ({ ...b, open: 2 * a - b.open, close: 2 * a - b.close, high: 2 * a - b.low, low: 2 * a - b.high }));

async function canvasesDrawn(page: Page, doc = 'document'): Promise<void> {
  // A card chart far below the window keeps its place undrawn: only the ones in view must be drawn.
  await waitFor('the charts', () => page.evaluate<boolean>(`(() => {
    const view = ${doc}.defaultView;
    const all = Array.from(${doc}.querySelectorAll('canvas')).filter((c) => {
      const r = c.getBoundingClientRect();
      return c.offsetParent && r.bottom > 0 && r.top < view.innerHeight;
    });
    return all.length > 0 && all.every((c) => c.width > 0);
  })()`), 30000);
  // Let a paint land after the last draw.
  await new Promise((r) => setTimeout(r, 400));
}

async function shoot(dpr: 1 | 2): Promise<void> {
  const mk = await Markets.start();
  const notifyd = await startNotifyServer();
  let desk: Desk | undefined;
  try {
    mk.shift = shiftPastHour();
    mk.derivs = { funding: 0.0081, ratio: 1.42 };
    const S = currentBarOpen('15m', mk.now()) - M15;
    mk.series.set('BTCUSDT|15m', designed(leg(S, [bar(S + M15, 105.6, 105.9, 105.3, 105.85),
      bar(S + 2 * M15, 105.85, 106.4, 105.7, 106.3)], 650, 3), M15));
    mk.series.set('ETHUSDT|15m', designed(leg(S + M15, [bar(S + 2 * M15, 105.6, 105.9, 105.3, 105.85),
      bar(S + 3 * M15, 105.85, 105.95, 103.2, 103.4)], 33, 5), M15));
    mk.series.set('XAUTUSDT|15m', designed(leg(S + 3 * M15, [], 25.2, 7), M15));
    mk.series.set('EURUSD|15m', designed(mirrored(leg(S + 3 * M15, [], 0.0108, 11), 1.08), M15));
    mk.series.set('SOLUSDT|15m', designed(leg(S + 3 * M15, [], 1.5, 13), M15));

    desk = await openDesk(mk, undefined, { QT_SCALE_FACTOR: String(dpr) });
    const { page } = desk;
    await afterSweep(page, 0, 'the first sweep');
    await editSettings(page, `d.getElementById('acctSize').value = '10000'`);
    await nextBar(desk, mk);
    await nextBar(desk, mk);
    const pinned = await sweepsDone(page);
    await page.evaluate(`(() => {
      const form = document.querySelector('#levelBody .levelForm');
      form.querySelector('select').value = 'SOL';
      const [hi, lo] = form.querySelectorAll('.levelInput');
      hi.value = '196';
      lo.value = '146';
      form.querySelector('button').click();
    })()`);
    await afterSweep(page, pinned, 'the sweep of the new watchlist');
    await nextBar(desk, mk);
    await waitFor('the cards', () => page.evaluate<boolean>(`document.querySelectorAll('#setups .card').length >= 3`), 20000);
    await page.evaluate(`window.scrollTo(0, 0), 1`);
    await canvasesDrawn(page);
    const at = (name: string) => join(OUT, `${name}@${dpr}x.png`);
    writeFileSync(at('panel'), await page.capture());

    await openSettings(page);
    await new Promise((r) => setTimeout(r, 300));
    writeFileSync(at('settings'), await page.capture());
    await closeOverlay(page);

    const chart = inFrame('chart.html');
    const shareCard = async (layout: string) => {
      const card = `Array.from(document.querySelectorAll('#setups .card')).find((c) => c.querySelector('.sym').textContent === 'XAUUSD')`;
      await page.evaluate(`${card}.scrollIntoView(), 1`);
      await waitFor('the gold chart', () => page.evaluate<boolean>(`!!${card}.querySelector('.chartWrap canvas[data-drawn="1"]')`), 30000);
      await page.evaluate(`${card}.querySelector('.chartWrap canvas[data-drawn="1"]').click(), 1`);
      await frameDoc(page, 'chart.html', `!d.getElementById('bigChart').hidden`, 30000);
      await canvasesDrawn(page, chart);
      if (layout === 'landscape') writeFileSync(at('chart'), await page.capture());
      await page.evaluate(`${chart}.getElementById('copyImgBtn').click(), 1`);
      await waitFor('the share picture', () => page.evaluate<boolean>(`${chart}.getElementById('copyImgBtn').textContent === '✓ copied'`));
      writeFileSync(at(`share-${layout}`), clipboard('image/png'));
      await closeOverlay(page);
    };
    await shareCard('landscape');
    await editSettings(page, `d.getElementById('shareLayoutSel').value = 'portrait'`);
    await shareCard('portrait');
    console.log(`wrote the pictures at ${dpr}x`);
  } finally {
    await teardown({ page: desk?.page, app: desk?.app, notifyd });
    await mk.close();
  }
}

mkdirSync(OUT, { recursive: true });
await shoot(1);
await shoot(2);
