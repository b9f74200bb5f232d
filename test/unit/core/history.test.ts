import { describe, expect, it } from 'vitest';
import { EXPIRE_MS, historyStats, resolveCell, resolveOutcome } from '../../../src/core/history';
import type { HistoryEntry } from '../../../src/core/records';
import type { Candle } from '../../../src/engine/types';

const H = 3_600_000;
const bar = (i: number, low: number, high: number): Candle => ({ time: i * H, open: low, high, low, close: high, volume: 1 });

function row(over: Partial<HistoryEntry> = {}): HistoryEntry {
  return {
    id: 'fib|BTC|1h||BUY|0', marketId: 'BTC', label: 'Bitcoin', tf: '1h', strategy: 'fib', side: 'BUY',
    entry: 100, sl: 95, tp1: 110, rr: 2, score: 70, barTime: 0, firedAt: 0, outcome: 'open',
    legLow: 90, legHigh: 120, tp2: 115, confirm: 'x', ...over,
  };
}

// The row's own bar: the candles reach back to it.
const OWN = bar(0, 97, 99);

describe('resolveOutcome', () => {
  it.each<[string, Partial<HistoryEntry>, Candle[], string]>([
    ['untouched', {}, [OWN, bar(1, 96, 109)], 'open'],
    ['BUY target', {}, [OWN, bar(1, 96, 109), bar(2, 100, 110)], 'tp1'],
    ['BUY stop at its level', {}, [OWN, bar(1, 95, 105)], 'sl'],
    ['stop and target in one bar: stop first', {}, [OWN, bar(1, 94, 111)], 'sl'],
    ['own bar never tested', { barTime: H }, [bar(1, 90, 120), bar(2, 100, 110)], 'tp1'],
    ['bars before the row skipped', { barTime: 2 * H }, [bar(1, 90, 120), bar(2, 90, 120)], 'open'],
    ['SELL target', { side: 'SELL', sl: 105, tp1: 90 }, [OWN, bar(1, 90, 104)], 'tp1'],
    ['SELL stop', { side: 'SELL', sl: 105, tp1: 90 }, [OWN, bar(1, 91, 105)], 'sl'],
    ['tp2 plays no part', { tp2: 104 }, [OWN, bar(1, 96, 105)], 'open'],
    // the program closed longer than the fetched history: a stop in the gap would go unseen
    ['a row before the first candle stays open', { barTime: 0 }, [bar(576, 96, 111), bar(577, 100, 120)], 'open'],
    ['the same row with candles reaching it', { barTime: 0 }, [OWN, bar(576, 96, 111), bar(577, 100, 120)], 'tp1'],
    ['a row one bar before the first candle stays open', { barTime: 0 }, [bar(1, 96, 111)], 'open'],
    ['no candles', {}, [], 'open'],
  ])('%s', (_n, over, candles, want) => {
    expect(resolveOutcome(row(over), candles)).toBe(want);
  });
});

describe('resolveCell', () => {
  it('settles, expires past 30 days strictly, and leaves other cells alone', () => {
    const now = EXPIRE_MS + 1000;
    const rows = [
      row({ id: 'a' }),
      // The hit bar lies at or before these rows' own bars, so only age can close them.
      row({ id: 'b', firedAt: 1000, barTime: 5 * H }),
      row({ id: 'c', firedAt: 999, barTime: 5 * H }),
      row({ id: 'd', tf: '4h', firedAt: 0 }),
      row({ id: 'e', outcome: 'sl', firedAt: 0 }),
    ];
    const hit = [OWN, bar(1, 96, 111)];
    const before = rows[0];
    expect(resolveCell(rows, 'BTC', '1h', hit, now)).toBe(true);
    expect(rows.map((r) => r.outcome)).toEqual(['tp1', 'open', 'expired', 'open', 'sl']);
    expect(rows[0]).not.toBe(before);
    expect(rows[0]!.resolvedAt).toBe(now);
    expect(rows[2]!.resolvedAt).toBe(now);
    expect(rows[4]!.resolvedAt).toBeUndefined();
    expect(resolveCell(rows, 'BTC', '1h', [], now)).toBe(false);
  });

  it('a touch in the scan wins over expiry', () => {
    const rows = [row({ firedAt: 0 })];
    resolveCell(rows, 'BTC', '1h', [OWN, bar(1, 90, 100)], EXPIRE_MS * 2);
    expect(rows[0]!.outcome).toBe('sl');
  });

  it('leaves a row before the fetched candles open until it expires', () => {
    const rows = [row({ firedAt: 0 })];
    const later = [bar(576, 90, 111)];
    expect(resolveCell(rows, 'BTC', '1h', later, 600 * H)).toBe(false);
    expect(rows[0]!.outcome).toBe('open');
    resolveCell(rows, 'BTC', '1h', later, EXPIRE_MS + 1);
    expect(rows[0]!.outcome).toBe('expired');
  });
});

describe('historyStats', () => {
  it('counts tp1 as wins and sl as losses per strategy, nothing else', () => {
    const rows = [
      row({ outcome: 'tp1' }), row({ outcome: 'sl' }), row({ outcome: 'tp1', strategy: 'level' }),
      row({ outcome: 'sl', strategy: 'breakout' }), row({ outcome: 'open' }), row({ outcome: 'expired' }),
    ];
    expect(historyStats(rows)).toEqual({
      fib: { wins: 1, losses: 1 }, breakout: { wins: 0, losses: 1 },
      engulf: { wins: 0, losses: 0 }, level: { wins: 1, losses: 0 },
    });
    const zero = historyStats([row(), row({ outcome: 'expired' })]);
    expect(Object.values(zero).every((b) => b.wins === 0 && b.losses === 0)).toBe(true);
  });
});
