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

// Both run chunk by chunk, taking turns at going first, so that a busy machine weighs on both
// alike; each pass starts on a collected heap, so the bench's own copies count against neither.
const CHUNK = 64;
const fusedTimes: number[] = [];
const engineTimes: number[] = [];
// Each chunk's quickest time over the passes: a chunk that another program interrupted drops out.
const chunks = Math.ceil(WALK_SERIES / CHUNK);
let fusedChunkBest = new Array<number>(chunks).fill(Infinity);
let engineChunkBest = new Array<number>(chunks).fill(Infinity);
const timePass = (batch: Candle[][]) => {
  gc?.();
  let tf = 0;
  let te = 0;
  for (let from = 0, chunk = 0; from < batch.length; from += CHUNK, chunk++) {
    const to = Math.min(batch.length, from + CHUNK);
    for (let k = 0; k < 2; k++) {
      const t0 = performance.now();
      if ((k + chunk) % 2) {
        for (let i = from; i < to; i++) engine(batch[i]!, i);
        const t = performance.now() - t0;
        te += t;
        engineChunkBest[chunk] = Math.min(engineChunkBest[chunk]!, t);
      } else {
        for (let i = from; i < to; i++) sink += fused(batch[i]!);
        const t = performance.now() - t0;
        tf += t;
        fusedChunkBest[chunk] = Math.min(fusedChunkBest[chunk]!, t);
      }
    }
    sample();
  }
  fusedTimes.push(tf);
  engineTimes.push(te);
};
// Warm-up: on a busy machine the optimizing compiler can take a few passes to reach every detector.
for (let pass = 0; pass < 3; pass++) timePass(fresh());
fusedTimes.length = 0;
engineTimes.length = 0;
fusedChunkBest = fusedChunkBest.map(() => Infinity);
engineChunkBest = engineChunkBest.map(() => Infinity);
for (let pass = 0; pass < PASSES; pass++) timePass(fresh());

// Per detector, timed call by call, in the order a cell runs them.
const perDetector = new Map<string, number>(detectors.map(([n]) => [n, 0]));
const hits = new Map<string, number>(detectors.map(([n]) => [n, 0]));
for (let pass = 0; pass < PASSES; pass++) {
  const batch = fresh();
  gc?.();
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
const sum = (xs: number[]) => xs.reduce((s, x) => s + x, 0);
const mean = (xs: number[]) => sum(xs) / xs.length;
const S = WALK_SERIES;
console.log(`engine: ${S} series × ${WALK_BARS} bars, ${detectors.length} detectors, ${PASSES} passes${gc ? '' : ' (no --expose-gc)'}`);
console.log(`full pass: best ${ms(best(engineTimes))}, mean ${ms(mean(engineTimes))}; per series ${us(mean(engineTimes) / S)}; per call ${us(mean(engineTimes) / (S * detectors.length))}`);
console.log(`fused pass: best ${ms(best(fusedTimes))}, mean ${ms(mean(fusedTimes))}; per series ${us(mean(fusedTimes) / S)}`);
console.log(`engine / fused pass: ${(sum(engineChunkBest) / sum(fusedChunkBest)).toFixed(2)}× (each chunk of ${CHUNK} series at its best), ${(best(engineTimes) / best(fusedTimes)).toFixed(2)}× best pass to best pass, ${(mean(engineTimes) / mean(fusedTimes)).toFixed(2)}× mean to mean`);
for (const [name] of detectors) {
  const per = perDetector.get(name)! / (PASSES * S);
  console.log(`  ${name.padEnd(22)} ${us(per).padStart(10)} per call, ${hits.get(name)} hits per pass`);
}
console.log('  (what the detectors share of a series counts against the first one to read it)');
console.log(`peak heap: ${(heapPeak / 2 ** 20).toFixed(1)} MiB (${((heapPeak - heapBase) / 2 ** 20).toFixed(1)} MiB above the loaded series)`);
if (sink === 0.5) console.log(''); // keeps the results alive
