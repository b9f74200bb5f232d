// A bullish-to-bearish reading of the newest bars, leaning toward the newest.
import { lastAtr } from './shared';
import type { Candle, SentimentReading } from './types';

export type { SentimentReading } from './types';

export const LOOK = 12;
export const DECAY = 0.85;
const VOLUME_BARS = 20;

export function sentimentLabel(value: number): string {
  if (value >= 50) return 'strongly bullish';
  if (value >= 20) return 'leaning bullish';
  if (value <= -50) return 'strongly bearish';
  if (value <= -20) return 'leaning bearish';
  return 'mixed';
}

export function sentimentGauge(candles: readonly Candle[], look = LOOK, atrPeriod = 14): SentimentReading | null {
  const n = candles.length;
  if (n < Math.max(look, atrPeriod) + 2) return null;
  const a = lastAtr(candles, atrPeriod);
  if (a === null) return null;

  const from = Math.max(0, n - VOLUME_BARS);
  let avgVol = 0;
  for (let i = from; i < n; i++) avgVol += candles[i]!.volume;
  avgVol /= n - from;

  let num = 0;
  let den = 0;
  let w = 1;
  for (let i = n - 1; i >= n - look && i >= 0; i--, w *= DECAY) {
    const c = candles[i]!;
    const range = c.high - c.low;
    if (!(range > 0)) continue;
    const direction = Math.sign(c.close - c.open);
    const conviction = Math.min(1, (2 * Math.abs(c.close - c.open)) / range);
    const location = (c.close - c.low - (c.high - c.close)) / range;
    const size = Math.min(1.5, range / a);
    const relVol = avgVol > 0 && c.volume > 0 ? Math.min(2, Math.max(0.5, c.volume / avgVol)) : 1;
    num += (0.6 * direction * conviction + 0.4 * location) * size * relVol * w;
    den += 1.5 * w;
  }
  if (den === 0) return null;
  // + 0 turns a rounded -0 into 0.
  const value = Math.min(100, Math.max(-100, Math.round((100 * num) / den))) + 0;
  if (!Number.isFinite(value)) return null;
  return { value, label: sentimentLabel(value) };
}
