// Panel benchmark in headless Chromium: prints figures, asserts nothing.
//   npm run bench:panel [-- runs]   (each drawChart figure is the mean of `runs` draws, 300 unless given)
import { build } from 'esbuild';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import type { LiveSetup } from '../src/core/records';
import type { Candle } from '../src/engine/types';
import { startApp, type App } from '../test/browser/harness';
import { cardFigures } from './panel-cards';

const ROOT = join(__dirname, '..');
const RUNS = Math.max(20, Number(process.argv.at(-1)) || 300);

function walk(n: number): Candle[] {
  let seed = 12345;
  const rnd = () => ((seed = (Math.imul(seed, 1664525) + 1013904223) >>> 0) / 2 ** 32);
  let price = 100_000;
  return Array.from({ length: n }, (_, i) => {
    const open = price;
    price *= 1 + (rnd() - 0.5) * 0.01;
    const wick = open * rnd() * 0.003;
    return {
      time: Date.UTC(2026, 0, 5) + i * 3_600_000, open, close: price,
      high: Math.max(open, price) + wick, low: Math.min(open, price) - wick, volume: 1,
    };
  });
}

function fibSetup(c: Candle[]): LiveSetup {
  let lo = 0;
  let hi = 0;
  c.forEach((b, i) => {
    if (b.low < c[lo]!.low) lo = i;
    if (b.high > c[hi]!.high) hi = i;
  });
  const [legLow, legHigh] = [c[lo]!.low, c[hi]!.high];
  const span = legHigh - legLow;
  const last = c[c.length - 1]!;
  return {
    strategy: 'fib', side: 'BUY', legLow, legHigh, aTime: c[Math.min(lo, hi)]!.time, bTime: c[Math.max(lo, hi)]!.time,
    retracePct: 0.5, fib50: legLow + span / 2, entry: last.high, trigger: last.high, sl: last.low - span * 0.02,
    tp1: legLow + 0.786 * span, tp2: legLow + 1.618 * span, rr: 2, score: 75, confirm: 'hammer at 50%',
    barTime: last.time, marketId: 'BTC', label: 'Bitcoin', tf: '1h', foundAt: last.time, fresh: true,
  };
}

async function chartBundle(): Promise<string> {
  const out = await build({
    stdin: { contents: `import { drawChart } from './src/core/chart'; import { sizeCanvas } from './src/core/chart-size'; window.K = { drawChart, sizeCanvas };`, resolveDir: ROOT, loader: 'ts' },
    bundle: true, write: false, format: 'iife', target: 'chrome102', minify: true, logLevel: 'warning',
    define: { __KESTROVA_BRANDING__: JSON.stringify(JSON.parse(readFileSync(join(ROOT, 'config/branding.json'), 'utf8'))) },
  });
  return out.outputFiles[0]!.text;
}

const ms = (x: number) => `${x.toFixed(2)} ms`;
const fig = (r: { mean: number; median: number; p95: number }) =>
  `mean ${ms(r.mean)} (median ${ms(r.median)}, p95 ${ms(r.p95)})`;

/** One drawChart of 140 bars at the large view's size and at a card's. */
async function chartFigures(app: App): Promise<void> {
  const code = await chartBundle();
  const candles = walk(140);
  const setup = fibSetup(candles);
  for (const dpr of [1, 2]) {
    const ctx = await app.browser.newContext({ deviceScaleFactor: dpr });
    const page = await ctx.newPage();
    await page.goto(app.origin + '/blank.html');
    await page.evaluate(code);
    for (const [name, w, h, maxBars] of [['large view', 1192, 700, 140], ['card', 360, 190, undefined]] as const) {
      const r = await page.evaluate(({ candles, setup, w, h, maxBars, runs }) => {
        const K = (window as any).K;
        const cv = document.createElement('canvas');
        document.body.replaceChildren(cv);
        const c = K.sizeCanvas(cv, w, h);
        const input = { candles, setup, maxBars, title: 'BTC 1h — BUY Fib 50% (score 75) · R:R 2.00' };
        // Drawing calls may be queued; reading a pixel makes the canvas paint them.
        const time = (flush: boolean) => {
          // The page's clock is coarse (0.1 ms): the mean comes from the whole run's time.
          const t: number[] = [];
          const start = performance.now();
          for (let i = 0; i < runs; i++) {
            const t0 = performance.now();
            K.drawChart(c, w, h, input);
            if (flush) c.getImageData(0, 0, 1, 1);
            t.push(performance.now() - t0);
          }
          const mean = (performance.now() - start) / runs;
          t.sort((a, b) => a - b);
          return { mean, median: t[Math.floor(runs / 2)]!, p95: t[Math.floor(runs * 0.95)]! };
        };
        time(true);
        return { js: time(false), painted: time(true) };
      }, { candles, setup, w, h, maxBars, runs: RUNS });
      console.log(`drawChart, 140 bars, ${name} ${w}×${h} @${dpr}x: ` +
        `calls ${fig(r.js)}; painted ${fig(r.painted)}`);
    }
    await ctx.close();
  }
}

const app = await startApp();
try {
  await chartFigures(app);

  // ---- Cards: time to build 120 cards, JS heap after scrolling the whole list ----
  await cardFigures(app);
  // ---- end of cards ----
} finally {
  await app.close();
}
