import { describe, expect, it } from 'vitest';
import { DEFAULT_CONFIG } from '../../../src/engine/kestrova';
import { RATIOS, detectLevelRejection, fibLevels, fmtRatio } from '../../../src/engine/levelwatch';
import type { Candle, FibEngineConfig, WatchedFib } from '../../../src/engine/types';
import { MIN, bar, path, retime, scale, lastAtr } from './bars';

const SWING: WatchedFib = { id: 'w1', marketId: 'BTCUSDT', high: 110, low: 100 };
const NO_RR: FibEngineConfig = { ...DEFAULT_CONFIG, minRr: 0 };
// 15 bars of true range 1 ending with a close at p, then the bar under test.
const at = (p: number, last: Candle) => retime([...path(p + 0.5, Array.from({ length: 15 }, (_, i) => (i % 2 === 0 ? p : p + 0.5)).reverse()), last]);
const detect = (cs: Candle[], wf: WatchedFib = SWING, cfg: FibEngineConfig = DEFAULT_CONFIG) => detectLevelRejection(cs, wf, cfg);

describe('fibLevels and fmtRatio', () => {
  it('anchors the levels at the high and words the ratios', () => {
    expect(fibLevels(110, 100).map((l) => l.price)).toEqual(RATIOS.map((r) => 110 - r * 10));
    expect(RATIOS.map(fmtRatio)).toEqual(['0 (high)', '23.6%', '38.2%', '50.0%', '61.8%', '78.6%', '1.0 (low)']);
  });
});

describe('detectLevelRejection', () => {
  const doji45 = at(100, bar(100.45, 101, 100, 100.45));

  it('takes a doji off the pinned low with its trade plan', () => {
    const a = lastAtr(doji45);
    expect(a).toBe(1);
    const s = detect(doji45)!;
    expect(s).toEqual({
      strategy: 'level',
      side: 'BUY',
      legLow: 100,
      legHigh: 110,
      retracePct: 1,
      fib50: 100,
      entry: 100.45,
      sl: 99.9,
      tp1: 110 - 0.786 * 10,
      tp2: 110 - 0.618 * 10,
      rr: (110 - 0.786 * 10 - 100.45) / (100.45 - 99.9),
      score: 75, // 55 + 45 × 0.45
      confirm: 'rejected 1.0 (low) @ 100.00 · doji',
      barTime: 15 * MIN,
    });
  });

  it('needs 16 bars and a pinned high above the low', () => {
    expect(detect(doji45.slice(1))).toBeNull();
    expect(detect(doji45, { ...SWING, high: 100, low: 100 })).toBeNull();
  });

  it('needs a doji wick of at least 0.45 of the range', () => {
    expect(detect(at(100, bar(100.44, 101, 100, 100.44)))).toBeNull();
  });

  it('needs a bar of confirmSizeAtr', () => {
    const ratio = 1 / lastAtr(doji45);
    expect(detect(doji45, SWING, { ...DEFAULT_CONFIG, confirmSizeAtr: ratio })).not.toBeNull();
    expect(detect(doji45, SWING, { ...DEFAULT_CONFIG, confirmSizeAtr: ratio * (1 + 1e-9) })).toBeNull();
  });

  it('takes the highest level of equal strength: a hammer through 0.5 and 0.618 rejects 0.5', () => {
    const s = detect(at(105.2, bar(105.2, 105.6, 103.5, 105.5)), SWING, NO_RR)!;
    expect([s.side, s.retracePct, s.fib50, s.tp1]).toEqual(['BUY', 0.5, 105, 110 - 0.382 * 10]);
    expect(s.confirm).toBe('rejected 50.0% @ 105.00 · hammer');
  });

  it('aims both targets at the pinned high from the 0.236 level', () => {
    const s = detect(at(108.1, bar(108.1, 108.4, 107.5, 108.3)))!;
    expect([s.retracePct, s.tp1, s.tp2]).toEqual([0.236, 110, 110]);
  });

  it('finds nothing for a bullish bar closing at or above the pinned high', () => {
    expect(detect(at(110.2, bar(110.2, 110.6, 109.4, 110.5)), SWING, NO_RR)).toBeNull();
  });

  it('takes a shooting star off the pinned high as a SELL', () => {
    const cs = at(109.8, bar(109.8, 110.6, 109.4, 109.5));
    const s = detect(cs)!;
    expect([s.side, s.tp1, s.tp2]).toEqual(['SELL', 110 - 2.36, 110 - 3.82]);
    expect(s.sl).toBeCloseTo(110.6 + 0.1 * lastAtr(cs), 12);
    expect(s.confirm).toBe('rejected 0 (high) @ 110.00 · shooting star');
    // pinned down to -190 the 0.382 level, its second target, lies below zero
    expect(detect(cs, { ...SWING, low: -190 })).toBeNull();
  });

  it('moves a stop nearer than minStopAtr out to exactly that distance', () => {
    const s = detect(doji45, SWING, { ...DEFAULT_CONFIG, minStopAtr: 2, minRr: 0 })!;
    expect(s.entry - s.sl).toBeCloseTo(2, 12);
  });

  it('lets a level on the other side win only with a strictly stronger shape', () => {
    // a doji with both wicks at 0.45 or more: SELL at the high (upper wick 0.46), then BUY at 0.5 (lower 0.54)
    const wf = { ...SWING, high: 101, low: 100 };
    const s = detect(at(100.54, bar(100.54, 101, 100, 100.54)), wf, NO_RR)!;
    expect([s.side, s.retracePct, s.confirm]).toEqual(['BUY', 0.5, 'rejected 50.0% @ 100.50 · doji']);
  });

  it('words a bar that is both doji and hammer "doji" and grades it by its wick, halves rounding up', () => {
    const s = detect(at(100.75, bar(100.75, 101, 98.5, 101)), SWING, NO_RR)!; // body exactly 0.1 of the range
    expect(s.confirm).toBe('rejected 1.0 (low) @ 100.00 · doji');
    expect(s.score).toBe(96); // 55 + 45 × 0.9 = 95.5
  });

  it('skips a level whose reward-to-risk is under minRr', () => {
    expect(detect(at(105.2, bar(105.2, 105.6, 103.5, 105.5)))).toBeNull();
  });

  it('writes a level price below 1 with four significant digits', () => {
    const s = detect(scale(doji45, 1 / 1024), { ...SWING, high: 110 / 1024, low: 100 / 1024 })!;
    expect(s.confirm).toBe('rejected 1.0 (low) @ 0.09766 · doji');
  });
});
