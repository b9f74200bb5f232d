// When a feed hands out a closed bar: at its close, except where Yahoo builds or judges its bars
// by the session and hands them out later. And when a cell's scan falls due, so that it comes no
// earlier than the bar it is for.
import { weekAnchorFor, type Market } from './registry';
import { TF_MS, currentBarOpen, nextBarClose, type TF } from './timeframes';
import { FOUR_HOUR_READY_MS, exchangeClock, monthEndAt } from './yahoo';

const DAY = 86_400_000;

const UTC = (t: number) => t;
const clocks = new Map<string, (t: number) => number>();

/** The clock the market's months end by: its exchange's, else UTC. */
function monthClock(mk: Market): (t: number) => number {
  const zone = mk.exchangeZone;
  if (!zone) return UTC;
  let clock = clocks.get(zone);
  if (!clock) clocks.set(zone, (clock = exchangeClock({ timeZone: zone })));
  return clock;
}

/** The latest moment the feed hands out the bar of `mk` on `tf` that opened at `barTime`. */
export function barReleasedAt(mk: Market, tf: TF, barTime: number): number {
  if (mk.venue === 'yahoo') {
    if (tf === '4h') return barTime + FOUR_HOUR_READY_MS;
    // The session of the bar is not known here; no session is longer than a day.
    if (tf === '1d') return barTime + DAY + 120_000;
    if (tf === '1w') return barTime + 5 * DAY;
  }
  if (tf === '1M') return monthEndAt(barTime, monthClock(mk));
  return barTime + TF_MS[tf];
}

/**
 * From when the scan of the cell's grid bar `barOpen` can see the bar before it: at its open,
 * but a month that ends west of UTC ends after the UTC month has begun.
 */
function scanOpensAt(mk: Market, tf: TF, barOpen: number): number {
  // A day before the grid's month is in the month before it on every clock.
  return tf === '1M' ? Math.max(barOpen, monthEndAt(barOpen - DAY, monthClock(mk))) : barOpen;
}

/** When the cell's scan for its grid bar `barOpen` falls due: once that bar can be seen, and the market's data delay is past. */
export function cellDueAt(mk: Market, tf: TF, barOpen: number): number {
  return scanOpensAt(mk, tf, barOpen) + (mk.scanLagMs ?? 0);
}

/** The bar of the cell's own grid whose scan is the first to see a bar released at `released`. */
export function firstScanBar(mk: Market, tf: TF, released: number): number {
  const anchor = weekAnchorFor(mk);
  const open = currentBarOpen(tf, released, anchor);
  return scanOpensAt(mk, tf, open) >= released ? open : nextBarClose(tf, released, anchor);
}
