// Notable candle patterns on the last bar, for information only.
import { body as barBody, range as barRange, isBearishEngulfing, isBullishEngulfing, isHammer, isShootingStar } from './candles';
import { lastAtr, seriesEmas } from './shared';
import type { Candle, PatternHit, PatternName, PatternOptions } from './types';

export type { PatternHit, PatternOptions } from './types';

export const DEFAULT_PATTERNS: Readonly<Required<PatternOptions>> = {
  engulf: true,
  hammer: true,
  doji: true,
  withTrendOnly: true,
  minBodyAtr: 0.6,
  hammerRangeAtr: 0.8,
  dojiRangeAtr: 1.2,
};

export function detectPattern(candles: readonly Candle[], opts: PatternOptions = DEFAULT_PATTERNS): PatternHit | null {
  const n = candles.length;
  if (n < 16) return null;
  const a = lastAtr(candles, 14);
  if (a === null) return null;

  const bar = candles[n - 1]!;
  const prev = candles[n - 2]!;
  const body = barBody(bar);
  const range = barRange(bar);

  let pattern: PatternName | null = null;
  let side: PatternHit['side'] = 'neutral';
  let size = 0;
  if (opts.engulf && body >= (opts.minBodyAtr ?? DEFAULT_PATTERNS.minBodyAtr) * a) {
    if (isBullishEngulfing(prev, bar)) [pattern, side] = ['bullish engulfing', 'bullish'];
    else if (isBearishEngulfing(prev, bar)) [pattern, side] = ['bearish engulfing', 'bearish'];
    size = body / a;
  }
  if (!pattern && opts.hammer && range >= (opts.hammerRangeAtr ?? DEFAULT_PATTERNS.hammerRangeAtr) * a) {
    if (isHammer(bar)) [pattern, side] = ['hammer', 'bullish'];
    else if (isShootingStar(bar)) [pattern, side] = ['shooting star', 'bearish'];
    size = range / a;
  }
  if (!pattern && opts.doji && range >= (opts.dojiRangeAtr ?? DEFAULT_PATTERNS.dojiRangeAtr) * a && body <= 0.1 * range) {
    [pattern, side] = ['big doji', 'neutral'];
    size = range / a;
  }
  if (!pattern) return null;

  // Only a bullish or bearish pattern needs the trend.
  let trend: 'up' | 'down' | null = null;
  if (side !== 'neutral' && n >= 200) {
    const [e50, e200] = seriesEmas(candles);
    if (!Number.isNaN(e50) && !Number.isNaN(e200)) trend = e50 > e200 ? 'up' : 'down';
  }
  let withTrend: boolean | null = null;
  if (side !== 'neutral' && trend) withTrend = side === 'bullish' ? trend === 'up' : trend === 'down';
  if (opts.withTrendOnly && side !== 'neutral' && withTrend !== true) return null;

  return { pattern, side, sizeAtr: size, withTrend, barTime: bar.time };
}
