// The live setup cards of the real panel page against the scripted scanner worker: what a card
// shows, its actions, and the card charts with their candle cache.
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import type { BrowserContext, Page } from 'playwright-core';
import { sharePageUrl } from '../../src/core/branding';
import { fmtDateTime } from '../../src/core/format';
import type { LiveSetup, StateReply } from '../../src/core/records';
import { shareText } from '../../src/core/sharecard';
import { MARKETS } from '../../src/data/registry';
import { tradePlanText } from '../../src/panel/plan';
import { captionShown, hostCalls, startApp, type App, type HostReply } from './harness';
import { NOW, liveSetup, stateWith, swingCandles } from '../fixtures/panel-records';
import { coveredLabels, recordSpots, type Spot } from './fixtures/text-spots';
import { drain, messages, pushState, scannerContext, type Rule } from './scanner-script';

let app: App;
let ctx: BrowserContext | undefined;

beforeAll(async () => { app = await startApp(); });
afterEach(async () => { await ctx?.close(); ctx = undefined; });
afterAll(async () => { await app?.close(); });

const CANDLES = { ok: true, candles: swingCandles() };

interface Opts {
  replies?: Record<string, unknown>;
  host?: Record<string, HostReply>;
  height?: number;
  width?: number;
  /** A fixed clock: Date.now() reads this until moved, while timers keep running. */
  time?: number;
  dpr?: number;
  /** Rules queued before the page sends anything. */
  plan?: Record<string, Rule[]>;
  /** A script run in every frame before the page's own. */
  init?: () => void;
}

async function panelWith(state: StateReply, opts: Opts = {}): Promise<Page> {
  ctx = await scannerContext(app, { replies: { getState: state, getCandles: CANDLES, ...opts.replies }, host: opts.host });
  if (opts.time !== undefined) await ctx.clock.setFixedTime(opts.time);
  if (opts.init) await ctx.addInitScript(opts.init);
  if (opts.dpr) {
    await ctx.addInitScript((r) => Object.defineProperty(window, 'devicePixelRatio', { get: () => r }), opts.dpr);
  }
  if (opts.plan) {
    await ctx.addInitScript((plan) => {
      if (window !== window.top) return;
      for (const [type, rules] of Object.entries(plan)) (window as any).__scanner.plan(type, rules);
    }, opts.plan);
  }
  const page = await ctx.newPage();
  await page.setViewportSize({ width: opts.width ?? 420, height: opts.height ?? 900 });
  await page.goto(`${app.origin}/app/panel.html`);
  await page.waitForFunction(() => (window as any).__scanner?.count('getState') > 0 && !!document.querySelector('#histStats'));
  await page.waitForFunction(() => document.querySelector('#setups')!.childElementCount > 0 || !(document.querySelector('#noSetups') as HTMLElement).hidden);
  return page;
}

const candleAsks = async (page: Page) => (await messages(page, 'getCandles')).map((m) => `${m.marketId}|${m.tf}`);
/** A card's chart once drawn: its canvas is there, at its shown size, from the card's making. */
const drawn = (page: Page, i: number) => page.locator('.card').nth(i).locator('.chartWrap canvas[data-drawn="1"]');

describe('the card list', () => {
  it('shows at most 120 cards with a count of the rest, and says why it shows none', async () => {
    const many = Array.from({ length: 125 }, (_, i) => liveSetup({ score: 70 + (i % 20), foundAt: NOW - i * 1000 }));
    const page = await panelWith(stateWith({ live: many }));
    expect(await page.locator('#setups .card').count()).toBe(120);
    expect(await page.locator('#setups > :last-child').evaluate((e) => [e.className, e.textContent])).toEqual(
      ['empty', '+5 more setups — tighten filters or raise the score floor to focus.']);
    expect(await page.locator('#noSetups').isHidden()).toBe(true);

    await page.selectOption('#fScore', '90');
    expect(await page.locator('#setups').evaluate((e) => e.childElementCount)).toBe(0);
    expect(await page.locator('#noSetups').evaluate((e) => [e.childNodes[0]!.textContent, e.querySelector('br') !== null,
      e.querySelector('.dim')!.textContent])).toEqual(
      ['125 setup(s) hidden by filters.', true, 'Adjust or ✕ clear the filter bar above.']);

    await page.selectOption('#fScore', '');
    await pushState(page, stateWith({ live: [] }));
    expect(await page.locator('#noSetups').evaluate((e) => [(e as HTMLElement).hidden, e.childNodes[0]!.textContent,
      e.querySelector('.dim')!.textContent])).toEqual(
      [false, 'No confirmed setups right now.', 'Alerts fire when a scored setup confirms on a closed bar.']);
    expect(await page.locator('#setups').evaluate((e) => e.childElementCount)).toBe(0);
  });
});

describe('a card', () => {
  const card = (page: Page, i: number) => page.locator('.card').nth(i).evaluate((c) => {
    const texts = (sel: string) => Array.from(c.querySelectorAll(sel)).map((e) => e.textContent);
    const tag = c.querySelector('.stratTag')!;
    const senti = c.querySelector('.sentiRow');
    return {
      cls: c.className,
      head: texts('.cardHead > *'),
      side: c.querySelector('.side')!.className,
      tag: [tag.className, tag.getAttribute('title')],
      grid: texts('.grid .k').map((k, j) => `${k}=${texts('.grid .v')[j]}`),
      derivs: c.querySelector('.derivsLine')?.textContent ?? null,
      senti: senti && {
        val: [senti.querySelector('.sentiVal')!.className, senti.querySelector('.sentiVal')!.textContent],
        words: senti.lastElementChild!.textContent,
        needle: (senti.querySelector('.sentiNeedle') as HTMLElement).style.left,
      },
      foot: texts('.cardFoot > *'),
      // Each card holds its seven parts even when it has no futures line or sentiment.
      parts: c.childElementCount,
    };
  });

  it('shows the plan, size, futures line and sentiment of each strategy', async () => {
    const live = [
      liveSetup({ fresh: true, entry: 100, sl: 98, tp1: 104, tp2: 110, rr: 2, sentiment: 20, derivs: 'funding +0.012% · longs 61%' }),
      liveSetup({ strategy: 'breakout', side: 'SELL', marketId: 'ETH', fib50: 2500, entry: 2490, sl: 2490, tp1: 2400, tp2: 2300, rr: 1.5, sentiment: -20, score: 68.4, foundAt: NOW - 6 * 60_000 }),
      liveSetup({ strategy: 'level', marketId: 'EURUSD', tf: '1h', retracePct: 0.618, sentiment: 19, foundAt: NOW - 7 * 60_000 }),
    ];
    const page = await panelWith(stateWith({ live }, { accountSize: 10_000, riskPct: 1, dateFormat: 'iso' }), { time: NOW });
    const [fib, brk, lvl] = [await card(page, 0), await card(page, 1), await card(page, 2)];

    expect(fib).toMatchObject({
      cls: 'card fresh', head: ['BUY', 'BTC', '15m', 'FIB', '76'], side: 'side buy', tag: ['stratTag fib', 'Fib 50% Retracement'],
      grid: ['Entry=100.00', 'Stop=98.00', 'Target 1=104.00', 'Target 2=110.00', 'R:R=2.00', 'Retrace=50%', 'Size=50.00 (≈$100 risk)'],
      derivs: '📊 funding +0.012% · longs 61%',
      senti: { val: ['sentiVal pos', '+20'], words: 'leaning bullish — with this BUY', needle: '60%' },
      foot: ['hammer at 50%', '📋 copy plan', '🔗 share', `${fmtDateTime(NOW - 300_000, 'iso')} · 5m ago`],
      parts: 7,
    });
    // Entry equal to the stop: no size.
    expect(brk).toMatchObject({
      cls: 'card', head: ['SELL', 'ETH', '15m', 'BRK', '68'], side: 'side sell', tag: ['stratTag brk', 'Range Breakout'],
      grid: ['Entry=2,490.0', 'Stop=2,490.0', 'Target 1=2,400.0', 'Target 2=2,300.0', 'R:R=1.50', 'Level=2,500.0'],
      derivs: null, senti: { val: ['sentiVal neg', '-20'], words: 'leaning bearish — with this SELL', needle: '40%' },
      parts: 7,
    });
    expect(lvl).toMatchObject({
      head: ['BUY', 'EURUSD', '1h', 'LVL', '76'], tag: ['stratTag lvl', 'Fib 50% Retracement'],
      grid: expect.arrayContaining(['Retrace=62%']),
      senti: { val: ['sentiVal flat', '+19'], words: 'mixed', needle: '59.5%' },
    });
  });

  it('writes huge and tiny prices in its plan as numbers', async () => {
    const tiny = 1e-12;
    const s = liveSetup({ strategy: 'breakout', entry: 1e22, sl: 9e21, tp1: 1.2e22, tp2: 1.4e22, fib50: tiny, rr: 2 });
    const page = await panelWith(stateWith({ live: [s] }));
    expect(await page.$$eval('.grid .v', (vs) => vs.map((v) => v.textContent))).toEqual(
      ['1.000e+22', '9.000e+21', '1.200e+22', '1.400e+22', '2.00', '1.000e-12']);
  });

  it('sets outside texts as text', async () => {
    const evil = '<img src=x onerror="window.__pwned=1">';
    const page = await panelWith(stateWith({ live: [liveSetup({ marketId: evil, confirm: evil, derivs: evil })] }),
      { replies: { getCandles: { ok: false, error: evil } } });
    await page.waitForSelector('.chartNote:text-matches("unavailable")');
    expect(await page.locator('.card').evaluate((c) => [c.querySelectorAll('img').length, c.querySelector('.sym')!.textContent,
      c.querySelector('.derivsLine')!.textContent, c.querySelector('.chartNote')!.textContent])).toEqual(
      [0, evil, `📊 ${evil}`, `chart unavailable (${evil})`]);
    expect(await page.evaluate(() => (window as any).__pwned)).toBeUndefined();
  });

  it('follows a settings change at once: size and date format', async () => {
    const s = liveSetup({ entry: 100, sl: 98 });
    const page = await panelWith(stateWith({ live: [s] }, { accountSize: 10_000, riskPct: 1 }), { time: NOW });
    const size = () => page.locator('.grid').evaluate((g) => g.lastElementChild!.textContent);
    const when = () => page.locator('.cardWhen').textContent();
    expect(await size()).toBe('50.00 (≈$100 risk)');
    expect(await when()).toMatch(/^10\/03\/2026 /);
    await pushState(page, stateWith({ live: [s] }, { accountSize: 10_000, riskPct: 2, dateFormat: 'us' }));
    expect(await size()).toBe('100.0 (≈$200 risk)');
    expect(await when()).toMatch(/^03\/10\/2026 /);
    await pushState(page, stateWith({ live: [s] }, { accountSize: 0 }));
    expect(await size()).toBe('50%');
  });

  it('copies the plan, and leaves the button alone when the clipboard fails', async () => {
    const s = liveSetup({ derivs: 'funding +0.01%', sentiment: -35, side: 'SELL' });
    const settings = { accountSize: 2_500, riskPct: 0.5 };
    const page = await panelWith(stateWith({ live: [s] }, settings));
    const btn = page.locator('.copyBtn', { hasText: 'copy plan' });
    await btn.click();
    await page.waitForFunction(() => (window as any).__hostCalls.some((c: any) => c.cmd === 'clipboard.writeText'));
    expect((await hostCalls(page, 'clipboard.writeText'))[0]!.args).toEqual({ text: tradePlanText(s, settings) });
    await captionShown(page, '.cardFoot button', '✓ copied');
    await page.waitForFunction(() => document.querySelector('.cardFoot button')!.textContent === '📋 copy plan', null, { timeout: 2500 });

    await page.evaluate(() => { (window as any).__hostReplies['clipboard.writeText'] = { error: 'clipboard busy' }; });
    await page.locator('.cardFoot button').first().click();
    await page.waitForFunction(() => (window as any).__hostCalls.filter((c: any) => c.cmd === 'clipboard.writeText').length === 2);
    // A refused copy must not read as copied: give a wrong caption time to show.
    await page.waitForTimeout(100);
    expect(await page.locator('.cardFoot button').first().textContent()).toBe('📋 copy plan');
  });

  it('shares a picture from the cached candles and opens the post page with the text', async () => {
    const s = liveSetup({ marketId: 'ETH', strategy: 'breakout', side: 'SELL', fib50: 100, score: 72 });
    const page = await panelWith(stateWith({ live: [s] }, { shareLayout: 'portrait' }));
    await drawn(page, 0).waitFor();
    const share = page.locator('.cardFoot button').nth(1);
    await share.click();
    await page.waitForFunction(() => (window as any).__hostCalls.some((c: any) => c.cmd === 'opener.open'));
    await captionShown(page, '.cardFoot button', '✓ image copied', 1);
    const png = Buffer.from(String((await hostCalls(page, 'clipboard.writePng'))[0]!.args!.base64), 'base64');
    expect(png.subarray(1, 4).toString()).toBe('PNG');
    expect([png.readUInt32BE(16), png.readUInt32BE(20)]).toEqual([1080, 1350]);
    const url = String((await hostCalls(page, 'opener.open'))[0]!.args!.url);
    expect(url).toBe(sharePageUrl(shareText(s)));
    expect(new URL(url).searchParams.get('text')).toBe(shareText(s));
    expect(await candleAsks(page)).toEqual(['ETH|15m']);
    await page.waitForFunction(() => document.querySelectorAll('.cardFoot button')[1]!.textContent === '🔗 share', null, { timeout: 3500 });
  });

  it('shares from candles of its own asking when the chart had none, and leaves them for the chart', async () => {
    const page = await panelWith(stateWith({ live: [liveSetup()] }), { plan: { getCandles: [{ mode: 'refuse', error: 'feed down' }] } });
    await page.waitForSelector('.chartNote:text("chart unavailable (feed down)")');
    const share = page.locator('.cardFoot button').nth(1);
    await share.click();
    await page.waitForFunction(() => (window as any).__hostCalls.some((c: any) => c.cmd === 'opener.open'));
    await captionShown(page, '.cardFoot button', '✓ image copied', 1);
    await page.locator('.chartToggle').click();
    await page.locator('.chartToggle').click();
    await drawn(page, 0).waitFor();
    expect(await candleAsks(page)).toEqual(['BTC|15m', 'BTC|15m']);
  });

  it('reports a share without candles as failed and opens nothing', async () => {
    const page = await panelWith(stateWith({ live: [liveSetup()] }), { replies: { getCandles: { ok: false, error: 'feed down' } } });
    await page.waitForSelector('.chartNote:text("chart unavailable (feed down)")');
    const share = page.locator('.cardFoot button').nth(1);
    await share.click();
    await page.waitForFunction(() => document.querySelectorAll('.cardFoot button')[1]!.textContent === 'share failed');
    // The share asks for itself rather than trusting the chart's failure.
    expect(await candleAsks(page)).toEqual(['BTC|15m', 'BTC|15m']);
    expect(await hostCalls(page, 'clipboard.writePng')).toEqual([]);
    expect(await hostCalls(page, 'opener.open')).toEqual([]);
    await page.waitForFunction(() => document.querySelectorAll('.cardFoot button')[1]!.textContent === '🔗 share', null, { timeout: 3500 });
  });
});

describe('card charts', () => {
  it.each([420, 560, 1200])('at %i px hide no level label under the last-price tag', async (width) => {
    // the last close sits on the 50% level, as it does when a setup forms there
    const candles = swingCandles();
    candles[candles.length - 1] = { ...candles[candles.length - 1]!, open: 110.4, close: 110, high: 110.6, low: 109.7 };
    const live = [liveSetup(), liveSetup({ marketId: 'SOL', legLow: 100, legHigh: 120, score: 70 })];
    const page = await panelWith(stateWith({ live }), { width, replies: { getCandles: { ok: true, candles } }, init: recordSpots });
    for (const i of [0, 1]) await drawn(page, i).waitFor();
    const spots = await page.evaluate(() => (window as any).__spots as Spot[]);
    const seen = coveredLabels(spots, 'canvas');
    expect(seen.tags).toBeGreaterThanOrEqual(2);
    expect(seen.beside).toBeGreaterThanOrEqual(2);
    expect(seen.covered).toEqual([]);
    if (process.env.KESTROVA_SHOTS) await page.screenshot({ path: `${process.env.KESTROVA_SHOTS}/cards-tag-${width}.png` });
  });

  it('share one request per market and timeframe; hiding is per chart key and outlives a rebuild', async () => {
    const live = [liveSetup(), liveSetup({ strategy: 'level', score: 70 }), liveSetup({ marketId: 'ETH', score: 65 })];
    const page = await panelWith(stateWith({ live }), { height: 2400 });
    for (const i of [0, 1, 2]) await drawn(page, i).waitFor();
    expect((await candleAsks(page)).sort()).toEqual(['BTC|15m', 'ETH|15m']);

    const toggle = page.locator('.card').nth(0).locator('.chartToggle');
    await toggle.click();
    expect(await toggle.textContent()).toBe('▾ show chart');
    expect(await page.locator('.card').nth(0).locator('.chartWrap').evaluate((w) => [w.childElementCount, (w as HTMLElement).dataset.mounted])).toEqual([0, undefined]);
    expect(await drawn(page, 1).count()).toBe(1);

    // A rebuilt list: the fib chart of BTC 15m starts hidden, the level chart stays drawn.
    await pushState(page, stateWith({ live: [...live, liveSetup({ marketId: 'SOL', score: 60 })] }));
    expect(await page.locator('.card').nth(0).locator('.chartToggle').textContent()).toBe('▾ show chart');
    expect(await page.locator('.card').nth(0).locator('.chartWrap').evaluate((w) => w.childElementCount)).toBe(0);
    await drawn(page, 1).waitFor();
    await page.locator('.card').nth(0).locator('.chartToggle').click();
    await drawn(page, 0).waitFor();
    expect((await candleAsks(page)).sort()).toEqual(['BTC|15m', 'ETH|15m', 'SOL|15m']);
  });

  it('acts on the card clicked when two cards share one chart key, keeping every card of the key alike', async () => {
    // two pinned swings on one market and timeframe: one chart key
    const live = [liveSetup({ strategy: 'level', watchId: 'w1' }), liveSetup({ strategy: 'level', watchId: 'w2', score: 70 })];
    const page = await panelWith(stateWith({ live }), { height: 2400 });
    for (const i of [0, 1]) await drawn(page, i).waitFor();
    const toggle = (i: number) => page.locator('.card').nth(i).locator('.chartToggle');
    const state = () => page.evaluate(() => Array.from(document.querySelectorAll('.card')).map((c) => [
      c.querySelector('.chartToggle')!.textContent, c.querySelector('.chartWrap')!.childElementCount > 0,
    ]));
    // the second card's first click hides its chart, and the other card's of that key
    await toggle(1).click();
    expect(await state()).toEqual([['▾ show chart', false], ['▾ show chart', false]]);
    // and either card's click shows both again
    await toggle(0).click();
    for (const i of [0, 1]) await drawn(page, i).waitFor();
    expect(await state()).toEqual([['▴ hide chart', true], ['▴ hide chart', true]]);
    await toggle(0).click();
    await toggle(1).click();
    for (const i of [0, 1]) await drawn(page, i).waitFor();
    expect(await state()).toEqual([['▴ hide chart', true], ['▴ hide chart', true]]);
  });

  it('draws each chart at the size it is shown, inside the box padding and border', async () => {
    const page = await panelWith(stateWith({ live: [liveSetup()] }), { dpr: 1.5, width: 437 });
    await page.addStyleTag({ content: '.chartWrap { padding: 0 7px; border: 3px solid #333; }' });
    await page.locator('.chartToggle').click();
    await page.locator('.chartToggle').click();
    await drawn(page, 0).waitFor();
    await page.waitForFunction(() => (document.querySelector('.chartCanvas') as HTMLCanvasElement).width > 300);
    const m = await page.locator('.chartWrap').evaluate((w) => {
      const c = w.querySelector('canvas')!;
      const cw = getComputedStyle(w);
      return {
        boxContent: w.getBoundingClientRect().width - 2 * 3 - 2 * 7,
        outer: c.getBoundingClientRect().width,
        content: [c.clientWidth, c.clientHeight],
        store: [c.width, c.height],
        padding: cw.paddingLeft,
      };
    });
    expect(m.padding).toBe('7px');
    expect(m.outer).toBeLessThanOrEqual(m.boxContent);
    expect(m.outer).toBeGreaterThan(m.boxContent - 1);
    // The drawing area is the canvas's content box: the backing store maps onto it one to one at the ratio.
    const [w, h] = m.content;
    expect(h).toBe(190);
    expect(m.store).toEqual([Math.round(w! * 1.5), Math.round(190 * 1.5)]);
    expect(await page.locator('.chartCanvas').evaluate((c) => (c as HTMLElement).style.width)).toBe(`${w}px`);
  });

  it('lays each chart out at its shown size before its candles arrive, so the list stays put when they do', async () => {
    const live = [liveSetup(), liveSetup({ marketId: 'ETH', score: 70 }), liveSetup({ marketId: 'SOL', score: 60 })];
    const page = await panelWith(stateWith({ live }), { height: 1600, dpr: 2,
      plan: { getCandles: [{ mode: 'hold' }, { mode: 'hold' }, { mode: 'hold' }] } });
    await page.waitForFunction(() => (window as any).__scanner.held.length === 3);
    const boxes = () => page.evaluate(() => Array.from(document.querySelectorAll('.card')).map((card) => {
      const wrap = card.querySelector('.chartWrap')!;
      const c = wrap.querySelector('canvas')!;
      const r = card.getBoundingClientRect();
      return {
        card: [r.top, r.height],
        canvas: [c.clientWidth, c.clientHeight, wrap.clientWidth - 2],
        drawn: c.dataset.drawn ?? null,
        note: wrap.querySelector('.chartNote')?.textContent ?? null,
      };
    }));
    const before = await boxes();
    for (const b of before) {
      expect(b.canvas[1]).toBe(190);
      expect(b.canvas[0]).toBe(b.canvas[2]);
      expect([b.drawn, b.note]).toEqual([null, 'loading chart…']);
    }
    if (process.env.KESTROVA_SHOTS) await page.screenshot({ path: `${process.env.KESTROVA_SHOTS}/cards-before-draw.png` });

    while (await page.evaluate(() => (window as any).__scanner.release('getCandles')));
    for (const i of [0, 1, 2]) await drawn(page, i).waitFor();
    const after = await boxes();
    expect(after.map((b) => [b.card, b.canvas])).toEqual(before.map((b) => [b.card, b.canvas]));
    expect(after.map((b) => [b.drawn, b.note])).toEqual(Array(3).fill(['1', null]));
    expect(await drawn(page, 0).evaluate((c) => [(c as HTMLCanvasElement).width, (c as HTMLCanvasElement).height]))
      .toEqual([before[0]!.canvas[0]! * 2, 380]);
    if (process.env.KESTROVA_SHOTS) await page.screenshot({ path: `${process.env.KESTROVA_SHOTS}/cards-drawn.png` });
  });

  it('follows its box when the window is narrowed and widened, from the candles it holds', async () => {
    const live = [liveSetup(), liveSetup({ marketId: 'ETH', score: 70 })];
    const page = await panelWith(stateWith({ live }), { width: 900, dpr: 2 });
    // Each drawing writes its title once: count them to see how often the charts are drawn.
    await page.evaluate(() => {
      const w = window as any;
      w.__titles = 0;
      const fillText = CanvasRenderingContext2D.prototype.fillText;
      CanvasRenderingContext2D.prototype.fillText = function (this: CanvasRenderingContext2D, text: string, ...rest: [number, number]) {
        if (/ — (BUY|SELL) /.test(text)) w.__titles++;
        return fillText.call(this, text, ...rest);
      };
    });
    for (const i of [0, 1]) await drawn(page, i).waitFor();
    const asked = (await candleAsks(page)).length;
    const fit = () => page.evaluate(() => ({
      overflow: document.documentElement.scrollWidth - innerWidth,
      boxes: Array.from(document.querySelectorAll('.card')).map((card) => {
        const wrap = card.querySelector('.chartWrap')!;
        const c = wrap.querySelector('canvas')!;
        return {
          inside: c.getBoundingClientRect().right <= card.getBoundingClientRect().right,
          // the drawing fills the box less the canvas's 1 px border each side
          width: [c.clientWidth, wrap.clientWidth - 2],
          store: [c.width, c.height],
        };
      }),
    }));
    const check = async (vw: number) => {
      const before = await page.evaluate(() => (window as any).__titles);
      await page.setViewportSize({ width: vw, height: 900 });
      await page.waitForFunction(() => Array.from(document.querySelectorAll('.chartWrap')).every((w) =>
        w.querySelector('canvas')!.clientWidth === w.clientWidth - 2));
      await page.waitForFunction((n) => (window as any).__titles - n >= 2, before);
      // a second drawing for the same change would come a frame or more later: give it time to show
      await page.waitForTimeout(200);
      const f = await fit();
      expect(f.overflow).toBeLessThanOrEqual(0);
      for (const b of f.boxes) {
        expect(b.inside).toBe(true);
        expect(b.width[0]).toBe(b.width[1]);
        expect(b.store).toEqual([b.width[0]! * 2, 380]);
      }
      // one new drawing per chart for the one change of size
      expect(await page.evaluate(() => (window as any).__titles) - before).toBe(2);
      return f.boxes[0]!.width[0]!;
    };
    const narrow = await check(420);
    const wide = await check(1300);
    expect(narrow).toBeLessThan(420);
    expect(wide).toBeGreaterThan(1200);
    expect((await candleAsks(page)).length).toBe(asked);
  });

  it('mounts charts near the viewport, drops far ones, and refetches only after 120 s', async () => {
    const ids = MARKETS.slice(0, 24).map((m) => m.id);
    const live = ids.map((marketId, i) => liveSetup({ marketId, score: 90 - i }));
    const page = await panelWith(stateWith({ live }), { time: NOW, height: 800 });
    await drawn(page, 0).waitFor();

    // Every box within 300 px of the viewport holds a drawn chart; every other one a blank canvas
    // of the same size, its backing store freed.
    const layout = () => page.evaluate(() => Array.from(document.querySelectorAll<HTMLElement>('.chartWrap')).map((w) => {
      const r = w.getBoundingClientRect();
      const c = w.querySelector('canvas')!;
      return { near: r.bottom >= -300 && r.top <= innerHeight + 300, mounted: w.dataset.mounted === '1', kids: w.childElementCount,
        drawn: c.dataset.drawn === '1', store: c.width * c.height, h: c.clientHeight };
    }));
    // Settled: every box mounted exactly when near, and so for several frames on end, as charts
    // that arrive push their neighbours out of reach.
    const settle = async () => {
      await page.evaluate(() => { (window as any).__steady = 0; });
      await page.waitForFunction(() => {
        const w = window as any;
        const ok = Array.from(document.querySelectorAll<HTMLElement>('.chartWrap')).every((b) => {
          const r = b.getBoundingClientRect();
          const near = r.bottom >= -300 && r.top <= innerHeight + 300;
          return near === (b.dataset.mounted === '1') && near === (b.querySelector('canvas')!.dataset.drawn === '1');
        });
        w.__steady = ok ? w.__steady + 1 : 0;
        return w.__steady >= 5;
      });
      const l = await layout();
      for (const b of l) {
        expect([b.kids, b.h]).toEqual([1, 190]);
        expect(b.drawn).toBe(b.mounted);
        if (!b.mounted) expect(b.store).toBe(0);
      }
      return l;
    };
    const top = await settle();
    const topIds = ids.filter((_, i) => top[i]!.near);
    expect(topIds.length).toBeGreaterThan(0);
    expect(topIds.length).toBeLessThan(8);
    // Boxes have their size before their charts arrive, so the first boxes found near are the ones
    // that stay near: none is asked for and then pushed out of reach.
    expect((await candleAsks(page)).sort()).toEqual(topIds.map((id) => `${id}|15m`).sort());

    const scrollTo = async (y: 'top' | 'bottom') => {
      await page.evaluate((where) => window.scrollTo(0, where === 'top' ? 0 : document.body.scrollHeight), y);
      return settle();
    };
    const asksFor = async (id: string) => (await candleAsks(page)).filter((k) => k === `${id}|15m`).length;

    const bottom = await scrollTo('bottom');
    expect(bottom.slice(0, topIds.length).every((b) => !b.mounted)).toBe(true);
    expect(bottom.at(-1)!.mounted).toBe(true);

    // Back within 120 s, exactly at the edge: drawn from the cache.
    await ctx!.clock.setFixedTime(NOW + 120_000);
    await scrollTo('top');
    await drawn(page, 0).waitFor();
    expect(await asksFor(ids[0]!)).toBe(1);

    // One millisecond more and the entry is stale.
    await scrollTo('bottom');
    await ctx!.clock.setFixedTime(NOW + 120_001);
    await scrollTo('top');
    await page.waitForFunction((k) => (window as any).__scanner.log.filter((m: any) => m.type === 'getCandles' && m.marketId === k).length === 2, ids[0]);
    await drawn(page, 0).waitFor();
  });

  it('leaves a chart alone when its candles arrive after it was hidden or scrolled away', async () => {
    const ids = MARKETS.slice(0, 12).map((m) => m.id);
    const live = ids.map((marketId, i) => liveSetup({ marketId, score: 90 - i }));
    const page = await panelWith(stateWith({ live }), { height: 700, plan: { getCandles: [{ mode: 'hold' }] } });
    await page.waitForFunction(() => (window as any).__scanner.held.length === 1);
    const heldFor = (await messages(page, 'getCandles'))[0];
    const first = page.locator('.card').nth(0);
    expect(heldFor.marketId).toBe(ids[0]);
    expect(await first.locator('.chartNote').textContent()).toBe('loading chart…');

    await first.locator('.chartToggle').click();
    await page.evaluate(() => (window as any).__scanner.release('getCandles'));
    await drain(page);
    expect(await first.locator('.chartWrap').evaluate((w) => w.childElementCount)).toBe(0);
    expect(await first.locator('.chartToggle').textContent()).toBe('▾ show chart');

    // Shown again: drawn from what the late reply cached. Then a fresh mount is held and the box
    // scrolled far away; the failure that arrives later writes nothing into it.
    await first.locator('.chartToggle').click();
    await drawn(page, 0).waitFor();
    expect((await candleAsks(page)).filter((k) => k === `${ids[0]}|15m`)).toHaveLength(1);
    const second = page.locator('.card').nth(1);
    await drawn(page, 1).waitFor();
    await second.locator('.chartToggle').click();
    await page.evaluate(() => {
      const s = (window as any).__scanner;
      s.plan('getCandles', [{ mode: 'hold' }]);
    });
    await ctx!.clock.setFixedTime(Date.now() + 200_000);
    await second.locator('.chartToggle').click();
    await page.waitForFunction(() => (window as any).__scanner.held.length === 1);
    await page.evaluate(() => window.scrollTo(0, document.body.scrollHeight));
    await page.waitForFunction(() => (document.querySelectorAll('.chartWrap')[1] as HTMLElement).dataset.mounted === undefined);
    await page.evaluate(() => (window as any).__scanner.release('getCandles', { ok: false, error: 'late failure' }));
    await drain(page);
    expect(await second.locator('.chartWrap').evaluate((w) => [w.childElementCount, w.querySelector('canvas')!.dataset.drawn,
      w.querySelector('canvas')!.width])).toEqual([1, undefined, 0]);
  });

  it('says why a chart is missing: the service error, or no data', async () => {
    const page = await panelWith(stateWith({ live: [liveSetup()] }), { replies: { getCandles: { ok: false, error: 'HTTP 503' } } });
    const note = page.locator('.chartNote');
    const remount = async () => {
      await page.locator('.chartToggle').click();
      await page.locator('.chartToggle').click();
    };
    await page.waitForSelector('.chartNote:text("chart unavailable (HTTP 503)")');
    // No reply twice (the retry comes 400 ms later), then an empty list: both are no data.
    await page.evaluate(() => (window as any).__scanner.plan('getCandles', [{ mode: 'drop' }, { mode: 'drop' }]));
    await remount();
    await page.waitForSelector('.chartNote:text("chart unavailable (no data)")');
    await page.evaluate(() => { (window as any).__scanner.replies.getCandles = { ok: true, candles: [] }; });
    await remount();
    await page.waitForFunction(() => (window as any).__scanner.count('getCandles') === 4);
    await drain(page);
    expect(await note.textContent()).toBe('chart unavailable (no data)');
  });

  it('opens the large chart of a card: the setup under viewSetup, then the chart overlay', async () => {
    const s = liveSetup({ marketId: 'ETH', sentiment: 33 });
    const page = await panelWith(stateWith({ live: [s] }));
    await drawn(page, 0).click();
    await page.waitForSelector('.fibOverlay[data-url="chart.html"]', { state: 'attached' });
    expect(await page.evaluate(() => JSON.parse(localStorage.getItem('ss_viewSetup')!))).toEqual(s as LiveSetup);
    const asks = await candleAsks(page);
    // The card chart's own request, then the bridge's fetch for the chart view.
    expect(asks).toEqual(['ETH|15m', 'ETH|15m']);
  });
});
