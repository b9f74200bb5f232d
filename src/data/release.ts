// When a feed hands out a closed bar: at its close, except where Yahoo builds or judges its bars
// by the session and hands them out later.
import { weekAnchorFor, type Market } from './registry';
import { TF_MS, currentBarOpen, nextBarClose, type TF } from './timeframes';
import { FOUR_HOUR_READY_MS } from './yahoo';

const DAY = 86_400_000;

/** The latest moment the feed hands out the bar of `mk` on `tf` that opened at `barTime`. */
export function barReleasedAt(mk: Market, tf: TF, barTime: number): number {
  if (mk.venue === 'yahoo') {
    if (tf === '4h') return barTime + FOUR_HOUR_READY_MS;
    // The session of the bar is not known here; no session is longer than a day.
    if (tf === '1d') return barTime + DAY + 120_000;
    if (tf === '1w') return barTime + 5 * DAY;
  }
  if (tf === '1M') return nextBarClose('1M', barTime);
  return barTime + TF_MS[tf];
}

/** The bar of the cell's own grid whose scan is the first to see a bar released at `released`. */
export function firstScanBar(mk: Market, tf: TF, released: number): number {
  const anchor = weekAnchorFor(mk);
  const open = currentBarOpen(tf, released, anchor);
  return open === released ? open : nextBarClose(tf, released, anchor);
}
