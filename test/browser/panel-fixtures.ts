// Records for the panel's card and list tests: board setups, ledger rows, pattern hits, and a
// candle series with a clear swing so a card chart has something to draw.
import { DEFAULT_CONFIG, DEFAULT_SETTINGS, type HistoryEntry, type LiveSetup, type PatternAlert, type StateReply } from '../../src/core/records';
import type { Candle } from '../../src/engine/types';

export const NOW = Date.UTC(2026, 2, 10, 12, 0, 0);
const M15 = 900_000;

export function liveSetup(over: Partial<LiveSetup> = {}): LiveSetup {
  return {
    strategy: 'fib', side: 'BUY', legLow: 100, legHigh: 120, aTime: NOW - 40 * M15, bTime: NOW - 12 * M15,
    retracePct: 0.5, fib50: 110, entry: 110.5, sl: 107.2, tp1: 116.4, tp2: 132.4, rr: 1.79, score: 76,
    confirm: 'hammer at 50%', barTime: NOW - 2 * M15, trigger: 110.5,
    marketId: 'BTC', label: 'Bitcoin', tf: '15m', foundAt: NOW - 5 * 60_000, fresh: false,
    ...over,
  };
}

export function ledgerRow(over: Partial<HistoryEntry> = {}): HistoryEntry {
  return {
    id: `row-${Math.random().toString(36).slice(2)}`, marketId: 'BTC', label: 'Bitcoin', tf: '15m', strategy: 'fib',
    side: 'BUY', entry: 110.5, sl: 107.2, tp1: 116.4, rr: 1.79, score: 76, barTime: NOW - 8 * M15,
    firedAt: NOW - 2 * 3_600_000, outcome: 'open', legLow: 100, legHigh: 120, tp2: 132.4, confirm: 'hammer at 50%',
    ...over,
  };
}

export function patternHit(over: Partial<PatternAlert> = {}): PatternAlert {
  return {
    marketId: 'ETH', label: 'Ethereum', tf: '1h', pattern: 'bullish engulfing', side: 'bullish', sizeAtr: 1.84,
    withTrend: true, barTime: NOW - 3_600_000, foundAt: NOW - 50 * 60_000, ...over,
  };
}

export function stateWith(over: Partial<StateReply> = {}, settings: Partial<StateReply['settings']> = {}): StateReply {
  return {
    config: { ...DEFAULT_CONFIG, markets: ['BTC', 'ETH'], tfs: ['15m', '1h'] },
    live: [],
    status: { lastTick: NOW - 30_000, lastErrors: [], cellsScanned: 8 },
    history: [],
    patterns: [],
    ...over,
    settings: { ...DEFAULT_SETTINGS, ...(over.settings ?? {}), ...settings },
  };
}

/**
 * 140 bars ending with the bar before `end`: a drift, a leg from 100 up to 120 (A 40 bars back,
 * B 12 back), then a pullback to about the middle of the leg.
 */
export function swingCandles(end = NOW, step = M15, n = 140): Candle[] {
  const out: Candle[] = [];
  const aAt = n - 40;
  const bAt = n - 12;
  let prev = 104;
  for (let i = 0; i < n; i++) {
    let close: number;
    if (i < aAt) close = 106 - (4 * i) / aAt + Math.sin(i / 3) * 0.8;
    else if (i <= bAt) close = 100 + (20 * (i - aAt)) / (bAt - aAt) + Math.sin(i) * 0.6;
    else close = 120 - (9.5 * (i - bAt)) / (n - 1 - bAt) + Math.cos(i) * 0.5;
    const open = prev;
    let high = Math.max(open, close) + 0.4 + (i % 3) * 0.1;
    let low = Math.min(open, close) - 0.4 - (i % 2) * 0.1;
    if (i === aAt) low = 100;
    if (i === bAt) high = 120;
    out.push({ time: end - (n - i) * step, open, high, low, close, volume: 10 + (i % 7) });
    prev = close;
  }
  return out;
}
