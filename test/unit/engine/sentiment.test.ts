import { describe, expect, it } from 'vitest';
import { DECAY, LOOK, sentimentGauge, sentimentLabel } from '../../../src/engine/sentiment';
import { atr } from '../../../src/engine/indicators';
import type { Candle } from '../../../src/engine/types';
import { bar, path, retime } from './bars';

// Moving bars (true range 1) ending at 100, then flat bars at 100.
const moving = (n: number) => path(100, Array.from({ length: n }, (_, i) => ((n - 1 - i) % 2 === 0 ? 100 : 100.5)));
const flat = (n: number) => Array.from({ length: n }, () => bar(100, 100, 100, 100));
const withVolume = (cs: Candle[], v: number) => cs.map((c) => ({ ...c, volume: v }));
const prevAtr = (cs: Candle[]) => atr(cs, 14)[cs.length - 1]!;

/** A bar from its low to its high that leaves the ATR where it was. */
function fullBar(cs: Candle[], mult = 1): Candle {
  const a = prevAtr(cs);
  return bar(100, 100 + mult * a, 100, 100 + mult * a);
}

describe('sentimentGauge', () => {
  const base = [...moving(20), ...flat(11)];
  const strong = retime([...base, fullBar(base)]);

  it('reads 67 from one full up bar of one ATR after eleven flat bars', () => {
    expect(sentimentGauge(withVolume(strong, 5))).toEqual({ value: 67, label: 'strongly bullish' });
    // zero volumes weigh every bar as average
    expect(sentimentGauge(strong)).toEqual({ value: 67, label: 'strongly bullish' });
    expect(sentimentGauge(retime([...moving(20), ...flat(11), ...mirrorBar(fullBar(base))]))!.value).toBe(-67);
  });

  it('needs max(look, atrPeriod) + 2 bars', () => {
    const cs = moving(16);
    expect(sentimentGauge(cs.slice(1))).toBeNull();
    expect(sentimentGauge(cs)).not.toBeNull();
    expect(LOOK).toBe(12);
  });

  it('gives nothing when the newest twelve bars are flat', () => {
    expect(sentimentGauge(retime([...moving(20), ...flat(12)]))).toBeNull();
  });

  it('counts an even mid-range newest bar in the denominator only', () => {
    const cs = retime([...strong, bar(100, 101, 99, 100)]);
    const a = prevAtr(cs);
    const fullSize = (strong[strong.length - 1]!.high - 100) / a;
    const want = Math.round((100 * fullSize * DECAY) / (1.5 + 1.5 * DECAY));
    expect(sentimentGauge(cs)!.value).toBe(want);
  });

  it('never goes past ±100 however heavy the volume', () => {
    const cs = withVolume(retime([...base, fullBar(base, 10)]), 1);
    cs[cs.length - 1] = { ...cs[cs.length - 1]!, volume: 1e9 };
    expect(sentimentGauge(cs)!.value).toBe(100);
  });
});

function mirrorBar(c: Candle): Candle[] {
  return [{ ...c, open: c.close, close: c.open }];
}

describe('sentimentLabel', () => {
  it.each([
    [50, 'strongly bullish'], [20, 'leaning bullish'], [19, 'mixed'], [0, 'mixed'], [-19, 'mixed'],
    [-20, 'leaning bearish'], [-49, 'leaning bearish'], [-50, 'strongly bearish'], [-100, 'strongly bearish'],
  ])('%i reads %s', (v, words) => {
    expect(sentimentLabel(v)).toBe(words);
  });
});
