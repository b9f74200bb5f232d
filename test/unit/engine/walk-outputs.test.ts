// Every detector's output over the benchmark's random walks, held to a frozen record so that
// work on the engine's speed cannot change a result. Rewrite the record only for a change of
// behaviour that is meant: KESTROVA_WRITE_WALK_OUTPUTS=1 npx vitest run test/unit/engine/walk-outputs.test.ts
import { createHash } from 'node:crypto';
import { readFileSync, writeFileSync } from 'node:fs';
import { describe, expect, it } from 'vitest';
import { DEFAULT_BREAKOUT, scanBreakout } from '../../../src/engine/breakout';
import { detectPattern } from '../../../src/engine/engulf';
import { DEFAULT_HUMANFIB, scanHumanFib } from '../../../src/engine/humanfib';
import { DEFAULT_CONFIG } from '../../../src/engine/kestrova';
import { detectLevelRejection } from '../../../src/engine/levelwatch';
import { sentimentGauge } from '../../../src/engine/sentiment';
import type { Candle } from '../../../src/engine/types';
import { extremesSwing, walkSeries } from './walk';

const RECORD = new URL('./fixtures/walk-outputs.json', import.meta.url);

const looseFib = { ...DEFAULT_HUMANFIB, minLegAtr: 0, swingAtr: 0, newLegFrac: 0, minRr: 0, minScore: 0, maxDepth: 0, maxLegAgeBars: 0 };
const looseBo = { ...DEFAULT_BREAKOUT, minRr: 0, minScore: 0, minTouches: 0, maxRangeAtr: 1e9, maxDriftFrac: 1e9 };
const aroundClose = (cs: readonly Candle[], up: number, down: number) => {
  const c = cs[cs.length - 1]!.close;
  return { id: 'n', marketId: 'm', high: c * up, low: c * down };
};
// Shorter series take the branches a full one never does (no trend reading, short windows).
const short = (cs: Candle[], i: number) => cs.slice(0, 14 + (i % 220));

// The benchmark's calls first, then settings the scanner passes and loose ones that let most bars through.
const CASES: Record<string, (cs: Candle[], i: number) => unknown> = {
  fib: (cs) => scanHumanFib(cs),
  'fib 1h, day bias up, adx floor': (cs) => scanHumanFib(cs, { ...DEFAULT_HUMANFIB, lookbackBars: 48, sideLock: 'BUY', adxMin: 20, minScore: 50 }),
  'fib 4h, day bias down': (cs) => scanHumanFib(cs, { ...DEFAULT_HUMANFIB, lookbackBars: 90, sideLock: 'SELL', minScore: 40 }),
  'fib loose': (cs) => scanHumanFib(cs, looseFib),
  'fib loose, whole series, atr 10': (cs) => scanHumanFib(cs, { ...looseFib, lookbackBars: 0, atrPeriod: 10 }),
  'fib loose, short': (cs, i) => scanHumanFib(short(cs, i), looseFib),
  breakout: (cs) => scanBreakout(cs),
  'breakout loose, lookback 8': (cs) => scanBreakout(cs, { ...looseBo, lookback: 8, minBreakBodyAtr: 0.5, breakBufferAtr: 0 }),
  'breakout loose, atr 10, lookback 5': (cs) => scanBreakout(cs, { ...looseBo, atrPeriod: 10, lookback: 5, minBreakBodyAtr: 0.5 }),
  'breakout loose, lookback 8, short': (cs, i) => scanBreakout(short(cs, i), { ...looseBo, lookback: 8, minBreakBodyAtr: 0.5, breakBufferAtr: 0 }),
  pattern: (cs) => detectPattern(cs),
  'pattern against the trend too': (cs) => detectPattern(cs, { engulf: true, hammer: true, doji: true }),
  'pattern small engulfing only': (cs) => detectPattern(cs, { engulf: true, minBodyAtr: 0.2 }),
  'pattern, short': (cs, i) => detectPattern(short(cs, i), { engulf: true, hammer: true, doji: true, hammerRangeAtr: 0.3, dojiRangeAtr: 0.5 }),
  level: (cs, i) => detectLevelRejection(cs, extremesSwing(cs, i), { ...DEFAULT_CONFIG, minRr: 0 }),
  'level around the close': (cs) => detectLevelRejection(cs, aroundClose(cs, 1.2, 0.95), DEFAULT_CONFIG),
  'level around the close, atr 7, loose': (cs) => detectLevelRejection(cs, aroundClose(cs, 1.1, 0.9), { ...DEFAULT_CONFIG, atrPeriod: 7, confirmSizeAtr: 0, minStopAtr: 0, minRr: 0 }),
  'level, short': (cs, i) => detectLevelRejection(short(cs, i), extremesSwing(short(cs, i), i), { ...DEFAULT_CONFIG, minRr: 0 }),
  sentiment: (cs) => sentimentGauge(cs),
  'sentiment look 5, atr 20': (cs) => sentimentGauge(cs, 5, 20),
  'sentiment, short': (cs, i) => sentimentGauge(short(cs, i)),
};

interface Record_ {
  /** How many series gave an output. */
  found: number;
  /** sha256 of every output's JSON, series by series: each field, its value exactly, and its place. */
  sha256: string;
  /** The first two outputs in full, to show what the digest covers. */
  first: Record<string, unknown>;
}

function outputs(): Record<string, Record_> {
  const series = walkSeries();
  const out: Record<string, Record_> = {};
  for (const [name, fn] of Object.entries(CASES)) {
    const hash = createHash('sha256');
    const rec: Record_ = { found: 0, sha256: '', first: {} };
    series.forEach((cs, i) => {
      const r = fn(cs, i);
      hash.update(`${i}:${JSON.stringify(r)}\n`);
      if (r === null) return;
      if (rec.found++ < 2) rec.first[i] = r;
    });
    rec.sha256 = hash.digest('hex');
    out[name] = rec;
  }
  return out;
}

describe('engine outputs over the benchmark walks', () => {
  const now = outputs();
  if (process.env.KESTROVA_WRITE_WALK_OUTPUTS === '1') {
    const lines = Object.entries(now).map(([k, v]) => `  ${JSON.stringify(k)}: ${JSON.stringify(v)}`);
    writeFileSync(RECORD, `{\n${lines.join(',\n')}\n}\n`);
  }
  const frozen = JSON.parse(readFileSync(RECORD, 'utf8')) as Record<string, Record_>;

  it('covers every case, each finding something', () => {
    expect(Object.keys(frozen)).toEqual(Object.keys(CASES));
    for (const [name, rec] of Object.entries(frozen)) expect(rec.found, name).toBeGreaterThan(0);
  });

  it.each(Object.keys(CASES))('%s: every field of every output as recorded', (name) => {
    const got = now[name]!;
    const want = frozen[name]!;
    expect(got.found).toBe(want.found);
    expect(JSON.stringify(got.first)).toBe(JSON.stringify(want.first));
    expect(got.sha256).toBe(want.sha256);
  });
});
