// Ledger rows as the panel shows them: outcome badges, the win/loss line, and a row rebuilt as a
// setup for the large chart view. Pure.
import type { HistoryEntry, LiveSetup, Outcome } from '../core/records';
import type { HistoryStats } from '../core/history';

const BADGES: Record<Outcome, [string, string]> = {
  open: ['OPEN', 'histOpen'],
  tp1: ['TP1 ✓', 'histWin'],
  sl: ['SL ✗', 'histLoss'],
  expired: ['—', 'histOpen'],
};

/** Badge text and class; an outcome this page does not know shows as still open. */
export function badgeOf(outcome: string): [string, string] {
  return BADGES[outcome as Outcome] ?? BADGES.open;
}

/** The win/loss line; level alerts are left out. */
export function statsText(stats: HistoryStats): string {
  const parts: string[] = [];
  const { fib, breakout } = stats;
  if (fib.wins + fib.losses > 0) parts.push(`Fib ${fib.wins}W/${fib.losses}L`);
  if (breakout.wins + breakout.losses > 0) parts.push(`Brk ${breakout.wins}W/${breakout.losses}L`);
  return parts.join(' · ');
}

const num = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);

/** Older stored rows may lack the swing or the second target, and cannot be drawn. */
export function isChartable(e: HistoryEntry): boolean {
  return num(e.legLow) && num(e.legHigh) && num(e.tp2);
}

/**
 * The setup the chart view draws for a ledger row. The row keeps no retracement depth, so a fib or
 * level alert carries none (null): the views print "—" for it rather than a made-up figure.
 */
export function reopenedSetup(e: HistoryEntry): LiveSetup {
  const breakout = e.strategy === 'breakout';
  // only chartable rows are reopened, so the swing is there
  const lo = e.legLow as number;
  const hi = e.legHigh as number;
  const fib50 = breakout ? (e.side === 'BUY' ? hi : lo) : (lo + hi) / 2;
  const s: Record<string, unknown> = {
    strategy: e.strategy,
    side: e.side,
    legLow: e.legLow,
    legHigh: e.legHigh,
    entry: e.entry,
    sl: e.sl,
    tp1: e.tp1,
    tp2: e.tp2,
    rr: e.rr,
    score: e.score,
    barTime: e.barTime,
    marketId: e.marketId,
    label: e.label,
    tf: e.tf,
    retracePct: breakout ? 0 : null,
    fib50,
    confirm: typeof e.confirm === 'string' ? e.confirm : '',
  };
  for (const k of ['trigger', 'aTime', 'bTime', 'sentiment'] as const) {
    if (e[k] !== undefined && e[k] !== null) s[k] = e[k];
  }
  s.foundAt = e.firedAt;
  s.fresh = false;
  s.outcomeTag = badgeOf(e.outcome)[0];
  return s as unknown as LiveSetup;
}
