// The large chart view in its overlay over the real panel, against the scripted scanner worker:
// what it reads and draws, what it does when the service or the host fails, and its picture buttons.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { BrowserContext, Frame, Page } from 'playwright-core';
import { sharePageUrl } from '../../src/core/branding';
import type { LiveSetup } from '../../src/core/records';
import { shareText } from '../../src/core/sharecard';
import type { Candle } from '../../src/engine/types';
import { reopenedSetup } from '../../src/panel/ledger';
import { captionShown, hostCalls, overlayFrame, startApp, type App, type HostReply } from './harness';
import { ledgerRow, liveSetup, stateWith, swingCandles } from '../fixtures/panel-records';
import { drain, messages, scannerContext, type Rule } from './scanner-script';
import { coveredLabels, recordSpots, type Spot } from './fixtures/text-spots';

const CANDLES = swingCandles();
const NO_SETUP = 'No setup selected — open a chart from the Kestrova panel.';
const CAPTIONS = { copyImgBtn: '🖼 copy image', dlBtn: '⬇ download', shareBtn: '𝕏 share' } as const;
type PictureButton = keyof typeof CAPTIONS;

let app: App;
let ctx: BrowserContext;
/** One panel serves every test; each lays its own chart views over it. */
let page: Page;

beforeAll(async () => {
  app = await startApp();
  ctx = await scannerContext(app, {
    replies: { getState: stateWith(), getCandles: { ok: true, candles: CANDLES } },
  });
  // Every text drawn on a canvas goes to `__texts` of its frame, and `devicePixelRatio` reads what
  // the panel's `__dpr` says when it says anything.
  await ctx.addInitScript(() => {
    const w = window as any;
    w.__texts = [];
    for (const proto of [CanvasRenderingContext2D.prototype, OffscreenCanvasRenderingContext2D.prototype] as any[]) {
      const fillText = proto.fillText;
      proto.fillText = function (this: any, text: unknown, ...rest: unknown[]) {
        w.__texts.push({ on: this.canvas instanceof HTMLCanvasElement ? this.canvas.id : 'card', text: String(text) });
        return fillText.call(this, text, ...rest);
      };
    }
    const real = Object.getOwnPropertyDescriptor(window, 'devicePixelRatio')!.get!;
    Object.defineProperty(window, 'devicePixelRatio', {
      get() { const r = (window.top as any).__dpr; return r === undefined ? real.call(window) : r; },
      configurable: true,
    });
  });
  await ctx.addInitScript(recordSpots);
  page = await ctx.newPage();
  await page.goto(`${app.origin}/app/panel.html`);
  await page.waitForFunction(() => (window as any).__scanner?.count('getState') > 0 && !!document.querySelector('#histStats'));
  await page.evaluate(() => { (window as any).__hostDefaults = JSON.stringify((window as any).__hostReplies); });
});

afterAll(async () => {
  await ctx?.close();
  await app?.close();
});

interface Opts {
  host?: Record<string, HostReply>;
  width?: number;
  height?: number;
  /** What `devicePixelRatio` reads in the chart view. */
  dpr?: number;
}

/** The shared panel, cleared of what earlier tests left: logs, queued rules, host answers, overlays. */
async function panel(opts: Opts = {}): Promise<Page> {
  await page.setViewportSize({ width: opts.width ?? 1200, height: opts.height ?? 800 });
  await page.evaluate(({ host, dpr }) => {
    const w = window as any;
    for (const o of Array.from(document.querySelectorAll('.fibOverlay'))) o.remove();
    w.__hostCalls.length = 0;
    w.__hostReplies = { ...JSON.parse(w.__hostDefaults), ...host };
    w.__dpr = dpr;
    const s = w.__scanner;
    s.log.length = 0;
    s.rules = {};
    s.held.length = 0;
  }, { host: opts.host ?? {}, dpr: opts.dpr });
  return page;
}

/**
 * Lays the chart view over the panel for `setup` (none: no `viewSetup`). The setup goes straight
 * into page storage so the panel does not re-read its state; `plan` queues scanner rules, the
 * bridge's own candle fetch taking the first "getCandles" rule.
 */
async function openChart(page: Page, setup: LiveSetup | null, plan: Record<string, Rule[]> = {}): Promise<Frame> {
  await page.evaluate(({ s, p }) => {
    for (const k of Object.keys(localStorage)) if (k.startsWith('ss_candles|')) localStorage.removeItem(k);
    if (s) localStorage.setItem('ss_viewSetup', JSON.stringify(s));
    else localStorage.removeItem('ss_viewSetup');
    for (const [type, rules] of Object.entries(p)) (window as any).__scanner.plan(type, rules);
    return (window as any).chrome.tabs.create({ url: 'chart.html' });
  }, { s: setup, p: plan });
  const frame = await overlayFrame(page, 'chart.html');
  await frame.waitForFunction(() => {
    const note = document.getElementById('viewNote');
    return note && (note.hidden || note.textContent !== 'loading…');
  });
  return frame;
}

function view(frame: Frame) {
  return frame.evaluate(() => {
    const t = (id: string) => document.getElementById(id)!.textContent;
    const canvas = document.getElementById('bigChart') as HTMLCanvasElement;
    const note = document.getElementById('viewNote')!;
    const texts = ((window as any).__texts as Array<{ on: string; text: string }>).filter((x) => x.on === 'bigChart');
    return {
      title: t('viewTitle'),
      doc: document.title,
      note: note.hidden ? null : note.textContent,
      shown: !canvas.hidden,
      // the chart's title and times label are its last two texts
      drawn: texts.slice(-2).map((x) => x.text),
    };
  });
}

const cardTexts = (frame: Frame): Promise<string[]> =>
  frame.evaluate(() => ((window as any).__texts as Array<{ on: string; text: string }>).filter((x) => x.on === 'card').map((x) => x.text));

const pngSize = (b64: string) => {
  const b = Buffer.from(b64, 'base64');
  expect([...b.subarray(0, 8)]).toEqual([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);
  return [b.readUInt32BE(16), b.readUInt32BE(20)];
};

async function press(frame: Frame, id: PictureButton | 'viewRefresh'): Promise<void> {
  await frame.click('#' + id);
}


const TIMES = '2026-03-09 01:00 → 2026-03-10 11:45 UTC';

describe('opening the view', () => {
  it('reads the setup from viewSetup and draws it, answered from the candles stashed when the overlay opened', async () => {
    const page = await panel();
    const frame = await openChart(page, liveSetup());
    expect(await view(frame)).toEqual({
      title: 'BTC · 15m · BUY · Fib 50% Retracement · score 76',
      doc: 'BTC 15m BUY — Kestrova',
      note: null,
      shown: true,
      drawn: ['BTC 15m — BUY Fib 50% (score 76) · R:R 1.79', TIMES],
    });
    // The bridge's fetch before the overlay was the only one: the view's own came from the stash.
    expect((await messages(page, 'getCandles')).map((m) => [m.marketId, m.tf])).toEqual([['BTC', '15m']]);
    // 140 candles, the ring and entry lines in their colours: really drawn, not just sized.
    const entryPixels = await frame.evaluate(() => {
      const c = document.getElementById('bigChart') as HTMLCanvasElement;
      const d = c.getContext('2d')!.getImageData(0, 0, c.width, c.height).data;
      let n = 0;
      for (let i = 0; i < d.length; i += 4) if (Math.abs(d[i]! - 0xe3) < 6 && Math.abs(d[i + 1]! - 0xb3) < 6 && Math.abs(d[i + 2]! - 0x41) < 6) n++;
      return n;
    });
    expect(entryPixels).toBeGreaterThan(500);
  });

  it.each([
    ['a level setup', liveSetup({ strategy: 'level' }), 'BTC · 15m · BUY · Fib 50% Retracement · score 76',
      'BTC 15m — BUY Fib 50% (score 76) · R:R 1.79'],
    ['a SELL breakout', liveSetup({ marketId: 'XAUUSD', tf: '1h', side: 'SELL', strategy: 'breakout', score: 68, rr: 2 }),
      'XAUUSD · 1h · SELL · Range Breakout · score 68', 'XAUUSD 1h — SELL Range Breakout (score 68) · R:R 2.00'],
    ['a reopened ledger row', reopenedSetup(ledgerRow({ outcome: 'tp1', marketId: 'ETH', score: 81 })),
      'ETH · 15m · BUY · Fib 50% Retracement · score 81 · TP1 ✓', 'ETH 15m — BUY Fib 50% (score 81) · R:R 1.79'],
  ])('titles %s in the top bar and on the chart', async (_case, setup, title, chartTitle) => {
    const page = await panel();
    const frame = await openChart(page, setup);
    const v = await view(frame);
    expect([v.title, v.drawn[0], v.doc]).toEqual([title, chartTitle, `${setup.marketId} ${setup.tf} ${setup.side} — Kestrova`]);
  });

  it.each([
    // window, device ratio, the ratio drawn at
    [1200, 800, 1, 1],
    [1200, 800, 3, 2],
    [900, 700, 1.5, 1.5],
    [900, 700, 0, 1],
    // the smallest window: drawn at the size it is shown, not drawn wider and scaled down
    [420, 560, 2, 2],
  ])('in a %i×%i window at ratio %d draws at ratio %d, at the size it is shown', async (width, height, dpr, drawnAt) => {
    const page = await panel({ width, height, dpr });
    const frame = await openChart(page, liveSetup());
    const measure = () => frame.evaluate(() => {
      const c = document.getElementById('bigChart') as HTMLCanvasElement;
      const area = c.parentElement!;
      const cs = getComputedStyle(area);
      const r = area.getBoundingClientRect();
      const box = c.getBoundingClientRect();
      return {
        areaW: r.width - parseFloat(cs.paddingLeft) - parseFloat(cs.paddingRight),
        areaH: r.height - parseFloat(cs.paddingTop) - parseFloat(cs.paddingBottom),
        w: c.width, h: c.height, styleW: c.style.width, styleH: c.style.height,
        cw: c.clientWidth, ch: c.clientHeight, outerW: box.width, outerH: box.height,
      };
    });
    const check = async () => {
      const m = await measure();
      const cssW = Math.floor(m.areaW) - 2;
      const cssH = Math.floor(m.areaH) - 2;
      expect([m.styleW, m.styleH]).toEqual([`${cssW}px`, `${cssH}px`]);
      expect([m.w, m.h]).toEqual([Math.round(cssW * drawnAt), Math.round(cssH * drawnAt)]);
      expect(m.outerW).toBeLessThanOrEqual(m.areaW);
      expect(m.outerH).toBeLessThanOrEqual(m.areaH);
      expect([m.cw, m.ch]).toEqual([cssW, cssH]);
      return m;
    };
    const first = await check();
    // a resize draws it again at the new size
    await page.setViewportSize({ width: width + 400, height: height + 200 });
    await frame.waitForFunction((was) => {
      const c = document.getElementById('bigChart') as HTMLCanvasElement;
      return c.style.width + c.style.height !== was;
    }, first.styleW + first.styleH);
    await check();
  });
});

describe('the top bar title', () => {
  it.each([420, 560, 1200])('is whole at %i px, the score and outcome tag included', async (width) => {
    const page = await panel({ width, height: 600 });
    const row = ledgerRow({ marketId: 'XAUUSD', outcome: 'tp1' });
    const frame = await openChart(page, reopenedSetup(row));
    const t = await frame.evaluate(() => {
      const e = document.getElementById('viewTitle')!;
      const r = e.getBoundingClientRect();
      const range = document.createRange();
      range.selectNodeContents(e);
      const text = range.getBoundingClientRect();
      return {
        text: e.textContent, cut: e.scrollWidth > e.clientWidth || e.scrollHeight > e.clientHeight,
        inside: text.left >= r.left - 0.5 && text.right <= r.right + 0.5 && r.right <= document.documentElement.clientWidth,
      };
    });
    expect(t).toMatchObject({ text: 'XAUUSD · 15m · BUY · Fib 50% Retracement · score 76 · TP1 ✓', cut: false, inside: true });
  });
});

describe('the last-price tag', () => {
  it.each([[420, 560], [1200, 800]])('at %i×%i covers no level label, on the chart and on the share card', async (width, height) => {
    // the last close sits on the 50% level, where the setup formed
    const candles = swingCandles();
    candles[candles.length - 1] = { ...candles[candles.length - 1]!, open: 110.4, close: 110, high: 110.6, low: 109.7 };
    const page = await panel({ width, height });
    const frame = await openChart(page, liveSetup(), { getCandles: [{ mode: 'answer', reply: { ok: true, candles } }] });
    expect(await view(frame)).toMatchObject({ shown: true });
    await press(frame, 'copyImgBtn');
    await captionShown(frame, '#copyImgBtn', '✓ copied');
    const spots = await frame.evaluate(() => (window as any).__spots as Spot[]);
    for (const on of ['bigChart', 'offscreen']) {
      const seen = coveredLabels(spots, on);
      expect([on, seen.tags > 0, seen.beside > 0, seen.covered]).toEqual([on, true, true, []]);
    }
    if (process.env.KESTROVA_SHOTS) await page.screenshot({ path: `${process.env.KESTROVA_SHOTS}/chartview-tag-${width}.png` });
  });
});

describe('settings from "getState"', () => {
  const UK = /^🕐 \d\d\/\d\d\/\d{4} \d\d:\d\d \(local\)$/;
  const ISO = /^🕐 \d{4}-\d\d-\d\d \d\d:\d\d \(local\)$/;
  const whole = (settings: Record<string, unknown>) => stateWith({}, settings as never);

  it.each([
    ['a whole reply', { mode: 'answer', reply: whole({ shareLayout: 'portrait', dateFormat: 'iso' }) }, [1080, 1350], ISO],
    ['an ok false reply', { mode: 'answer', reply: { ok: false, error: 'busy' } }, [1200, 675], UK],
    ['a reply without settings', { mode: 'answer', reply: { ...stateWith(), settings: undefined } }, [1200, 675], UK],
    ['settings of the wrong type', { mode: 'answer', reply: { ...stateWith(), settings: 'portrait' } }, [1200, 675], UK],
    ['values the page does not offer', { mode: 'answer', reply: whole({ shareLayout: 'square', dateFormat: 'eu' }) }, [1200, 675], UK],
    ['one value it offers and one it does not', { mode: 'answer', reply: whole({ shareLayout: 'portrait', dateFormat: 7 }) }, [1080, 1350], UK],
    ['no reply', { mode: 'drop' }, [1200, 675], UK],
  ] as const)('after %s the view reads its setup and shares in the right layout and date form', async (_case, rule, size, when) => {
    const page = await panel();
    const frame = await openChart(page, liveSetup(), { getState: [rule as Rule] });
    const v = await view(frame);
    expect([v.title, v.shown]).toEqual(['BTC · 15m · BUY · Fib 50% Retracement · score 76', true]);
    await press(frame, 'copyImgBtn');
    await page.waitForFunction(() => (window as any).__hostCalls.some((c: any) => c.cmd === 'clipboard.writePng'));
    expect(pngSize(String((await hostCalls(page, 'clipboard.writePng'))[0]!.args!.base64))).toEqual(size);
    expect((await cardTexts(frame)).filter((t) => t.startsWith('🕐'))).toEqual([expect.stringMatching(when)]);
  });
});

describe('when there is nothing to draw', () => {
  it.each([
    ['refused', { mode: 'refuse', error: 'HTTP 503' }, 'chart data unavailable (HTTP 503)'],
    ['unanswered', { mode: 'drop' }, 'chart data unavailable (no reply)'],
    ['answered with no candles', { mode: 'answer', reply: { ok: true, candles: [] } }, 'chart data unavailable (no data)'],
    ['answered ok without a list', { mode: 'answer', reply: { ok: true } }, 'chart data unavailable (no data)'],
    ['refused without a reason', { mode: 'answer', reply: { ok: false } }, 'chart data unavailable (no data)'],
  ] as const)('a candle request %s reads as unavailable and no picture can be made', async (_case, rule, note) => {
    const page = await panel();
    // the bridge's fetch fails, so the view asks for itself
    const frame = await openChart(page, liveSetup(), { getCandles: [{ mode: 'refuse' }, rule as Rule] });
    expect(await view(frame)).toMatchObject({ note, shown: false });
    expect((await messages(page, 'getCandles')).map((m) => [m.type, m.marketId, m.tf])).toEqual(Array(2).fill(['getCandles', 'BTC', '15m']));
    for (const id of Object.keys(CAPTIONS) as PictureButton[]) {
      await press(frame, id);
      await captionShown(frame, `#${id}`, 'failed');
    }
    // Nothing may reach the host after the buttons have answered either: give a late call time to show.
    await page.waitForTimeout(300);
    expect((await hostCalls(page)).map((c) => c.cmd).filter((c) => !c.startsWith('notification'))).toEqual([]);
  });

  it('without a setup says how to open one; refresh keeps saying it and asks for nothing', async () => {
    const page = await panel();
    const frame = await openChart(page, null);
    expect(await view(frame)).toEqual({ title: 'Kestrova chart', doc: 'Kestrova — Chart', note: NO_SETUP, shown: false, drawn: [] });
    await press(frame, 'viewRefresh');
    await press(frame, 'shareBtn');
    expect(await view(frame)).toMatchObject({ note: NO_SETUP, shown: false });
    await captionShown(frame, '#shareBtn', 'failed');
    await frame.waitForFunction(() => document.getElementById('shareBtn')!.textContent === '𝕏 share', undefined, { timeout: 4000 });
    expect(await messages(page, 'getCandles')).toEqual([]);
    expect(await frame.evaluate(() => getComputedStyle(document.getElementById('closeBtn')!).display)).toBe('none');
  });
});

describe('refresh', () => {
  /** The same series an hour later: its times label moves on. */
  const later: Candle[] = CANDLES.map((c) => ({ ...c, time: c.time + 3_600_000 }));

  it('pressed while the view still starts, says refreshing and draws once the setup is read', async () => {
    const page = await panel();
    await page.evaluate((s) => {
      localStorage.setItem('ss_viewSetup', JSON.stringify(s));
      (window as any).__scanner.plan('getState', [{ mode: 'hold' }]);
      return (window as any).chrome.tabs.create({ url: 'chart.html' });
    }, liveSetup());
    const frame = await overlayFrame(page, 'chart.html');
    await page.waitForFunction(() => (window as any).__scanner.held.some((h: any) => h.type === 'getState'));
    // The bridge's stash would answer the view's own request; let it go to the service, to count it.
    await frame.evaluate(() => localStorage.setItem('ss_candles|BTC|15m', JSON.stringify({ t: Date.now() - 181_000, candles: [] })));
    const before = (await messages(page, 'getCandles')).length;
    await press(frame, 'viewRefresh');
    expect(await view(frame)).toMatchObject({ note: 'refreshing…', shown: false });
    await drain(frame);
    expect((await messages(page, 'getCandles')).length).toBe(before);

    await page.evaluate(() => (window as any).__scanner.release('getState'));
    await frame.waitForFunction(() => document.getElementById('viewNote')!.hidden);
    expect(await view(frame)).toMatchObject({ title: 'BTC · 15m · BUY · Fib 50% Retracement · score 76', note: null, shown: true, drawn: [expect.any(String), TIMES] });
    // drawn, so its one request has been answered: give a second request time to go out
    await page.waitForTimeout(300);
    expect((await messages(page, 'getCandles')).length).toBe(before + 1);
    // The picture can be made: the setup was read, not taken for missing.
    await press(frame, 'copyImgBtn');
    await page.waitForFunction(() => (window as any).__hostCalls.some((c: any) => c.cmd === 'clipboard.writePng'));
    await captionShown(frame, '#copyImgBtn', '✓ copied');
  });

  it('keeps the chart through a failed refresh, draws a good one, and lets no older reply land over a newer one', async () => {
    const page = await panel();
    const frame = await openChart(page, liveSetup());
    // A stash older than 180 s no longer answers: the requests go to the scanner service.
    await frame.evaluate(() => localStorage.setItem('ss_candles|BTC|15m', JSON.stringify({ t: Date.now() - 181_000, candles: [] })));
    const asked = async () => (await messages(page, 'getCandles')).length;
    const release = (reply: unknown) => page.evaluate((r) => (window as any).__scanner.release('getCandles', r), reply);

    await page.evaluate(() => (window as any).__scanner.plan('getCandles', [{ mode: 'hold' }]));
    await press(frame, 'viewRefresh');
    await page.waitForFunction(() => (window as any).__scanner.count('getCandles') === 2);
    expect(await view(frame)).toMatchObject({ note: 'refreshing…', shown: true, drawn: [expect.any(String), TIMES] });
    await release({ ok: false, error: 'HTTP 429' });
    await frame.waitForFunction(() => document.getElementById('viewNote')!.textContent !== 'refreshing…');
    expect(await view(frame)).toMatchObject({ note: 'chart data unavailable (HTTP 429)', shown: true, drawn: [expect.any(String), TIMES] });

    // two refreshes whose replies come back in the wrong order
    await page.evaluate(() => (window as any).__scanner.plan('getCandles', [{ mode: 'hold' }, { mode: 'hold' }]));
    await press(frame, 'viewRefresh');
    await press(frame, 'viewRefresh');
    await page.waitForFunction(() => (window as any).__scanner.count('getCandles') === 4);
    expect((await messages(page, 'getCandles')).at(-1)).toEqual({ type: 'getCandles', marketId: 'BTC', tf: '15m' });
    await page.evaluate((r) => {
      const s = (window as any).__scanner;
      const [newer] = s.held.splice(1, 1);
      s.answer(newer.id, r);
    }, { ok: true, candles: later });
    await frame.waitForFunction(() => document.getElementById('viewNote')!.hidden);
    await release({ ok: true, candles: [] }); // the older reply, last
    await drain(frame);
    expect(await view(frame)).toMatchObject({ note: null, shown: true, drawn: [expect.any(String), '2026-03-09 02:00 → 2026-03-10 12:45 UTC'] });
    expect(await asked()).toBe(4);
  });
});

describe('picture buttons', () => {
  it('copies the share picture, each press on its own, and the caption comes back', async () => {
    const page = await panel();
    const frame = await openChart(page, liveSetup());
    await frame.evaluate(() => { document.getElementById('copyImgBtn')!.click(); document.getElementById('copyImgBtn')!.click(); });
    await page.waitForFunction(() => (window as any).__hostCalls.filter((c: any) => c.cmd === 'clipboard.writePng').length === 2);
    await captionShown(frame, '#copyImgBtn', '✓ copied');
    expect(pngSize(String((await hostCalls(page, 'clipboard.writePng'))[0]!.args!.base64))).toEqual([1200, 675]);
    await frame.waitForFunction(() => document.getElementById('copyImgBtn')!.textContent === '🖼 copy image', undefined, { timeout: 4000 });
  });

  it('downloads through the save dialog under the market, timeframe and time, and reads saved when cancelled too', async () => {
    const page = await panel();
    const frame = await openChart(page, liveSetup());
    const before = Date.now();
    await press(frame, 'dlBtn');
    await page.waitForFunction(() => (window as any).__hostCalls.some((c: any) => c.cmd === 'fs.writeFile'));
    const after = Date.now();
    await captionShown(frame, '#dlBtn', '✓ saved');
    const [dialog] = await hostCalls(page, 'dialog.save');
    const name = String(dialog!.args!.defaultPath);
    expect(name).toMatch(/^kestrova-BTC-15m-\d{13}\.png$/);
    const ms = Number(name.slice('kestrova-BTC-15m-'.length, -4));
    expect(ms).toBeGreaterThanOrEqual(before - 5000);
    expect(ms).toBeLessThanOrEqual(after);
    expect(dialog!.args!.filters).toEqual([{ name: 'PNG image', extensions: ['png'] }]);
    const [write] = await hostCalls(page, 'fs.writeFile');
    expect(write!.args!.path).toBe('/home/trader/chart.png');
    expect(pngSize(String(write!.args!.base64))).toEqual([1200, 675]);
    // the link is gone again
    expect(await frame.evaluate(() => document.querySelectorAll('a').length)).toBe(0);

    await page.evaluate(() => { (window as any).__hostReplies['dialog.save'] = { value: null }; });
    const noMarket = { ...liveSetup(), marketId: '' } as LiveSetup;
    const again = await openChart(page, noMarket);
    await press(again, 'dlBtn');
    await page.waitForFunction(() => (window as any).__hostCalls.filter((c: any) => c.cmd === 'dialog.save').length === 2);
    await captionShown(again, '#dlBtn', '✓ saved');
    expect(String((await hostCalls(page, 'dialog.save'))[1]!.args!.defaultPath)).toMatch(/^kestrova-setup-15m-\d{13}\.png$/);
    // A cancelled dialog writes nothing: give a wrong write after its answer time to show.
    await page.waitForTimeout(300);
    expect(await hostCalls(page, 'fs.writeFile')).toHaveLength(1);
  });

  it('shares: the picture to the clipboard, then the post page with the three lines of the share text', async () => {
    const page = await panel();
    const s = liveSetup();
    const frame = await openChart(page, s);
    await press(frame, 'shareBtn');
    await page.waitForFunction(() => (window as any).__hostCalls.some((c: any) => c.cmd === 'opener.open'));
    await captionShown(frame, '#shareBtn', '✓ image copied');
    expect(pngSize(String((await hostCalls(page, 'clipboard.writePng'))[0]!.args!.base64))).toEqual([1200, 675]);
    const url = String((await hostCalls(page, 'opener.open'))[0]!.args!.url);
    expect(url).toBe(sharePageUrl(shareText(s)));
    expect(url).toMatch(/^https:\/\/x\.com\/intent\/post\?text=BUY%20%24BTC%2015m%20%E2%80%94%20Fib%2050%25%20setup%20\(score%2076\)%0AEntry%20/);
    expect(url.split('%0A')).toHaveLength(3);
    expect(url).toContain('Spotted%20by%20Kestrova%20%E2%86%92%20https%3A%2F%2F');
  });

  it.each([
    ['the clipboard refuses the picture', { 'clipboard.writePng': { error: 'clipboard busy' } }, ['copyImgBtn', 'shareBtn'], 0],
    ['the browser cannot be opened', { 'opener.open': { error: 'no browser' } }, ['shareBtn'], 1],
  ] as const)('reads failed when %s, and opens no post page without the picture', async (_case, host, buttons, opens) => {
    const page = await panel({ host });
    const frame = await openChart(page, liveSetup());
    for (const id of buttons) {
      await press(frame, id);
      await frame.waitForFunction((i) => document.getElementById(i)!.textContent === 'failed', id);
    }
    expect(await hostCalls(page, 'opener.open')).toHaveLength(opens);
    await frame.waitForFunction((b) => b.every(([i, c]) => document.getElementById(i)!.textContent === c),
      buttons.map((id) => [id, CAPTIONS[id]]), { timeout: 4000 });
  });

  it('shares a reopened ledger row with "—" for the depth the ledger does not keep', async () => {
    const page = await panel();
    const frame = await openChart(page, reopenedSetup(ledgerRow({ outcome: 'sl' })));
    await press(frame, 'copyImgBtn');
    await page.waitForFunction(() => (window as any).__hostCalls.some((c: any) => c.cmd === 'clipboard.writePng'));
    const texts = await cardTexts(frame);
    expect(texts.slice(texts.indexOf('Retrace'), texts.indexOf('Retrace') + 2)).toEqual(['Retrace', '—']);
    const all = [...texts, ...(await frame.evaluate(() => (window as any).__texts.map((x: any) => x.text)))];
    expect(all.filter((t) => /NaN|undefined/.test(t))).toEqual([]);
  });

  it('shows market names, outcome tags and error texts as text, never as markup', async () => {
    const page = await panel();
    const evil = '<img src=x onerror="window.__owned=1"><b>X</b>';
    const frame = await openChart(page, { ...liveSetup(), marketId: evil, outcomeTag: '<i>TP1</i>' },
      { getCandles: [{ mode: 'refuse', error: evil }, { mode: 'refuse', error: evil }] });
    const v = await view(frame);
    expect(v.title).toBe(`${evil} · 15m · BUY · Fib 50% Retracement · score 76 · <i>TP1</i>`);
    expect(v.note).toBe(`chart data unavailable (${evil})`);
    expect(await frame.evaluate(() => [document.querySelectorAll('img, b, i').length, (window as any).__owned])).toEqual([0, undefined]);
  });
});

it('closes its overlay from its close button', async () => {
  const page = await panel();
  const frame = await openChart(page, liveSetup());
  await frame.evaluate(() => { setTimeout(() => document.getElementById('closeBtn')!.click()); });
  await page.waitForFunction(() => !document.querySelector('.fibOverlay'));
});
