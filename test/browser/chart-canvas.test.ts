// The chart and the share picture on real canvases in headless Chromium: pixels where the scene
// says they are, sizing at the capped pixel ratio, and PNGs of the card's two sizes.
import { build } from 'esbuild';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { inflateSync } from 'node:zlib';
import type { Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { LiveSetup } from '../../src/core/records';
import type { Candle } from '../../src/engine/types';
import { startApp, type App } from './harness';

const ROOT = join(__dirname, '../..');
let app: App;
let bundle: string;

beforeAll(async () => {
  app = await startApp();
  const out = await build({
    stdin: {
      contents: `import * as chart from './src/core/chart'; import * as size from './src/core/chart-size';
        import * as card from './src/core/sharecard'; window.K = { ...chart, ...size, ...card };`,
      resolveDir: ROOT,
      loader: 'ts',
    },
    bundle: true,
    write: false,
    format: 'iife',
    target: 'chrome102',
    logLevel: 'warning',
    define: { __KESTROVA_BRANDING__: JSON.stringify(JSON.parse(readFileSync(join(ROOT, 'config/branding.json'), 'utf8'))) },
  });
  bundle = out.outputFiles[0]!.text;
});
afterAll(async () => { await app?.close(); });

async function blank(dpr: number): Promise<Page> {
  const ctx = await app.browser.newContext({ deviceScaleFactor: dpr, viewport: { width: 1300, height: 900 } });
  const page = await ctx.newPage();
  await page.goto(app.origin + '/blank.html');
  await page.evaluate(bundle);
  return page;
}

const HOUR = 3_600_000;
// 30 bars rising from the leg's low to its high and falling back to near 61.8 %.
const candles: Candle[] = Array.from({ length: 30 }, (_, i) => {
  const mid = i <= 15 ? 100.5 + (9 * i) / 15 : 109.5 - (6 * (i - 15)) / 14;
  const up = i <= 15;
  return {
    time: Date.UTC(2026, 0, 5) + i * HOUR, open: up ? mid - 0.3 : mid + 0.3, close: up ? mid + 0.3 : mid - 0.3,
    high: mid + 0.5, low: mid - 0.5, volume: 1,
  };
});
candles[0]!.low = 100;
candles[15]!.high = 110;
const setup: LiveSetup = {
  strategy: 'fib', side: 'BUY', legLow: 100, legHigh: 110, aTime: candles[0]!.time, bTime: candles[15]!.time,
  retracePct: 0.382, fib50: 105, entry: 104.2, trigger: 104.2, sl: 102.4, tp1: 107.86, tp2: 116.18, rr: 2.04, score: 74,
  confirm: 'hammer at 38.2%', barTime: candles[29]!.time, marketId: 'BTC', label: 'Bitcoin', tf: '1h',
  foundAt: Date.UTC(2026, 0, 6, 5), fresh: true,
};

function hex(c: string): number[] {
  return [1, 3, 5].map((i) => parseInt(c.slice(i, i + 2), 16));
}

describe('chart on a canvas', () => {
  it('sizes the canvas to its box inside padding and border, at the ratio capped at 2', async () => {
    for (const [dpr, want] of [[3, 2], [1.5, 1.5], [1, 1]] as const) {
      const page = await blank(dpr);
      const got = await page.evaluate(() => {
        const K = (window as any).K;
        const box = document.createElement('div');
        box.style.cssText = 'width: 401px; height: 200px; padding: 10px 7px; border: 3px solid red; box-sizing: border-box';
        document.body.append(box);
        const { w: width, h: height } = K.contentBox(box);
        const cv = document.createElement('canvas');
        box.append(cv);
        const ctx = K.sizeCanvas(cv, width, 190);
        const r = cv.getBoundingClientRect();
        return { width, height, dpr: K.chartDpr(), backing: [cv.width, cv.height], shown: [r.width, r.height],
          transform: [ctx.getTransform().a, ctx.getTransform().d] };
      });
      expect(got.width).toBe(401 - 14 - 6);
      expect(got.height).toBe(200 - 20 - 6);
      expect(got.dpr).toBe(want);
      expect(got.backing).toEqual([Math.round(381 * want), Math.round(190 * want)]);
      expect(got.shown).toEqual([381, 190]);
      expect(got.transform).toEqual([want, want]);
      await page.context().close();
    }
  });

  it('sizes a bordered canvas so that its drawing fills the box with the border outside', async () => {
    const page = await blank(2);
    const got = await page.evaluate(() => {
      const K = (window as any).K;
      const box = document.createElement('div');
      box.style.cssText = 'width: 401px; height: 300px; padding: 4px; box-sizing: border-box';
      const cv = document.createElement('canvas');
      cv.style.cssText = 'border: 1px solid red; box-sizing: border-box; display: block';
      box.append(cv);
      document.body.append(box);
      const room = K.contentBox(box);
      const { w, h } = K.drawingSize(cv, room);
      const floored = K.drawingSize(cv, room, { w: 480, h: 320 });
      K.sizeCanvas(cv, w, h);
      const r = cv.getBoundingClientRect();
      return { w, h, floored, outer: [r.width, r.height], content: [cv.clientWidth, cv.clientHeight], backing: [cv.width, cv.height] };
    });
    expect([got.w, got.h]).toEqual([401 - 8 - 2, 300 - 8 - 2]);
    expect(got.floored).toEqual({ w: 480, h: 320 });
    expect(got.outer).toEqual([393, 292]);
    expect(got.content).toEqual([391, 290]);
    expect(got.backing).toEqual([782, 580]);
    await page.context().close();
  });

  it('paints the background, the 50 % line and the ENTRY line where the scene puts them', async () => {
    const page = await blank(2);
    const px = await page.evaluate(({ candles, setup }) => {
      const K = (window as any).K;
      const w = 600;
      const h = 300;
      const cv = document.createElement('canvas');
      document.body.append(cv);
      const ctx = K.sizeCanvas(cv, w, h);
      const input = { candles, setup, title: 'BTC 1h' };
      K.drawChart(ctx, w, h, input);
      const raw = cv.getContext('2d')!;
      const measure = (text: string, font: string) => { raw.font = font; return raw.measureText(text).width; };
      const scene = K.chartScene(w, h, input, measure);
      const g = scene.layout;
      // The device row nearest a CSS y, and the ones either side: a line covers at least one whole row.
      const rows = (x: number, y: number) => [-1, 0, 1].map((d) => Array.from(raw.getImageData(Math.round(x * 2), Math.round(y * 2) + d, 1, 1).data.slice(0, 3)));
      const between = g.x(20) + g.slot / 2;
      return {
        bg: rows(3, 150)[1],
        axis: rows(g.axisX, 100),
        half: rows(g.axisX - 2, scene.levels.find((l: any) => l.label.text.startsWith('50.0%')).line.y),
        entry: rows(between, scene.plan[0].line.y),
        notEntry: rows(between, scene.plan[0].line.y - 6)[1],
        // Inside the ENTRY label's box, left of its text: the box's fill.
        boxInside: rows(scene.plan[0].box.x + 1.5, scene.plan[0].box.y + 6)[1],
      };
    }, { candles, setup });
    const close = (got: number[], want: number[]) => got.every((v, i) => Math.abs(v - want[i]!) <= 10);
    expect(px.bg).toEqual(hex('#0d1117'));
    expect(px.axis.some((p) => close(p, hex('#1c2129')))).toBe(true);
    expect(px.half.some((p) => close(p, hex('#4caf50')))).toBe(true);
    expect(px.entry.some((p) => close(p, hex('#e3b341')))).toBe(true);
    expect(close(px.notEntry!, hex('#e3b341'))).toBe(false);
    expect(px.boxInside).toEqual(hex('#0d1117'));
    await page.context().close();
  });
});

function png(b64: string): { w: number; h: number; bytes: number } {
  const buf = Buffer.from(b64, 'base64');
  expect([...buf.subarray(0, 8)]).toEqual([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);
  const idat: Buffer[] = [];
  let w = 0;
  let h = 0;
  let channels = 0;
  for (let at = 8; at < buf.length;) {
    const len = buf.readUInt32BE(at);
    const type = buf.toString('latin1', at + 4, at + 8);
    const data = buf.subarray(at + 8, at + 8 + len);
    if (type === 'IHDR') {
      w = data.readUInt32BE(0);
      h = data.readUInt32BE(4);
      expect(data[8]).toBe(8);
      channels = ({ 2: 3, 6: 4 } as Record<number, number>)[data[9]!]!;
    }
    if (type === 'IDAT') idat.push(data);
    at += 12 + len;
  }
  const raw = inflateSync(Buffer.concat(idat));
  expect(raw.length).toBe(h * (1 + w * channels));
  return { w, h, bytes: raw.length };
}

describe('share picture', () => {
  it.each([['landscape', 1200, 675], ['portrait', 1080, 1350]] as const)(
    '%s is a PNG of %i × %i at any pixel ratio, the card drawn on it', async (layout, W, H) => {
      const page = await blank(2);
      const got = await page.evaluate(async ({ candles, setup, layout }) => {
        const K = (window as any).K;
        const blob: Blob = await K.renderSharePng(setup, candles, layout);
        const bmp = await createImageBitmap(blob);
        const cv = new OffscreenCanvas(bmp.width, bmp.height);
        const c = cv.getContext('2d')!;
        c.drawImage(bmp, 0, 0);
        const at = (x: number, y: number) => Array.from(c.getImageData(x, y, 1, 1).data.slice(0, 3));
        const portrait = layout === 'portrait';
        const bytes = new Uint8Array(await blob.arrayBuffer());
        let s = '';
        for (const b of bytes) s += String.fromCharCode(b);
        return {
          type: blob.type, b64: btoa(s),
          bg: at(portrait ? 1070 : 1190, portrait ? 760 : 300),
          badge: at((portrait ? 32 : 800) + 4, (portrait ? 720 : 88) + 20),
          box: at(portrait ? 600 : 1000, (portrait ? 836 : 204) + 5),
        };
      }, { candles, setup, layout });
      expect(got.type).toBe('image/png');
      expect(png(got.b64)).toMatchObject({ w: W, h: H });
      expect(got.bg).toEqual(hex('#0d1117'));
      expect(got.badge).toEqual(hex('#2ea043'));
      expect(got.box).toEqual(hex('#161b22'));
      await page.context().close();
    });
});
