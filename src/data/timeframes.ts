// Timeframe vocabulary and the bar clock. Pure UTC arithmetic: no time zones, no DST, and no
// function reads the clock itself, so callers (and tests) always pass `now`.

export type TF = '1m' | '5m' | '15m' | '1h' | '4h' | '1d' | '1w' | '1M';

/** Rank order; lists of timeframes that pages show or save follow it. */
export const TFS: readonly TF[] = ['1m', '5m', '15m', '1h', '4h', '1d', '1w', '1M'];

const MIN = 60_000;
const DAY = 86_400_000;
const WEEK = 7 * DAY;

/** Fixed lengths. The month's 31 days only size fetch windows; monthly bars follow the calendar. */
export const TF_MS: Readonly<Record<TF, number>> = {
  '1m': MIN,
  '5m': 5 * MIN,
  '15m': 15 * MIN,
  '1h': 60 * MIN,
  '4h': 240 * MIN,
  '1d': DAY,
  '1w': WEEK,
  '1M': 31 * DAY,
};

export const TF_RANK: Readonly<Record<TF, number>> = {
  '1m': 0, '5m': 1, '15m': 2, '1h': 3, '4h': 4, '1d': 5, '1w': 6, '1M': 7,
};

/** The epoch fell on a Thursday; Monday-anchored weeks are shifted by this much. */
export const THU_TO_MON_MS = 4 * DAY;

export type WeekAnchor = 'epoch' | 'mon';

export function isTF(x: unknown): x is TF {
  return typeof x === 'string' && (TFS as readonly string[]).includes(x);
}

function monthStart(t: number): number {
  const d = new Date(t);
  return Date.UTC(d.getUTCFullYear(), d.getUTCMonth(), 1);
}

function nextMonthStart(t: number): number {
  const d = new Date(t);
  // Date.UTC rolls month 12 over into January of the next year.
  return Date.UTC(d.getUTCFullYear(), d.getUTCMonth() + 1, 1);
}

export function currentBarOpen(tf: TF, now: number, weekAnchor: WeekAnchor = 'epoch'): number {
  if (tf === '1M') return monthStart(now);
  if (tf === '1w' && weekAnchor === 'mon') {
    return Math.floor((now - THU_TO_MON_MS) / WEEK) * WEEK + THU_TO_MON_MS;
  }
  const len = TF_MS[tf];
  return Math.floor(now / len) * len;
}

export function barClosed(tf: TF, barOpen: number, now: number): boolean {
  if (tf === '1M') return now >= nextMonthStart(barOpen);
  return now >= barOpen + TF_MS[tf];
}

export function nextBarClose(tf: TF, now: number, weekAnchor: WeekAnchor = 'epoch'): number {
  if (tf === '1M') return nextMonthStart(now);
  return currentBarOpen(tf, now, weekAnchor) + TF_MS[tf];
}
