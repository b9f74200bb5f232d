import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { fmtAgo, fmtDateTime, fmtPct, fmtPrice, precisionOf } from '../../../src/core/format';

describe('fmtPrice', () => {
  it.each<[number, string]>([
    [64244.5, '64,244.5'],
    [1000, '1,000.0'],
    [1234567.25, '1,234,567.3'],
    [999.999, '1000.00'],
    [123.456, '123.46'],
    [100.005, '100.01'],
    [1.23456, '1.2346'],
    [1.00005, '1.0001'],
    [0.9999999, '1.000000'],
    [0.5, '0.500000'],
    [0.01, '0.010000'],
    [0, '0.000000'],
    [0.005, '0.005000'],
    [0.0012345, '0.001235'],
    [0.00001234, '0.00001234'],
    [0.0000123456, '0.00001235'],
    [0.000001, '0.000001000'],
    [-64244.5, '-64,244.5'],
    [-0.00001234, '-0.00001234'],
    // Past what plain digits can hold: four significant digits in exponent form.
    [1e20, '100,000,000,000,000,000,000.0'],
    [1e21, '1.000e+21'],
    [1.23456e22, '1.235e+22'],
    [-1e22, '-1.000e+22'],
    [Number.MAX_VALUE, '1.798e+308'],
    [1e-9, '0.000000001000'],
    [1e-12, '1.000e-12'],
    [-1.23456e-12, '-1.235e-12'],
    [5e-324, '4.941e-324'],
    [NaN, '—'],
    [Infinity, '—'],
  ])('%s → %s', (x, want) => {
    expect(fmtPrice(x)).toBe(want);
  });
});

describe('one precision per setup', () => {
  const texts = (entry: number, sl: number, tp1: number, tp2: number) => {
    const d = precisionOf({ entry, sl, tp1, tp2 });
    return [entry, sl, tp1, tp2].map((p) => fmtPrice(p, d));
  };
  it.each<[string, [number, number, number, number], string[]]>([
    // each price on its own would read 150.10, 150.10, 150.10, 150.11
    ['a 10-pip leg on USDJPY', [150.103, 150.098, 150.1045, 150.112], ['150.103', '150.098', '150.105', '150.112']],
    ['USDJPY printing apart already, as today', [150.4, 149.9, 151.2, 152.6], ['150.40', '149.90', '151.20', '152.60']],
    ['EURUSD, as today', [1.085, 1.083, 1.088, 1.091], ['1.0850', '1.0830', '1.0880', '1.0910']],
    ['either side of 100', [99.6, 103.1, 95, 90.5], ['99.60', '103.10', '95.00', '90.50']],
    ['either side of 100, finer where two would print alike', [99.6, 100.004, 100.001, 90.5], ['99.600', '100.004', '100.001', '90.500']],
    ['EURUSD either side of 1', [1.017397, 1.043205, 1.015945, 0.939568], ['1.0174', '1.0432', '1.0159', '0.9396']],
    ['either side of 1,000', [999.5, 1010, 980, 960.25], ['999.5', '1,010.0', '980.0', '960.3']],
    ['BTC, as today', [65_000, 64_000.25, 67_000, 70_000], ['65,000.0', '64,000.3', '67,000.0', '70,000.0']],
    ['a tiny coin, as today', [0.00001234, 0.00001201, 0.0000129, 0.0000135], ['0.00001234', '0.00001201', '0.00001290', '0.00001350']],
  ])('%s', (_what, prices, want) => {
    expect(texts(...prices)).toEqual(want);
  });

  it('leaves float noise and equal prices alone, and exponent-form prices as they were', () => {
    expect(precisionOf({ entry: 150.1, sl: 150.1 + 1e-13, tp1: 151, tp2: 152 })).toBe(2);
    expect(precisionOf({ entry: 1e-12, sl: 2e-12, tp1: 0, tp2: 0 })).toBeUndefined();
  });
});

describe('fmtPct', () => {
  it.each<[number, string]>([[0.382, '38%'], [0.618, '62%'], [0.145, '15%'], [0, '0%'], [1, '100%']])(
    '%s → %s', (x, want) => expect(fmtPct(x)).toBe(want),
  );
});

describe('fmtDateTime in a fixed time zone', () => {
  const tz = process.env.TZ;
  beforeAll(() => { process.env.TZ = 'America/New_York'; });
  afterAll(() => { process.env.TZ = tz; });
  // Local times in New York (EST, UTC-5 in winter).
  const at = (iso: string) => Date.parse(iso);
  it.each<[string, string, string]>([
    ['2026-12-31T22:30:00Z', 'iso', '2026-12-31 17:30'],
    ['2026-12-31T22:30:00Z', 'us', '12/31/2026 5:30 PM'],
    ['2026-12-31T22:30:00Z', 'uk', '31/12/2026 17:30'],
    ['2026-12-31T22:30:00Z', 'other', '31/12/2026 17:30'],
    ['2026-01-05T05:05:00Z', 'us', '01/05/2026 12:05 AM'],
    ['2026-01-05T05:05:00Z', 'uk', '05/01/2026 00:05'],
    ['2026-01-05T05:05:00Z', 'iso', '2026-01-05 00:05'],
    ['2026-01-05T17:00:00Z', 'us', '01/05/2026 12:00 PM'],
    ['2026-01-05T17:00:00Z', 'uk', '05/01/2026 12:00'],
    ['2026-01-05T16:59:00Z', 'us', '01/05/2026 11:59 AM'],
  ])('%s %s → %s', (iso, fmt, want) => {
    expect(fmtDateTime(at(iso), fmt)).toBe(want);
  });
  it('defaults to uk', () => expect(fmtDateTime(at('2026-12-31T22:30:00Z'))).toBe('31/12/2026 17:30'));
});

describe('fmtAgo', () => {
  const now = 1_000_000_000;
  it.each<[number, string]>([
    [0, '0s ago'], [59, '59s ago'], [59.5, '1m ago'], [89, '1m ago'], [90, '2m ago'],
    [3569, '59m ago'], [3570, '1h ago'], [47 * 3600, '47h ago'], [47.5 * 3600, '2d ago'],
    [10 * 86400, '10d ago'], [-30, '0s ago'],
  ])('%s s → %s', (s, want) => {
    expect(fmtAgo(now - s * 1000, now)).toBe(want);
  });
});
