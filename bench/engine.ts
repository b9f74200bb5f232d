// Every detector over 2,344 random-walk series of 300 bars (293 markets × 8 timeframes), beside
// one fused pass over the same bars: the least work a detector set has to do per series.
// Prints figures for comparison; it asserts nothing.
import { scanBreakout } from '../src/engine/breakout';
import { detectPattern } from '../src/engine/engulf';
import { scanHumanFib } from '../src/engine/humanfib';
import { DEFAULT_CONFIG } from '../src/engine/kestrova';
import { detectLevelRejection } from '../src/engine/levelwatch';
import { sentimentGauge } from '../src/engine/sentiment';
import type { Candle, WatchedFib } from '../src/engine/types';
import { WALK_BARS, WALK_SERIES, extremesSwing, walkSeries } from '../test/unit/engine/walk';

const PASSES = 7;

const gc = (globalThis as { gc?: () => void }).gc;
const series = walkSeries();
const swings: WatchedFib[] = series.map(extremesSwing);
const levelCfg = { ...DEFAULT_CONFIG, minRr: 0 };

const detectors: [string, (cs: Candle[], i: number) => unknown][] = [
  ['scanHumanFib', (cs) => scanHumanFib(cs)],
  ['scanBreakout', (cs) => scanBreakout(cs)],
  ['detectPattern', (cs) => detectPattern(cs)],
  ['detectLevelRejection', (cs, i) => detectLevelRejection(cs, swings[i]!, levelCfg)],
  ['sentimentGauge', (cs) => sentimentGauge(cs)],
];

let sink = 0;

/** True range and Wilder ATR(14), EMA 50 and 200, Wilder ADX(14), the last 96 bars' high and low, in one loop. */
function fused(cs: readonly Candle[]): number {
  const n = cs.length;
  const P = 14;
  const k50 = 2 / 51;
  const k200 = 2 / 201;
  const from = n - 96;
  let atrSum = 0;
  let atr = NaN;
  let s50 = 0;
  let e50 = NaN;
  let s200 = 0;
  let e200 = NaN;
  let trS = 0;
  let pS = 0;
  let mS = 0;
  let dxs = 0;
  let adxSum = 0;
  let adx = NaN;
  let hi = -Infinity;
  let lo = Infinity;
  for (let i = 0; i < n; i++) {
    const c = cs[i]!;
    let tr = c.high - c.low;
    if (i > 0) {
      const p = cs[i - 1]!;
      tr = Math.max(tr, Math.abs(c.high - p.close), Math.abs(c.low - p.close));
      const up = c.high - p.high;
      const down = p.low - c.low;
      const pdm = up > down && up > 0 ? up : 0;
      const mdm = down > up && down > 0 ? down : 0;
      if (i <= P) {
        trS += tr;
        pS += pdm;
        mS += mdm;
      } else {
        trS = trS - trS / P + tr;
        pS = pS - pS / P + pdm;
        mS = mS - mS / P + mdm;
      }
      if (i >= P) {
        const plus = trS === 0 ? 0 : (100 * pS) / trS;
        const minus = trS === 0 ? 0 : (100 * mS) / trS;
        const dx = plus + minus === 0 ? 0 : (100 * Math.abs(plus - minus)) / (plus + minus);
        if (++dxs <= P) {
          adxSum += dx;
          if (dxs === P) adx = adxSum / P;
        } else {
          adx = (adx * (P - 1) + dx) / P;
        }
      }
    }
    if (i < P) {
      atrSum += tr;
      if (i === P - 1) atr = atrSum / P;
    } else {
      atr = (atr * (P - 1) + tr) / P;
    }
    if (i < 50) {
      s50 += c.close;
      if (i === 49) e50 = s50 / 50;
    } else {
      e50 = c.close * k50 + e50 * (1 - k50);
    }
    if (i < 200) {
      s200 += c.close;
      if (i === 199) e200 = s200 / 200;
    } else {
      e200 = c.close * k200 + e200 * (1 - k200);
    }
    if (i >= from) {
      if (c.high > hi) hi = c.high;
      if (c.low < lo) lo = c.low;
    }
  }
  return atr + e50 + e200 + adx + hi + lo;
}

function engine(cs: Candle[], i: number): void {
  for (const [, fn] of detectors) if (fn(cs, i)) sink++;
}

// Each pass gets fresh arrays of the same bars, as every sweep fetches its series anew.
const fresh = () => series.map((cs) => cs.slice());

gc?.();
const heapBase = process.memoryUsage().heapUsed;
let heapPeak = heapBase;
const sample = () => {
  const h = process.memoryUsage().heapUsed;
  if (h > heapPeak) heapPeak = h;
};

const fusedTimes: number[] = [];
const engineTimes: number[] = [];
const timeFused = (batch: Candle[][]) => {
  const t0 = performance.now();
  for (const cs of batch) sink += fused(cs);
  fusedTimes.push(performance.now() - t0);
};
const timeEngine = (batch: Candle[][]) => {
  const t0 = performance.now();
  for (let i = 0; i < batch.length; i++) {
    engine(batch[i]!, i);
    if (i % 64 === 0) sample();
  }
  engineTimes.push(performance.now() - t0);
  sample();
};
// Warm both up, then alternate which goes first so a busy machine weighs on both alike.
timeFused(fresh());
timeEngine(fresh());
fusedTimes.length = 0;
engineTimes.length = 0;
for (let pass = 0; pass < PASSES; pass++) {
  const batch = fresh();
  if (pass % 2) {
    timeEngine(batch);
    timeFused(batch);
  } else {
    timeFused(batch);
    timeEngine(batch);
  }
}

// Per detector, timed call by call, in the order a cell runs them.
const perDetector = new Map<string, number>(detectors.map(([n]) => [n, 0]));
const hits = new Map<string, number>(detectors.map(([n]) => [n, 0]));
for (let pass = 0; pass < PASSES; pass++) {
  const batch = fresh();
  for (let i = 0; i < batch.length; i++) {
    const cs = batch[i]!;
    for (const [name, fn] of detectors) {
      const t = performance.now();
      const out = fn(cs, i);
      perDetector.set(name, perDetector.get(name)! + performance.now() - t);
      if (pass === 0 && out) hits.set(name, hits.get(name)! + 1);
    }
  }
}

const ms = (x: number) => `${x.toFixed(1)} ms`;
const us = (x: number) => `${(x * 1000).toFixed(1)} µs`;
const best = (xs: number[]) => Math.min(...xs);
const mean = (xs: number[]) => xs.reduce((s, x) => s + x, 0) / xs.length;
const S = WALK_SERIES;
console.log(`engine: ${S} series × ${WALK_BARS} bars, ${detectors.length} detectors, ${PASSES} passes${gc ? '' : ' (no --expose-gc)'}`);
console.log(`full pass: best ${ms(best(engineTimes))}, mean ${ms(mean(engineTimes))}; per series ${us(mean(engineTimes) / S)}; per call ${us(mean(engineTimes) / (S * detectors.length))}`);
console.log(`fused pass: best ${ms(best(fusedTimes))}, mean ${ms(mean(fusedTimes))}; per series ${us(mean(fusedTimes) / S)}`);
console.log(`engine / fused pass: ${(best(engineTimes) / best(fusedTimes)).toFixed(2)}× best to best, ${(mean(engineTimes) / mean(fusedTimes)).toFixed(2)}× mean to mean`);
for (const [name] of detectors) {
  const per = perDetector.get(name)! / (PASSES * S);
  console.log(`  ${name.padEnd(22)} ${us(per).padStart(10)} per call, ${hits.get(name)} hits per pass`);
}
console.log(`peak heap: ${(heapPeak / 2 ** 20).toFixed(1)} MiB (${((heapPeak - heapBase) / 2 ** 20).toFixed(1)} MiB above the loaded series)`);
if (sink === 0.5) console.log(''); // keeps the results alive
