import { describe, expect, it } from 'vitest';
import { adxLast, atr, ema } from '../../../src/engine/indicators';
import { bar, path, range } from './bars';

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
