import { describe, expect, it } from 'vitest';
import { DEFAULT_HUMANFIB, LADDER, SIGNAL_RATIOS, ladderLevel, scanHumanFib } from '../../../src/engine/humanfib';
import { adxLast } from '../../../src/engine/indicators';
import type { Candle, HumanFibConfig } from '../../../src/engine/types';
import { MIN, bar, mirror, path, range, retime, scale, lastAtr } from './bars';

// An up leg from 99.25 (A) to 107.75 (B), a pullback, then a signal bar at the 0.5 level (103.5).
const FILLER = bar(99.75, 100.5, 99.5, 100.25);
const LEG = path(99.5, [...range(100, 107.5, 0.5), 107, 106.5, 106, 105.5]);
const HAMMER = bar(105.2, 105.75, 103.5, 105.6);
const withSignal = (signal: Candle, lead: Candle[] = [FILLER]) => retime([...lead, ...LEG, signal]);
const BASE = withSignal(HAMMER);
const cfg = (over: Partial<HumanFibConfig>): HumanFibConfig => ({ ...DEFAULT_HUMANFIB, ...over });

describe('scanHumanFib', () => {
  it('exposes its tables', () => {
    expect(SIGNAL_RATIOS).toEqual([0.382, 0.5, 0.618]);
    expect(LADDER).toEqual([0, 0.236, 0.382, 0.5, 0.618, 0.786, 1, 1.618, 2.618]);
    expect(ladderLevel({ aIdx: 0, bIdx: 1, low: 10, high: 20, dir: 'down' }, 0.382)).toBeCloseTo(16.18, 12);
  });

  it('finds a BUY hammer at the 0.5 level with its full trade plan', () => {
    const a = lastAtr(BASE);
    expect(a).toBeCloseTo((13 + 2.25) / 14, 12);
    const leg = { aIdx: 1, bIdx: 16, low: 99.25, high: 107.75, dir: 'up' as const };
    const trigger = 105.75 + 0.05 * a;
    const sl = 103.5 - 0.1 * a;
    const tp2 = ladderLevel(leg, 1.618);
    const s = scanHumanFib(BASE)!;
    expect(s).toEqual({
      strategy: 'fib',
      side: 'BUY',
      legLow: 99.25,
      legHigh: 107.75,
      aTime: 1 * MIN,
      bTime: 16 * MIN,
      retracePct: 0.5,
      fib50: 103.5,
      entry: trigger,
      sl,
      tp1: ladderLevel(leg, 0.786),
      tp2,
      rr: (tp2 - trigger) / (trigger - sl),
      // shape 30 × 1.7/2.25, level 25, leg 20, no bias 8, no zone break
      score: 76,
      confirm: `hammer off the 50.0% · entry on break of ${trigger.toFixed(2)}`,
      barTime: 21 * MIN,
      trigger,
      signalExtreme: 103.5,
      levelRatio: 0.5,
      expiryBars: 3,
    });
    expect(Object.keys(s)).not.toContain('adx'); // 22 bars: no ADX reading
  });

  it('mirrors to a SELL shooting star', () => {
    const buy = scanHumanFib(BASE)!;
    const s = scanHumanFib(mirror(BASE, 220))!;
    expect(s.side).toBe('SELL');
    expect(s.entry).toBeCloseTo(220 - buy.entry, 9);
    expect(s.sl).toBeCloseTo(220 - buy.sl, 9);
    expect(s.tp1).toBeCloseTo(220 - buy.tp1, 9);
    expect(s.tp2).toBeCloseTo(220 - buy.tp2, 9);
    expect(s.score).toBe(buy.score);
    expect(s.signalExtreme).toBe(220 - 103.5);
    expect(s.confirm).toBe(`shooting star off the 50.0% · entry on break of ${s.trigger!.toFixed(2)}`);
  });

  it('needs atrPeriod + 2 × pivotStrength + 2 bars in the window', () => {
    expect(scanHumanFib(BASE)).not.toBeNull(); // 22 bars
    const short = BASE.slice(1);
    expect(scanHumanFib(short)).toBeNull();
    expect(scanHumanFib(short, cfg({ pivotStrength: 2 }))).not.toBeNull();
    // the window is the newest lookbackBars bars
    expect(scanHumanFib(BASE, cfg({ lookbackBars: 21 }))).toBeNull();
    // an older, deeper low outside the window does not move A
    const history = retime([bar(60, 61, 50, 60), ...Array.from({ length: 10 }, () => FILLER), ...BASE]);
    expect(scanHumanFib(history, cfg({ lookbackBars: 22 }))!.legLow).toBe(99.25);
    expect(scanHumanFib(history, cfg({ lookbackBars: 0 }))?.legLow ?? 50).toBe(50);
  });

  it('applies the ADX floor only to a defined ADX and rounds the reading to one decimal', () => {
    expect(scanHumanFib(BASE, cfg({ adxMin: 25 }))).not.toBeNull(); // under 30 bars: NaN passes
    const long = withSignal(HAMMER, Array.from({ length: 9 }, () => FILLER));
    const adx = adxLast(long);
    expect(long.length).toBeGreaterThanOrEqual(30);
    const s = scanHumanFib(long)!;
    expect(s.adx).toBe(Math.round(adx * 10) / 10);
    expect(scanHumanFib(long, cfg({ adxMin: adx }))).not.toBeNull();
    expect(scanHumanFib(long, cfg({ adxMin: adx + 1e-9 }))).toBeNull();
  });

  it('finds no leg when the lowest low and highest high are on one bar', () => {
    const outside = BASE.map((c, i) => (i === 10 ? { ...c, high: 120, low: 90 } : c));
    expect(scanHumanFib(outside)).toBeNull();
  });

  it('starts the leg at the earliest of tied extremes', () => {
    const tied = withSignal(HAMMER, [bar(99.75, 100.5, 99.25, 100.25)]);
    expect(scanHumanFib(tied)!.aTime).toBe(0);
  });

  it('turns the leg on a counter-move of exactly newLegFrac that also clears swingAtr', () => {
    // the pullback to 103.5 is exactly half of the 8.5 leg: a turn makes it a down leg, where a hammer is no signal
    expect(scanHumanFib(BASE, cfg({ newLegFrac: 0.5 }))).toBeNull();
    expect(scanHumanFib(BASE, cfg({ newLegFrac: 0.5 + 1e-9 }))).not.toBeNull();
    const a = lastAtr(BASE);
    expect(scanHumanFib(BASE, cfg({ newLegFrac: 0.5, swingAtr: 4.25 / a + 1e-9 }))).not.toBeNull();
  });

  it('turns at most 8 times', () => {
    // a converging zigzag: every swing is 0.8 of the one before, so each counter-move qualifies
    const pivots = [100, 200];
    for (let k = 2; k <= 10; k++) pivots.push(pivots[k - 1]! - 0.8 * (pivots[k - 1]! - pivots[k - 2]!));
    const closes: number[] = [];
    const pivotBar: number[] = [0];
    closes.push(100);
    for (let k = 1; k < pivots.length; k++) {
      for (let j = 1; j <= 4; j++) closes.push(pivots[k - 1]! + ((pivots[k]! - pivots[k - 1]!) * j) / 4);
      pivotBar.push(closes.length - 1);
    }
    const zig = path(99, closes, 1);
    // leg 8 runs up from pivot 8 to pivot 9; a hammer crosses back over its 0.382 level after pivot 10
    const leg8 = { aIdx: 0, bIdx: 0, low: pivots[8]! - 1, high: pivots[9]! + 1, dir: 'up' as const };
    const l382 = ladderLevel(leg8, 0.382);
    const cs = retime([...zig, bar(l382 + 0.3, l382 + 1, l382 - 2.5, l382 + 0.9)]);
    const loose = cfg({ lookbackBars: 0, swingAtr: 0, minLegAtr: 0, maxDepth: 0, maxLegAgeBars: 0, minRr: 0, minScore: 0 });
    const s = scanHumanFib(cs, loose)!;
    expect(s).not.toBeNull();
    expect([s.side, s.aTime, s.bTime, s.levelRatio]).toEqual(['BUY', pivotBar[8]! * MIN, pivotBar[9]! * MIN, 0.382]);
  });

  it('scores 7 more with a matching side lock and nothing with the other side', () => {
    expect(scanHumanFib(BASE, cfg({ sideLock: 'BUY' }))!.score).toBe(83);
    expect(scanHumanFib(BASE, cfg({ sideLock: 'SELL' }))).toBeNull();
  });

  it.each([
    ['B exactly maxLegAgeBars before the signal', { maxLegAgeBars: 5 }, true],
    ['B one bar older than maxLegAgeBars', { maxLegAgeBars: 4 }, false],
    ['a close after B deeper than maxDepth', { maxDepth: 0.26 }, false],
    ['the wick exactly at maxDepth', { maxDepth: 0.5 }, true],
    ['the wick deeper than maxDepth', { maxDepth: 0.49 }, false],
    ['score equal to minScore', { minScore: 76 }, true],
    ['score above minScore', { minScore: 77 }, false],
    ['no doji cue needed for a hammer', { dojiCue: false }, true],
  ])('%s', (_name, over, found) => {
    expect(scanHumanFib(BASE, cfg(over)) !== null).toBe(found);
  });

  it('keeps a setup whose rr equals minRr', () => {
    const rr = scanHumanFib(BASE)!.rr;
    expect(scanHumanFib(BASE, cfg({ minRr: rr }))).not.toBeNull();
    expect(scanHumanFib(BASE, cfg({ minRr: rr + 1e-9 }))).toBeNull();
  });

  it('takes the first signal ratio that holds, 0.382 before 0.5', () => {
    const s = scanHumanFib(BASE, cfg({ levelTolAtr: 1 }))!;
    expect([s.levelRatio, s.score]).toEqual([0.382, 71]);
    expect(s.confirm).toMatch(/^hammer off the 38\.2% · /);
  });

  it('holds a level the bar traded through and closed back over, whatever the distance', () => {
    const s = scanHumanFib(withSignal(bar(105.3, 105.75, 104, 105.6)))!; // 0.618 level is 104.503
    expect(s.levelRatio).toBe(0.618);
    expect(s.retracePct).toBeCloseTo((107.75 - 104) / 8.5, 12);
  });

  it('takes a big doji when the doji cue is on', () => {
    const doji = withSignal(bar(105.45, 106.2, 103.5, 105.5));
    const s = scanHumanFib(doji, cfg({ minScore: 0 }))!;
    expect(s.confirm).toMatch(/^big doji off the 50\.0%/);
    expect(scanHumanFib(doji, cfg({ minScore: 0, dojiCue: false }))).toBeNull();
  });

  it('widens a stop nearer than minStopAtr to exactly that distance', () => {
    const a = lastAtr(BASE);
    const s = scanHumanFib(BASE, cfg({ minStopAtr: 3, minRr: 0 }))!;
    expect(s.entry - s.sl).toBeCloseTo(3 * a, 12);
  });

  it('skips a ladder price within 0.1 ATR beyond the trigger as tp1', () => {
    const s = scanHumanFib(withSignal(bar(105.3, 105.85, 103.5, 105.7)))!;
    expect(s.trigger! < 105.931).toBe(true); // the 0.786 level lies just above it
    expect(s.tp1).toBe(107.75);
  });

  it('writes the trigger with four decimals below 10 and two from 10', () => {
    const low = scanHumanFib(scale(BASE, 1 / 16))!;
    expect(low.trigger).toBeLessThan(10);
    expect(low.confirm).toBe(`hammer off the 50.0% · entry on break of ${low.trigger!.toFixed(4)}`);
    expect(scanHumanFib(BASE)!.confirm.endsWith(scanHumanFib(BASE)!.trigger!.toFixed(2))).toBe(true);
  });

  it('writes a price below 1 with four significant digits', () => {
    const cases: [number, RegExp][] = [
      [1 / 256, /break of 0\.\d{4}$/], // 0.4133: four decimals already give four digits
      [1 / 65536, /break of 0\.00161\d$/],
      [1 / 2 ** 24, /break of 0\.00000630\d$/],
    ];
    for (const [f, re] of cases) expect(scanHumanFib(scale(BASE, f))!.confirm).toMatch(re);
  });

  it('gives no SELL whose second target would lie at or below zero', () => {
    // mirrored around 120 the leg falls from 20.75 to 12.25; around 110 from 10.75 to 2.25, and 1.618 lies below 0
    expect(scanHumanFib(mirror(BASE, 120))!.tp2).toBeGreaterThan(0);
    expect(scanHumanFib(mirror(BASE, 110))).toBeNull();
  });

  it('finds no setup on a flat series', () => {
    const flat = Array.from({ length: 40 }, (_, i) => bar(5, 5, 5, 5, i));
    expect(scanHumanFib(flat, cfg({ minLegAtr: 0, swingAtr: 0, newLegFrac: 0 }))).toBeNull();
  });
});
