// Average true range, average directional index and exponential moving average.
import type { Candle } from './types';

// A bad period would index outside the series and quietly give garbage.
function checkPeriod(fn: string, period: number): void {
  if (!Number.isInteger(period) || period < 1) {
    throw new RangeError(`${fn}: period must be a whole number of at least 1, got ${period}`);
  }
}

function trueRange(c: Candle, prev: Candle | undefined): number {
  const hl = c.high - c.low;
  if (!prev) return hl;
  return Math.max(hl, Math.abs(c.high - prev.close), Math.abs(c.low - prev.close));
}

/** Wilder's ATR; NaN before index period - 1. */
export function atr(candles: readonly Candle[], period: number): number[] {
  checkPeriod('atr', period);
  const n = candles.length;
  const out = new Array<number>(n).fill(NaN);
  if (n < period) return out;
  let sum = 0;
  for (let i = 0; i < period; i++) sum += trueRange(candles[i]!, candles[i - 1]);
  let value = sum / period;
  out[period - 1] = value;
  for (let i = period; i < n; i++) {
    value = (value * (period - 1) + trueRange(candles[i]!, candles[i - 1])) / period;
    out[i] = value;
  }
  return out;
}

/** The last value of `atr`, without building the list. */
export function atrLast(candles: readonly Candle[], period: number): number {
  checkPeriod('atr', period);
  const n = candles.length;
  if (n < period) return NaN;
  let sum = 0;
  for (let i = 0; i < period; i++) sum += trueRange(candles[i]!, candles[i - 1]);
  let value = sum / period;
  for (let i = period; i < n; i++) value = (value * (period - 1) + trueRange(candles[i]!, candles[i - 1])) / period;
  return value;
}

function directional(trSum: number, plusSum: number, minusSum: number): number {
  const plus = trSum === 0 ? 0 : (100 * plusSum) / trSum;
  const minus = trSum === 0 ? 0 : (100 * minusSum) / trSum;
  const total = plus + minus;
  return total === 0 ? 0 : (100 * Math.abs(plus - minus)) / total;
}

/** ADX at the last bar, or NaN on fewer than 2 × period + 2 bars. */
export function adxLast(candles: readonly Candle[], period = 14): number {
  checkPeriod('adxLast', period);
  const n = candles.length;
  if (n < 2 * period + 2) return NaN;
  let trSum = 0;
  let plusSum = 0;
  let minusSum = 0;
  let adx = 0;
  // Bar i gives entry i - 1; the sums are seeded by entries 0 to period - 1, and every entry
  // from there on gives one directional value: the first period of them seed the index.
  for (let i = 1; i < n; i++) {
    const c = candles[i]!;
    const p = candles[i - 1]!;
    const up = c.high - p.high;
    const down = p.low - c.low;
    const tr = trueRange(c, p);
    const pdm = up > down && up > 0 ? up : 0;
    const mdm = down > up && down > 0 ? down : 0;
    if (i <= period) {
      trSum += tr;
      plusSum += pdm;
      minusSum += mdm;
    } else {
      trSum = trSum - trSum / period + tr;
      plusSum = plusSum - plusSum / period + pdm;
      minusSum = minusSum - minusSum / period + mdm;
    }
    if (i < period) continue;
    const dx = directional(trSum, plusSum, minusSum);
    if (i < 2 * period - 1) adx += dx;
    else if (i === 2 * period - 1) adx = (adx + dx) / period;
    else adx = (adx * (period - 1) + dx) / period;
  }
  return adx;
}

/** EMA seeded with the simple mean of the first period values; NaN carries forward. */
export function ema(values: readonly number[], period: number): number[] {
  checkPeriod('ema', period);
  const n = values.length;
  const out = new Array<number>(n).fill(NaN);
  if (n < period) return out;
  let sum = 0;
  for (let i = 0; i < period; i++) sum += values[i]!;
  let value = sum / period;
  out[period - 1] = value;
  const k = 2 / (period + 1);
  for (let i = period; i < n; i++) {
    value = values[i]! * k + value * (1 - k);
    out[i] = value;
  }
  return out;
}

/** `ema` of the closes at the last bar, without building either list. */
export function emaCloseLast(candles: readonly Candle[], period: number): number {
  const n = candles.length;
  if (n < period) return NaN;
  let sum = 0;
  for (let i = 0; i < period; i++) sum += candles[i]!.close;
  let value = sum / period;
  const k = 2 / (period + 1);
  for (let i = period; i < n; i++) value = candles[i]!.close * k + value * (1 - k);
  return value;
}
