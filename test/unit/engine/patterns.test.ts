import { describe, expect, it } from 'vitest';
import { DEFAULT_PATTERNS, detectPattern } from '../../../src/engine/engulf';
import type { Candle, PatternOptions } from '../../../src/engine/types';
import { MIN, bar, mirror, path, range, retime, lastAtr } from './bars';

// Bars alternating between p + 0.5 and p (true range 1), ending on a down bar that closes at p.
const lead = (n: number, p = 100) => path(p, Array.from({ length: n }, (_, i) => ((n - 1 - i) % 2 === 0 ? p : p + 0.5)));
const engulfAt = (p: number) => bar(p - 0.1, p + 0.9, p - 0.2, p + 0.8);
const BIG_DOJI = bar(100.2, 101, 99.4, 100.25);
const DOJI_HAMMER = bar(100.75, 101, 98.5, 101); // body exactly 0.1 of its range
const anyTrend: PatternOptions = { ...DEFAULT_PATTERNS, withTrendOnly: false };

// 220 rising bars, a down bar, then the pattern bar: EMA 50 above EMA 200.
const RISING = path(100, range(100.1, 122, 0.1));
function withPair(trend: Candle[], last: (c: number) => Candle): Candle[] {
  const c = trend[trend.length - 1]!.close;
  return retime([...trend, bar(c, c + 0.25, c - 0.75, c - 0.5), last(c)]);
}
const uptrend = (last: (c: number) => Candle) => withPair(RISING, last);
const upEngulf = (c: number) => bar(c - 0.6, c + 0.4, c - 0.7, c + 0.3);

describe('detectPattern', () => {
  it('needs 16 bars; without 200 there is no trend, so only a big doji passes the trend rule', () => {
    expect(detectPattern(retime([...lead(14), BIG_DOJI]))).toBeNull();
    const doji = retime([...lead(15), BIG_DOJI]);
    expect(detectPattern(doji)).toEqual({
      pattern: 'big doji', side: 'neutral', sizeAtr: expect.closeTo(1.6 / lastAtr(doji), 12), withTrend: null, barTime: 15 * MIN,
    });
    const engulf = retime([...lead(15), engulfAt(100)]);
    expect(detectPattern(engulf)).toBeNull();
    expect(detectPattern(engulf, anyTrend)).toMatchObject({ pattern: 'bullish engulfing', side: 'bullish', withTrend: null });
    expect(detectPattern(engulf, anyTrend)!.sizeAtr).toBeCloseTo(0.9 / lastAtr(engulf), 12);
  });

  it('judges engulfing bars against the 50/200 EMA trend', () => {
    const up = uptrend(upEngulf);
    expect(detectPattern(up)).toMatchObject({ pattern: 'bullish engulfing', withTrend: true });
    const down = mirror(up, 300);
    expect(detectPattern(down)).toMatchObject({ pattern: 'bearish engulfing', side: 'bearish', withTrend: true });
    // a bullish engulfing in a downtrend
    const against = withPair(mirror(RISING, 300), upEngulf);
    expect(detectPattern(against)).toBeNull();
    expect(detectPattern(against, anyTrend)).toMatchObject({ pattern: 'bullish engulfing', withTrend: false });
  });

  it('takes the size floors inclusively', () => {
    const up = uptrend(upEngulf);
    const ratio = 0.9 / lastAtr(up);
    expect(detectPattern(up, { ...DEFAULT_PATTERNS, minBodyAtr: ratio * (1 - 1e-9) })).not.toBeNull();
    expect(detectPattern(up, { ...DEFAULT_PATTERNS, minBodyAtr: ratio * (1 + 1e-9) })).toBeNull();
    const doji = retime([...lead(15), BIG_DOJI]);
    const dr = (101 - 99.4) / lastAtr(doji);
    expect(detectPattern(doji, { ...DEFAULT_PATTERNS, dojiRangeAtr: dr * (1 - 1e-9) })).not.toBeNull();
    expect(detectPattern(doji, { ...DEFAULT_PATTERNS, dojiRangeAtr: dr * (1 + 1e-9) })).toBeNull();
  });

  it('reports nothing for a switched-off or missing kind', () => {
    const up = uptrend(upEngulf);
    expect(detectPattern(up, { ...DEFAULT_PATTERNS, engulf: false })).toBeNull();
    expect(detectPattern(up, { hammer: true, doji: true })).toBeNull();
    // size keys may be missing: they take their defaults
    expect(detectPattern(up, { engulf: true })).toMatchObject({ pattern: 'bullish engulfing' });
  });

  it('judges a bar that is both hammer and doji as a hammer, even when the trend rule then drops it', () => {
    const cs = retime([...lead(15), DOJI_HAMMER]);
    expect(detectPattern(cs)).toBeNull();
    expect(detectPattern(cs, anyTrend)).toMatchObject({ pattern: 'hammer', side: 'bullish' });
    expect(detectPattern(cs, { ...anyTrend, hammer: false })).toMatchObject({ pattern: 'big doji' });
    expect(detectPattern(cs, anyTrend)!.sizeAtr).toBeCloseTo(2.5 / lastAtr(cs), 12);
  });

  it('reports a shooting star as bearish', () => {
    const cs = retime([...lead(15), ...mirror([DOJI_HAMMER], 200.5)]);
    expect(detectPattern(cs, anyTrend)).toMatchObject({ pattern: 'shooting star', side: 'bearish' });
  });
});
