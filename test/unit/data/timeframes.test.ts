import { describe, expect, it } from 'vitest';
import {
  TFS, TF_MS, TF_RANK, barClosed, currentBarOpen, isTF, nextBarClose, type TF, type WeekAnchor,
} from '../../../src/data/timeframes';

const U = (s: string) => Date.parse(s.endsWith('Z') ? s : `${s}Z`);

describe('timeframe tables', () => {
  it('ranks follow TFS order and lengths grow with rank', () => {
    TFS.forEach((tf, i) => expect(TF_RANK[tf]).toBe(i));
    for (let i = 1; i < TFS.length; i++) expect(TF_MS[TFS[i]!]).toBeGreaterThan(TF_MS[TFS[i - 1]!]);
    expect(TF_MS['1M']).toBe(2_678_400_000);
  });

  it.each([
    ['1M', true], ['1m', true], ['4h', true], ['1mo', false], ['1H', false], ['', false],
    [1, false], [null, false], [undefined, false], [['1m'], false], [{}, false],
  ])('isTF(%j) is %s', (x, want) => expect(isTF(x)).toBe(want));
});

describe('currentBarOpen', () => {
  it.each<[TF, string, WeekAnchor, string]>([
    ['1m', '2024-05-10T12:07:30.500', 'epoch', '2024-05-10T12:07:00'],
    ['5m', '2024-05-10T12:07:30', 'epoch', '2024-05-10T12:05:00'],
    ['15m', '2024-05-10T12:07:30', 'epoch', '2024-05-10T12:00:00'],
    ['15m', '2024-05-10T12:00:00.000', 'epoch', '2024-05-10T12:00:00'],
    ['1h', '2024-05-10T12:59:59.999', 'epoch', '2024-05-10T12:00:00'],
    ['4h', '2024-05-10T03:59:59', 'epoch', '2024-05-10T00:00:00'],
    ['4h', '2024-05-10T23:00:00', 'epoch', '2024-05-10T20:00:00'],
    ['1d', '2024-05-10T23:59:59.999', 'mon', '2024-05-10T00:00:00'],
    // 2024-05-08 is a Wednesday
    ['1w', '2024-05-08T10:00:00', 'mon', '2024-05-06T00:00:00'],
    ['1w', '2024-05-08T10:00:00', 'epoch', '2024-05-02T00:00:00'],
    ['1w', '2024-05-06T00:00:00', 'mon', '2024-05-06T00:00:00'],
    ['1w', '2024-05-05T23:59:59.999', 'mon', '2024-04-29T00:00:00'],
    ['1M', '2024-02-29T23:59:00', 'epoch', '2024-02-01T00:00:00'],
    ['1M', '2023-12-31T23:59:59.999', 'mon', '2023-12-01T00:00:00'],
    ['1M', '2024-01-01T00:00:00', 'epoch', '2024-01-01T00:00:00'],
  ])('%s at %s (%s) opens at %s', (tf, now, anchor, want) => {
    expect(currentBarOpen(tf, U(now), anchor)).toBe(U(want));
  });

  it('handles the epoch and times before it', () => {
    expect(currentBarOpen('1w', 0)).toBe(0);
    expect(currentBarOpen('1w', 0, 'mon')).toBe(-259_200_000);
    expect(currentBarOpen('1h', -1)).toBe(-3_600_000);
    expect(currentBarOpen('1d', U('1969-12-31T06:00:00'))).toBe(U('1969-12-31T00:00:00'));
    expect(currentBarOpen('1M', U('1969-07-20T20:17:00'))).toBe(U('1969-07-01T00:00:00'));
    // Sunday 1970-01-04 still belongs to the Monday-anchored week of 1969-12-29
    expect(currentBarOpen('1w', U('1970-01-04T12:00:00'), 'mon')).toBe(U('1969-12-29T00:00:00'));
  });

  it('ignores the anchor for every code but 1w', () => {
    for (const tf of TFS.filter((t) => t !== '1w')) {
      const now = U('2024-05-08T10:11:12');
      expect(currentBarOpen(tf, now, 'mon')).toBe(currentBarOpen(tf, now, 'epoch'));
    }
  });
});

describe('barClosed', () => {
  it.each<[TF, string, string, boolean]>([
    ['15m', '2024-05-10T11:45:00', '2024-05-10T12:00:00.000', true],
    ['15m', '2024-05-10T11:45:00', '2024-05-10T11:59:59.999', false],
    ['4h', '2024-05-10T20:00:00', '2024-05-11T00:00:00', true],
    ['1d', '2024-05-10T00:00:00', '2024-05-10T23:59:59.999', false],
    ['1M', '2023-12-01T00:00:00', '2024-01-01T00:00:00.000', true],
    ['1M', '2023-12-01T00:00:00', '2023-12-31T23:59:59.999', false],
    ['1M', '2024-02-01T00:00:00', '2024-02-29T23:59:59.999', false],
    ['1M', '2024-02-01T00:00:00', '2024-03-01T00:00:00', true],
    ['1M', '2023-02-01T00:00:00', '2023-03-01T00:00:00', true],
  ])('%s bar of %s at %s: %s', (tf, open, now, want) => {
    expect(barClosed(tf, U(open), U(now))).toBe(want);
  });

  it('a week lasts seven days from its own open, Monday or Thursday', () => {
    for (const open of [U('2024-05-06T00:00:00'), U('2024-05-02T00:00:00')]) {
      expect(barClosed('1w', open, open + 604_800_000)).toBe(true);
      expect(barClosed('1w', open, open + 604_799_999)).toBe(false);
    }
  });
});

describe('nextBarClose', () => {
  it.each<[TF, string, WeekAnchor, string]>([
    ['1w', '2024-05-08T10:00:00', 'mon', '2024-05-13T00:00:00'],
    ['1w', '2024-05-08T10:00:00', 'epoch', '2024-05-09T00:00:00'],
    ['1M', '2024-02-29T23:59:00', 'epoch', '2024-03-01T00:00:00'],
    ['1M', '2023-12-15T00:00:00', 'epoch', '2024-01-01T00:00:00'],
    ['1M', '2024-01-31T12:00:00', 'epoch', '2024-02-01T00:00:00'],
    ['1d', '2023-12-31T23:00:00', 'epoch', '2024-01-01T00:00:00'],
    // an exact boundary opens a new bar: the close is a full bar ahead
    ['15m', '2024-05-10T12:00:00', 'epoch', '2024-05-10T12:15:00'],
    ['1M', '2024-03-01T00:00:00', 'epoch', '2024-04-01T00:00:00'],
  ])('%s at %s (%s) closes at %s', (tf, now, anchor, want) => {
    expect(nextBarClose(tf, U(now), anchor)).toBe(U(want));
  });

  it('is always after now and at the close of the current bar', () => {
    const nows = [-5_000_000_000, -1, 0, 1, U('2024-02-29T12:34:56.789'), U('2025-12-31T23:59:59.999')];
    for (const tf of TFS) {
      for (const now of nows) {
        for (const anchor of ['epoch', 'mon'] as const) {
          const close = nextBarClose(tf, now, anchor);
          const open = currentBarOpen(tf, now, anchor);
          expect(close).toBeGreaterThan(now);
          expect(barClosed(tf, open, close)).toBe(true);
          expect(barClosed(tf, open, close - 1)).toBe(false);
        }
      }
    }
  });
});
