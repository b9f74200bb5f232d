import { describe, expect, it } from 'vitest';
import type { Candle } from '../../../src/engine/types';
import {
  aggregateMonthly, cleanBars, dropForming, finalize, num, validBar,
} from '../../../src/data/venues';
import { aggregateIntraday, yahooBarClosed } from '../../../src/data/yahoo';
import { makeCandles } from '../../fixtures/payloads';

const U = (s: string) => Date.parse(`${s}Z`);
const H = 3_600_000;
const D = 86_400_000;
const bar = (time: number, over: Partial<Candle> = {}): Candle =>
  ({ time, open: 10, high: 12, low: 9, close: 11, volume: 5, ...over });

describe('num', () => {
  it.each<[unknown, number]>([
    [42.5, 42.5], ['42.5', 42.5], ['42.5abc', 42.5], ['  7', 7], ['-0.00045', -0.00045], ['1e3', 1000],
    ['abc', NaN], ['', NaN], [null, NaN], [undefined, NaN], [true, NaN], [{}, NaN], [[1], NaN],
    [Infinity, NaN], ['Infinity', NaN], [NaN, NaN],
  ])('num(%j) is %d', (x, want) => expect(num(x)).toBe(want));
});

describe('validBar and cleanBars', () => {
  it.each<[string, Partial<Candle>, boolean]>([
    ['a normal bar', {}, true],
    ['open outside the range (not checked)', { open: 20 }, true],
    ['zero volume', { volume: 0 }, true],
    ['a price of 0', { low: 0 }, false],
    ['a negative price', { close: -1 }, false],
    ['a missing price', { open: NaN }, false],
    ['high below low', { high: 8 }, false],
    ['negative volume', { volume: -1 }, false],
    ['missing volume', { volume: NaN }, false],
    ['infinite high', { high: Infinity }, false],
    ['non-finite time', { time: NaN }, false],
  ])('%s: %s', (_, over, want) => expect(validBar(bar(1000, over))).toBe(want));

  it('sorts, drops invalid bars and keeps the later of two rows with one time', () => {
    const out = cleanBars([bar(3000), bar(1000, { close: 1 }), bar(2000, { low: 0 }), bar(1000, { close: 2 }), bar(1000, { close: 3 })]);
    expect(out.map((b) => [b.time, b.close])).toEqual([[1000, 3], [3000, 11]]);
  });
});

describe('dropForming and finalize', () => {
  it('keeps a bar from the very millisecond of its close', () => {
    const bars = makeCandles(U('2024-05-10T10:00:00'), H, 3);
    expect(dropForming(bars, '1h', U('2024-05-10T13:00:00'))).toHaveLength(3);
    expect(dropForming(bars, '1h', U('2024-05-10T13:00:00') - 1)).toHaveLength(2);
  });

  it('keeps the newest 300 closed bars', () => {
    const bars = makeCandles(0, 60_000, 320);
    const out = finalize(bars, '1m', 320 * 60_000 - 1);
    expect(out).toHaveLength(300);
    expect(out[0]!.time).toBe(19 * 60_000);
    expect(out.at(-1)!.time).toBe(318 * 60_000);
  });
});

describe('aggregateMonthly', () => {
  const days = (from: string, to: string) => {
    const out: Candle[] = [];
    for (let t = U(from); t <= U(to); t += D) out.push(bar(t, { high: 12 + (t % 7), volume: 1 }));
    return out;
  };

  it('drops a partial first month and sums the others', () => {
    const out = aggregateMonthly(days('2024-01-15T00:00:00', '2024-03-10T00:00:00'));
    expect(out.map((b) => new Date(b.time).toISOString().slice(0, 10))).toEqual(['2024-02-01', '2024-03-01']);
    expect(out[0]).toMatchObject({ volume: 29, open: 10, close: 11, low: 9 });
    // the month in progress goes when the series is finalized
    expect(finalize(out, '1M', U('2024-03-10T12:00:00')).map((b) => b.time)).toEqual([U('2024-02-01T00:00:00')]);
  });

  it('keeps the first month when it starts on day 1, and opens months at 00:00 on day 1', () => {
    const first = days('2024-01-01T00:00:00', '2024-02-05T00:00:00').map((b) => ({ ...b, time: b.time + 3 * H }));
    const out = aggregateMonthly(first);
    expect(out.map((b) => b.time)).toEqual([U('2024-01-01T00:00:00'), U('2024-02-01T00:00:00')]);
    expect(out[0]!.volume).toBe(31);
    expect(aggregateMonthly([])).toEqual([]);
  });

  it('takes first open, highest high, lowest low, last close', () => {
    const out = aggregateMonthly([
      bar(U('2023-12-01T00:00:00'), { open: 5, high: 6, low: 4, close: 5.5 }),
      bar(U('2023-12-02T00:00:00'), { open: 5.5, high: 9, low: 5, close: 8 }),
      bar(U('2023-12-31T00:00:00'), { open: 8, high: 8.5, low: 2, close: 3 }),
      bar(U('2024-01-01T00:00:00'), { open: 3, high: 4, low: 2.5, close: 3.5 }),
    ]);
    expect(out[0]).toEqual({ time: U('2023-12-01T00:00:00'), open: 5, high: 9, low: 2, close: 3, volume: 15 });
    expect(out[1]!.time).toBe(U('2024-01-01T00:00:00'));
  });
});

describe('aggregateIntraday', () => {
  const hourly = (from: string, n: number) => makeCandles(U(from), H, n);

  it('anchors buckets at the session start; a short last bucket keeps what it has', () => {
    const out = aggregateIntraday(hourly('2024-05-10T13:30:00', 7), 4 * H, U('2024-05-10T13:30:00'));
    expect(out.map((b) => new Date(b.time).toISOString().slice(11, 16))).toEqual(['13:30', '17:30']);
    expect(out[0]).toEqual({ time: U('2024-05-10T13:30:00'), open: 100, high: 104.5, low: 99, close: 103.5, volume: 46 });
    expect(out[1]).toMatchObject({ open: 104, close: 106.5, volume: 14 + 15 + 16 });
  });

  it.each([
    ['a negative anchor', -2 * H],
    ['an anchor many buckets away', 22 * H + 400 * 4 * H],
  ])('reduces %s into the bucket', (_, anchor) => {
    const out = aggregateIntraday(hourly('2024-05-10T00:00:00', 8), 4 * H, anchor);
    expect(out.map((b) => new Date(b.time).toISOString().slice(11, 13))).toEqual(['22', '02', '06']);
  });

  it('stamps a bucket with its start, not its first bar', () => {
    const out = aggregateIntraday([bar(U('2024-05-10T15:00:00')), bar(U('2024-05-10T14:00:00'))], 4 * H, 2 * H);
    expect(out).toHaveLength(1);
    expect(out[0]!.time).toBe(U('2024-05-10T14:00:00'));
  });
});

describe('yahooBarClosed', () => {
  const session = { regularStart: U('2024-05-10T13:30:00') / 1000, regularEnd: U('2024-05-10T20:00:00') / 1000 };
  const day = U('2024-05-10T13:30:00');
  it.each([
    ['1d', day, '2024-05-10T20:02:00', session, true],
    ['1d', day, '2024-05-10T20:01:59.999', session, false],
    ['1d', day, '2024-05-11T13:31:59.999', {}, false],
    ['1d', day, '2024-05-11T13:32:00', {}, true],
    ['1d', day, '2024-05-11T13:32:00', { regularStart: 10, regularEnd: 5 }, true],
    ['1w', U('2024-05-06T04:00:00'), '2024-05-11T04:00:00', {}, true],
    ['1w', U('2024-05-06T04:00:00'), '2024-05-11T03:59:59.999', {}, false],
    ['1M', U('2024-04-01T04:00:00'), '2024-05-01T00:00:00', {}, true],
    ['1M', U('2024-04-01T04:00:00'), '2024-04-30T23:59:59.999', {}, false],
  ] as const)('%s bar of %d at %s: %s', (tf, t, now, meta, want) => {
    expect(yahooBarClosed(tf, t, U(now), meta)).toBe(want);
  });
});
