import { describe, expect, it } from 'vitest';
import { adxLast, atr, atrLast, ema, emaCloseLast } from '../../../src/engine/indicators';
import { seriesAdx, seriesAtr, seriesEmas } from '../../../src/engine/shared';
import type { Candle } from '../../../src/engine/types';
import { bar, path, range } from './bars';
import { walk } from './walk';

describe('atr', () => {
  it('is empty for no bars and all NaN below the period', () => {
    expect(atr([], 14)).toEqual([]);
    expect(atr(path(100, [101, 102]), 3)).toEqual([NaN, NaN]);
  });

  it('seeds with the mean true range, the first bar plain, then smooths the Wilder way', () => {
    const cs = [
      bar(10, 12, 9, 11), // plain range 3
      bar(11, 14, 11, 13), // 3
      bar(13, 13, 12, 12.5), // 1
      bar(12.5, 20, 12, 19), // 8
      bar(15, 16, 15, 15.5), // gap: |15 - 19| = 4
    ];
    const v = atr(cs, 3);
    expect(v.slice(0, 2)).toEqual([NaN, NaN]);
    expect(v[2]).toBeCloseTo(7 / 3, 12);
    expect(v[3]).toBeCloseTo(((7 / 3) * 2 + 8) / 3, 12);
    expect(v[4]).toBeCloseTo(((((7 / 3) * 2 + 8) / 3) * 2 + 4) / 3, 12);
  });

  it.each([0, -1, 1.5, NaN])('refuses period %s', (p) => {
    expect(() => atr(path(100, [101]), p)).toThrow(/period/);
    expect(() => ema([1, 2], p)).toThrow(/period/);
    expect(() => adxLast(path(100, [101]), p)).toThrow(/period/);
  });
});

describe('adxLast', () => {
  it('needs 2 × period + 2 bars', () => {
    const cs = path(100, range(100.5, 115, 0.5));
    expect(cs).toHaveLength(30);
    expect(adxLast(cs.slice(0, 29))).toBeNaN();
    expect(adxLast(cs)).toBeCloseTo(100, 9); // straight up: all movement is plus
  });

  it('matches a hand computation', () => {
    const cs = [
      bar(9, 10, 8, 9),
      bar(10, 11, 9, 10),
      bar(11, 12, 10, 11),
      bar(9, 11, 8, 9),
      bar(12, 13, 9, 12),
      bar(11, 12, 10, 11),
    ];
    // DX 100, 33.3, 42.9, 42.9 -> mean of two, then two smoothing steps
    expect(adxLast(cs, 2)).toBeCloseTo(4100 / 84, 9);
  });

  it('is 0, not NaN, when bars never move', () => {
    const flat = Array.from({ length: 40 }, (_, i) => bar(5, 5, 5, 5, i));
    expect(adxLast(flat)).toBe(0);
  });
});

describe('ema', () => {
  it('starts at the simple mean and weighs by 2 / (period + 1)', () => {
    const v = ema([2, 4, 6, 8, 10], 3);
    expect(v.slice(0, 2)).toEqual([NaN, NaN]);
    expect(v[2]).toBe(4);
    expect(v[3]).toBe(8 * 0.5 + 4 * 0.5);
    expect(v[4]).toBe(10 * 0.5 + 6 * 0.5);
    expect(ema([1, 2], 3)).toEqual([NaN, NaN]);
  });

  it('carries a NaN through to every later value', () => {
    const v = ema([1, 2, 3, NaN, 5, 6], 2);
    expect(v[2]).toBe(2.5);
    expect(v.slice(3).every(Number.isNaN)).toBe(true);
  });
});

// The detectors read these instead of the lists above; they must give the very same numbers.
describe('last values without the lists', () => {
  const walks = [walk(3), walk(11, 40), walk(12, 29), walk(13, 30), walk(14, 13), walk(15, 1), []];
  const flat = Array.from({ length: 40 }, (_, i) => bar(5, 5, 5, 5, i));
  const same = (x: number | undefined, y: number) => expect(Object.is(x ?? NaN, y), `${x} vs ${y}`).toBe(true);

  it('equal the last of atr and ema', () => {
    for (const cs of [...walks, flat]) {
      for (const period of [1, 2, 7, 14, 20, 50, 200]) {
        same(atr(cs, period).at(-1), atrLast(cs, period));
        same(ema(cs.map((c) => c.close), period).at(-1), emaCloseLast(cs, period));
      }
    }
  });

  it('are shared per series, and a series that gained or swapped a bar is read afresh', () => {
    const cs = walk(21);
    const want = (s: readonly Candle[]) => [atr(s, 14).at(-1), atr(s, 9).at(-1), ema(s.map((c) => c.close), 50).at(-1), ema(s.map((c) => c.close), 200).at(-1), adxLast(s)];
    const got = (s: readonly Candle[]) => [seriesAtr(s, 14), seriesAtr(s, 9), ...seriesEmas(s), seriesAdx(s)];
    expect(got(cs)).toEqual(want(cs));
    const before = got(cs);
    cs.push({ ...cs[cs.length - 1]!, time: cs[cs.length - 1]!.time + 60_000 });
    expect(got(cs)).toEqual(want(cs));
    const grown = got(cs);
    cs[cs.length - 1] = { ...cs[cs.length - 1]!, high: cs[cs.length - 1]!.high * 1.5 };
    expect(got(cs)).toEqual(want(cs));
    expect(new Set([before, grown, got(cs)].map(String)).size).toBe(3);
  });

  it('keep many series apart when loops take turns over them', () => {
    const many = Array.from({ length: 20 }, (_, i) => walk(100 + i));
    for (let round = 0; round < 3; round++) {
      for (const cs of many) expect(seriesAtr(cs, 14)).toBe(atr(cs, 14).at(-1));
    }
  });

  it.each([0, -1, 1.5, NaN])('refuses ATR period %s however it is read', (p) => {
    expect(() => seriesAtr(walk(1), p)).toThrow(/period/);
    expect(() => atrLast(walk(1), p)).toThrow(/period/);
  });
});
