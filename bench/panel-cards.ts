// Setup-card figures for the panel benchmark, on the real panel page with the scripted scanner:
// the time to build 120 cards, and the page's script heap once the whole list has been scrolled.
import { build } from 'esbuild';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { MARKETS } from '../src/data/registry';
import type { App } from '../test/browser/harness';
import { liveSetup, stateWith, swingCandles } from '../test/fixtures/panel-records';
import { scannerContext } from '../test/browser/scanner-script';

const ROOT = join(__dirname, '..');
const CARDS = 120;

async function cardsBundle(): Promise<string> {
  const out = await build({
    stdin: {
      contents: `import { renderSetups } from './src/panel/setups'; import { panel } from './src/panel/state'; window.KC = { renderSetups, panel };`,
      resolveDir: ROOT, loader: 'ts',
    },
    bundle: true, write: false, format: 'iife', target: 'chrome102', minify: true, logLevel: 'warning',
    define: { __KESTROVA_BRANDING__: JSON.stringify(JSON.parse(readFileSync(join(ROOT, 'config/branding.json'), 'utf8'))) },
  });
  return out.outputFiles[0]!.text;
}

const mb = (b: number) => `${(b / 1048576).toFixed(1)} MiB`;

export async function cardFigures(app: App, runs = 20): Promise<void> {
  // One market per card, so that every chart asks for and caches its own candles.
  const live = MARKETS.slice(0, CARDS).map((m, i) => liveSetup({ marketId: m.id, score: 95 - (i % 30), sentiment: (i % 9) * 20 - 80 }));
  const state = stateWith({ live }, { accountSize: 10_000, riskPct: 1 });
  const ctx = await scannerContext(app, { replies: { getState: state, getCandles: { ok: true, candles: swingCandles() } } });
  try {
    const page = await ctx.newPage();
    await page.setViewportSize({ width: 420, height: 900 });
    await page.goto(`${app.origin}/app/panel.html`);
    await page.waitForFunction((n) => document.querySelectorAll('#setups .card').length === n, CARDS);
    await page.waitForSelector('.chartCanvas[data-drawn="1"]');
    const cdp = await ctx.newCDPSession(page);
    const heap = async () => {
      await cdp.send('HeapProfiler.collectGarbage');
      return (await cdp.send('Runtime.getHeapUsage')).usedSize;
    };
    const before = await heap();

    // The whole list, scrolled a screen at a time, each stop long enough for its charts to draw.
    const stops = await page.evaluate(() => Math.ceil(document.body.scrollHeight / innerHeight));
    for (let i = 1; i <= stops + 2; i++) {
      await page.evaluate((k) => window.scrollTo(0, k * innerHeight), i);
      await page.waitForTimeout(120);
    }
    const after = await heap();
    const live2 = await page.evaluate(() => ({
      canvases: document.querySelectorAll('.chartCanvas[data-drawn="1"]').length,
      asks: (window as any).__scanner.count('getCandles'),
    }));
    console.log(`cards: JS heap ${mb(before)} with ${CARDS} cards built, ${mb(after)} after scrolling the whole list ` +
      `(${live2.asks} candle requests, ${live2.canvases} drawn canvases left)`);

    // Building the list alone, by a second copy of the card module on the same page and styles.
    await page.evaluate(await cardsBundle());
    const t = await page.evaluate(({ s, runs }) => {
      const KC = (window as any).KC;
      KC.panel.state = s;
      const times: number[] = [];
      for (let i = 0; i < runs; i++) {
        KC.panel.renderSigs.clear();
        const t0 = performance.now();
        KC.renderSetups();
        void document.body.offsetHeight;
        times.push(performance.now() - t0);
      }
      times.sort((a, b) => a - b);
      return { median: times[Math.floor(runs / 2)]!, max: times[runs - 1]! };
    }, { s: state, runs });
    console.log(`cards: build ${CARDS} cards with layout ${t.median.toFixed(1)} ms median (max ${t.max.toFixed(1)} ms, ${runs} runs)`);
  } finally {
    await ctx.close();
  }
}
