import { describe, expect, it } from 'vitest';
import {
  body, candleStrength, confirmationPattern, dojiStrength, isBearishEngulfing, isBullishEngulfing, isDoji,
  isHammer, isShootingStar, lowerWick, range, upperWick,
} from '../../../src/engine/candles';
import { bar, mirror } from './bars';

const downBar = bar(10, 10.5, 7.5, 8); // body 2 of range 3
const upEngulf = bar(7.9, 10.3, 7.8, 10.2);
const hammer = bar(8, 10, 0, 9.5); // lower wick 8, upper 0.5
const dojiHammer = bar(8, 10, 0, 9); // body exactly 0.1 of the range
const flat = bar(5, 5, 5, 5);

describe('measures', () => {
  it('measures body, wicks and range; a flat bar has range 1e-9', () => {
    expect([body(hammer), upperWick(hammer), lowerWick(hammer), range(hammer)]).toEqual([1.5, 0.5, 8, 10]);
    expect(range(flat)).toBe(1e-9);
  });
});

describe('shape tests', () => {
  it.each([
    ['hammer', hammer, { hammer: true, star: false, doji: false }],
    ['body at exactly 0.1 of the range', dojiHammer, { hammer: true, star: false, doji: true }],
    ['flat bar', flat, { hammer: false, star: false, doji: true }],
    ['close below 0.33 of the range from the high', bar(5, 10, 0, 6.6), { hammer: false, star: false, doji: false }],
    ['lower wick under twice the body', bar(7, 10, 5, 9.5), { hammer: false, star: false, doji: false }],
    ['mirrored hammer', mirror([hammer], 20)[0]!, { hammer: false, star: true, doji: false }],
  ])('%s', (_name, c, want) => {
    expect({ hammer: isHammer(c), star: isShootingStar(c), doji: isDoji(c) }).toEqual(want);
  });

  it('engulfs on bodies only and needs a real prior down bar', () => {
    expect(isBullishEngulfing(downBar, upEngulf)).toBe(true);
    expect(isBearishEngulfing(...(mirror([downBar, upEngulf], 20) as [never, never]))).toBe(true);
    // prior body below 0.25 of its range
    expect(isBullishEngulfing(bar(10, 12, 6, 9.2), upEngulf)).toBe(false);
    // current body below half its range
    expect(isBullishEngulfing(downBar, bar(7.9, 14, 7, 10.2))).toBe(false);
    // does not cover the prior open
    expect(isBullishEngulfing(downBar, bar(7.9, 10.3, 7.8, 9.9))).toBe(false);
  });

  it('never pairs a bar whose close equals its open', () => {
    const even = bar(9, 10.5, 7.5, 9);
    expect(isBullishEngulfing(even, upEngulf)).toBe(false);
    expect(isBullishEngulfing(downBar, even)).toBe(false);
    expect(isBearishEngulfing(even, mirror([downBar], 20)[0]!)).toBe(false);
  });
});

describe('strengths and names', () => {
  it('prefers engulfing, falls back to hammer, and names nothing otherwise', () => {
    expect(confirmationPattern(upEngulf, downBar, 'BUY')).toBe('bullish engulfing');
    expect(confirmationPattern(hammer, undefined, 'BUY')).toBe('hammer');
    expect(confirmationPattern(hammer, null, 'SELL')).toBeNull();
    expect(confirmationPattern(mirror([hammer], 20)[0]!, undefined, 'SELL')).toBe('shooting star');
    expect(confirmationPattern(upEngulf, undefined, 'BUY')).toBeNull();
  });

  it('grades engulfing by body share + 0.3 capped at 1, hammers by wick share', () => {
    expect(candleStrength(bar(7.9, 10.2, 7.9, 10.2), downBar, 'BUY')).toBe(1); // 1.3 capped
    expect(candleStrength(bar(7.9, 11, 7, 10.1), downBar, 'BUY')).toBeCloseTo(2.2 / 4 + 0.3, 12);
    expect(candleStrength(hammer, null, 'BUY')).toBe(0.8);
    expect(candleStrength(hammer, null, 'SELL')).toBe(0);
    expect(candleStrength(flat, null, 'BUY')).toBe(0);
  });

  it('grades a doji by the wick on the rejected side', () => {
    expect(dojiStrength(bar(7, 10, 0, 7), 'BUY')).toBe(0.7);
    expect(dojiStrength(bar(7, 10, 0, 7), 'SELL')).toBe(0.3);
    expect(dojiStrength(flat, 'BUY')).toBe(0);
  });
});
