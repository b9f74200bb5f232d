import { describe, expect, it } from 'vitest';
import { DEFAULT_BREAKOUT, scanBreakout } from '../../../src/engine/breakout';
import { adxLast } from '../../../src/engine/indicators';
import type { BreakoutConfig, Candle } from '../../../src/engine/types';
import { MIN, bar, mirror, retime, lastAtr } from './bars';

// Five lead bars, then a 20-bar range 100..102 whose high is tested twice (bars 8 and 15)
// and whose low is tested twice (bars 10 and 18), then the breaking bar.
const normal = () => bar(100.9, 101.25, 100.75, 101.1);
const touchHigh = () => bar(101, 102, 100.9, 101.1);
const touchLow = () => bar(101, 101.1, 100, 100.9);
function rangeBars(over: Record<number, Candle> = {}): Candle[] {
  const cs: Candle[] = [];
  for (let i = 0; i < 25; i++) cs.push(over[i] ?? (i === 8 || i === 15 ? touchHigh() : i === 10 || i === 18 ? touchLow() : normal()));
  return cs;
}
const BREAK = bar(101.1, 102.25, 101.05, 102.2);
const BASE = retime([...rangeBars(), BREAK]);
const cfg = (over: Partial<BreakoutConfig>): BreakoutConfig => ({ ...DEFAULT_BREAKOUT, ...over });

describe('scanBreakout', () => {
  it('finds a BUY breakout with its trade plan', () => {
    const a = lastAtr(BASE);
    const sl = 101.05 - 0.1 * a;
    const rr = (104 - 102.2) / (102.2 - sl);
    const score = Math.round(30 * Math.min(1, 1.1 / (1.2 * a)) + (20 * 2) / 3 + 25 * Math.min(1, rr / 2.5) + 10 * (1 - 2 / (3.5 * a)) + 15);
    const s = scanBreakout(BASE)!;
    expect(s).toEqual({
      strategy: 'breakout',
      side: 'BUY',
      legLow: 100,
      legHigh: 102,
      retracePct: 0,
      fib50: 102,
      entry: 102.2,
      sl,
      tp1: 104,
      tp2: 105,
      rr,
      score,
      confirm: 'range breakout (2 tests)',
      barTime: 25 * MIN,
    });
    expect(adxLast(BASE)).toBeNaN(); // 26 bars: no ADX field
  });

  it('mirrors to a SELL breakdown and carries the ADX once there are 30 bars', () => {
    const long = retime([normal(), normal(), normal(), normal(), ...BASE]);
    const s = scanBreakout(mirror(long, 210))!;
    expect([s.side, s.fib50, s.entry, s.tp1, s.tp2, s.confirm]).toEqual(['SELL', 108, 210 - 102.2, 106, 105, 'range breakdown (2 tests)']);
    expect(s.sl).toBeCloseTo(210 - 101.05 + 0.1 * lastAtr(long), 12);
    expect(s.adx).toBe(Math.round(adxLast(mirror(long, 210)) * 10) / 10);
  });

  it('needs lookback + 6 bars', () => {
    expect(scanBreakout(BASE.slice(1))).toBeNull();
  });

  it.each([
    ['a down bar closing above the range', bar(103.4, 103.5, 102.2, 102.3), {}],
    ['an up bar closing below the range', bar(98.6, 99.6, 98.5, 99.5), {}],
    ['a close one range width past the edge', bar(102.9, 104.3, 102.8, 104.2), {}],
    ['a range wider than maxRangeAtr', BREAK, { maxRangeAtr: 1 }],
    ['fewer tests than minTouches', BREAK, { minTouches: 3 }],
    ['a reward-to-risk under minRr', BREAK, { minRr: 2 }],
  ])('gives nothing for %s', (_name, breaking, over) => {
    expect(scanBreakout(retime([...rangeBars(), breaking]), cfg(over))).toBeNull();
  });

  it('needs a flat range: drift from first to last close within maxDriftFrac of the width', () => {
    const drifting = retime([...rangeBars({ 24: bar(101, 101.1, 100.75, 100.8) }), BREAK]); // drift 0.3 of width 2
    expect(scanBreakout(drifting, cfg({ maxDriftFrac: 0.15 }))).not.toBeNull();
    expect(scanBreakout(drifting, cfg({ maxDriftFrac: 0.14 }))).toBeNull();
  });

  it('takes the range width ceiling, body floor and score floor inclusively', () => {
    const a = lastAtr(BASE);
    const s = scanBreakout(BASE)!;
    const ratio = 2 / a;
    expect(scanBreakout(BASE, cfg({ maxRangeAtr: ratio * (1 + 1e-12) }))).not.toBeNull();
    expect(scanBreakout(BASE, cfg({ maxRangeAtr: ratio * (1 - 1e-9), minScore: 0 }))).toBeNull();
    expect(scanBreakout(BASE, cfg({ minBreakBodyAtr: (1.1 / a) * (1 + 1e-9) }))).toBeNull();
    expect(scanBreakout(BASE, cfg({ minScore: s.score }))).not.toBeNull();
    expect(scanBreakout(BASE, cfg({ minScore: s.score + 1 }))).toBeNull();
  });

  it('counts the bar that set the extreme as a test', () => {
    const once = rangeBars({ 15: normal() });
    expect(scanBreakout(retime([...once, BREAK]))).toBeNull();
    expect(scanBreakout(retime([...once, BREAK]), cfg({ minTouches: 1 }))!.confirm).toBe('range breakout (1 tests)');
  });

  it('gives no SELL whose measured move lies at or below zero', () => {
    // mirrored around 104.5 the range is 2.5..4.5 and its 1.5-width target is -0.5
    expect(scanBreakout(mirror(BASE, 110))!.tp2).toBe(5);
    expect(scanBreakout(mirror(BASE, 104.5))).toBeNull();
  });
});
