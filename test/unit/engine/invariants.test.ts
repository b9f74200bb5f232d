// Every detector on rough random data: whatever it returns is a usable trade plan.
import { describe, expect, it } from 'vitest';
import { DEFAULT_BREAKOUT, scanBreakout } from '../../../src/engine/breakout';
import { DEFAULT_PATTERNS, detectPattern } from '../../../src/engine/engulf';
import { DEFAULT_HUMANFIB, scanHumanFib } from '../../../src/engine/humanfib';
import { DEFAULT_CONFIG } from '../../../src/engine/kestrova';
import { detectLevelRejection } from '../../../src/engine/levelwatch';
import { sentimentGauge } from '../../../src/engine/sentiment';
import type { Candle, Setup } from '../../../src/engine/types';

function rng(seed: number) {
  return () => ((seed = (seed * 16807) % 2147483647) / 2147483647);
}

/** A random walk with flat stretches, gaps and, for some series, prices near 0.00001. */
function walk(seed: number, n: number): Candle[] {
  const r = rng(seed);
  let p = seed % 3 === 0 ? 0.00002 : 100;
  const out: Candle[] = [];
  for (let i = 0; i < n; i++) {
    const flat = r() < 0.1;
    const open = p;
    p = flat ? p : Math.max(p * 1e-3, p * (1 + (r() - 0.5) * (r() < 0.05 ? 0.5 : 0.05)));
    const high = flat ? p : Math.max(open, p) * (1 + r() * 0.02);
    const low = flat ? p : Math.min(open, p) * (1 - r() * 0.02);
    out.push({ time: i * 60_000, open, high, low, close: p, volume: r() < 0.3 ? 0 : r() * 1000 });
  }
  return out;
}

function checkSetup(s: Setup) {
  for (const [k, v] of Object.entries(s)) if (typeof v === 'number') expect(Number.isFinite(v), k).toBe(true);
  expect(Number.isInteger(s.score) && s.score >= 0 && s.score <= 100).toBe(true);
  expect(s.rr).toBeGreaterThan(0);
  expect(s.tp1).toBeGreaterThan(0);
  expect(s.tp2).toBeGreaterThan(0);
  if (s.side === 'BUY') expect(s.sl < s.entry && s.entry < s.tp1).toBe(true);
  else expect(s.sl > s.entry && s.entry > s.tp1).toBe(true);
  expect(s.confirm).not.toMatch(/ 0\.0000\b|NaN|Infinity/);
}

describe('detector invariants', () => {
  const loose = { ...DEFAULT_HUMANFIB, minLegAtr: 0, swingAtr: 0, newLegFrac: 0, minRr: 0, minScore: 0, maxDepth: 0, maxLegAgeBars: 0, lookbackBars: 0 };
  it('returns only finite, positive, well-ordered setups', () => {
    let seen = 0;
    for (let seed = 1; seed <= 400; seed++) {
      const cs = walk(seed, 40 + (seed % 5) * 60);
      const found = [
        scanHumanFib(cs),
        scanHumanFib(cs, loose),
        scanBreakout(cs),
        scanBreakout(cs, { ...DEFAULT_BREAKOUT, minRr: 0, minScore: 0, minTouches: 0, maxRangeAtr: 1e9, maxDriftFrac: 1e9 }),
        ...[0.5, 0.9].map((f) => {
          const hi = Math.max(...cs.map((c) => c.high));
          return detectLevelRejection(cs, { id: 'x', marketId: 'm', high: hi, low: hi * f }, { ...DEFAULT_CONFIG, minRr: 0 });
        }),
      ].filter((s): s is Setup => s !== null);
      found.forEach(checkSetup);
      seen += found.length;
      const hit = detectPattern(cs, { ...DEFAULT_PATTERNS, withTrendOnly: false });
      if (hit) expect(Number.isFinite(hit.sizeAtr) && hit.sizeAtr > 0).toBe(true);
      const g = sentimentGauge(cs);
      if (g) expect(Number.isInteger(g.value) && Math.abs(g.value) <= 100).toBe(true);
    }
    expect(seen).toBeGreaterThan(50); // the walks do exercise the detectors
  });
});
