// Ledger settlement and the win/loss tally. Pure functions over ledger rows and candles.
import type { Candle, Strategy } from '../engine/types';
import type { HistoryEntry } from './records';

export const EXPIRE_MS = 30 * 86_400_000;

/**
 * The first outcome the candles after the row's bar show. Candles that start after the row's bar
 * leave a gap in which the stop or the target may have been hit unseen (the program was closed
 * longer than the fetched history), so they settle nothing: the row stays open until it expires.
 */
export function resolveOutcome(row: HistoryEntry, candles: Candle[]): 'sl' | 'tp1' | 'open' {
  const buy = row.side === 'BUY';
  const first = candles[0];
  if (!first || !(first.time <= row.barTime)) return 'open';
  for (const c of candles) {
    // The row's own bar (a triggered entry's triggering bar) never settles it.
    if (c.time <= row.barTime) continue;
    const stop = buy ? row.sl >= c.low : row.sl <= c.high;
    if (stop) return 'sl';
    const target = buy ? row.tp1 <= c.high : row.tp1 >= c.low;
    if (target) return 'tp1';
  }
  return 'open';
}

/** Settle or expire the open rows of one cell in place; true when any row changed. */
export function resolveCell(
  rows: HistoryEntry[], marketId: string, tf: string, candles: Candle[], now: number,
): boolean {
  let changed = false;
  for (let i = 0; i < rows.length; i++) {
    const r = rows[i]!;
    if (r.outcome !== 'open' || r.marketId !== marketId || r.tf !== tf) continue;
    const o = resolveOutcome(r, candles);
    if (o !== 'open') {
      rows[i] = { ...r, outcome: o, resolvedAt: now };
      changed = true;
    } else if (now - r.firedAt > EXPIRE_MS || r.barTime > now) {
      // A row whose bar lies ahead of the clock (a clock set back) can never be settled by it.
      rows[i] = { ...r, outcome: 'expired', resolvedAt: now };
      changed = true;
    }
  }
  return changed;
}

export type StatsBucket = { wins: number; losses: number };
export type HistoryStats = Record<Strategy | 'engulf', StatsBucket>;

export function historyStats(rows: HistoryEntry[]): HistoryStats {
  const out: HistoryStats = {
    fib: { wins: 0, losses: 0 },
    breakout: { wins: 0, losses: 0 },
    engulf: { wins: 0, losses: 0 },
    level: { wins: 0, losses: 0 },
  };
  for (const r of rows) {
    const b = out[r.strategy as keyof HistoryStats];
    if (!b) continue;
    if (r.outcome === 'tp1') b.wins++;
    else if (r.outcome === 'sl') b.losses++;
  }
  return out;
}
