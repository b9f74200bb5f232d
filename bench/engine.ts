// Every detector over 2,344 random-walk series of 300 bars (293 markets × 8 timeframes).
// Prints figures for comparison; it asserts nothing.
import { scanBreakout } from '../src/engine/breakout';
import { detectPattern } from '../src/engine/engulf';
import { scanHumanFib } from '../src/engine/humanfib';
import { DEFAULT_CONFIG } from '../src/engine/kestrova';
import { detectLevelRejection } from '../src/engine/levelwatch';
import { sentimentGauge } from '../src/engine/sentiment';
import type { Candle, WatchedFib } from '../src/engine/types';

const SERIES = 293 * 8;
const BARS = 300;
const PASSES = 5;

function rng(seed: number) {
  return () => ((seed = (seed * 16807) % 2147483647) / 2147483647);
}

function walk(seed: number): Candle[] {
  const r = rng(seed);
  let p = 10 ** (r() * 6 - 3);
  const out: Candle[] = [];
  for (let i = 0; i < BARS; i++) {
    const open = p;
    p *= 1 + (r() - 0.5) * 0.03;
    out.push({
      time: i * 60_000,
      open,
      high: Math.max(open, p) * (1 + r() * 0.008),
      low: Math.min(open, p) * (1 - r() * 0.008),
      close: p,
      volume: r() * 1000,
    });
  }
  return out;
}

const gc = (globalThis as { gc?: () => void }).gc;
const series = Array.from({ length: SERIES }, (_, i) => walk(i + 1));
const swings: WatchedFib[] = series.map((cs, i) => {
  const hi = Math.max(...cs.map((c) => c.high));
  const lo = Math.min(...cs.map((c) => c.low));
  return { id: `w${i}`, marketId: `m${i}`, high: hi, low: lo };
});
const levelCfg = { ...DEFAULT_CONFIG, minRr: 0 };

const detectors: [string, (cs: Candle[], i: number) => unknown][] = [
  ['scanHumanFib', (cs) => scanHumanFib(cs)],
  ['scanBreakout', (cs) => scanBreakout(cs)],
  ['detectPattern', (cs) => detectPattern(cs)],
  ['detectLevelRejection', (cs, i) => detectLevelRejection(cs, swings[i]!, levelCfg)],
  ['sentimentGauge', (cs) => sentimentGauge(cs)],
];

gc?.();
const heapBase = process.memoryUsage().heapUsed;
let heapPeak = heapBase;
const sample = () => {
  const h = process.memoryUsage().heapUsed;
  if (h > heapPeak) heapPeak = h;
};

const perDetector = new Map<string, number>(detectors.map(([n]) => [n, 0]));
const hits = new Map<string, number>(detectors.map(([n]) => [n, 0]));
const passTimes: number[] = [];
for (let pass = 0; pass < PASSES; pass++) {
  const t0 = performance.now();
  for (let i = 0; i < SERIES; i++) {
    const cs = series[i]!;
    for (const [name, fn] of detectors) {
      const t = performance.now();
      const out = fn(cs, i);
      perDetector.set(name, perDetector.get(name)! + performance.now() - t);
      if (pass === 0 && out) hits.set(name, hits.get(name)! + 1);
    }
    if (i % 64 === 0) sample();
  }
  passTimes.push(performance.now() - t0);
  sample();
}

const ms = (x: number) => `${x.toFixed(1)} ms`;
const us = (x: number) => `${(x * 1000).toFixed(1)} µs`;
const best = Math.min(...passTimes);
const mean = passTimes.reduce((s, x) => s + x, 0) / PASSES;
console.log(`engine: ${SERIES} series × ${BARS} bars, ${detectors.length} detectors, ${PASSES} passes${gc ? '' : ' (no --expose-gc)'}`);
console.log(`full pass: best ${ms(best)}, mean ${ms(mean)}; per series ${us(mean / SERIES)}; per call ${us(mean / (SERIES * detectors.length))}`);
for (const [name] of detectors) {
  const per = perDetector.get(name)! / (PASSES * SERIES);
  console.log(`  ${name.padEnd(22)} ${us(per).padStart(10)} per call, ${hits.get(name)} hits per pass`);
}
console.log(`peak heap: ${(heapPeak / 2 ** 20).toFixed(1)} MiB (${((heapPeak - heapBase) / 2 ** 20).toFixed(1)} MiB above the loaded series)`);
