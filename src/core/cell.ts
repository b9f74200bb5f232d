// Evaluation of one due cell: fetch, settle, then the strategy steps.
import { TF_MS } from '../data/timeframes';
import { errorText } from '../runtime/errors';
import { fetchCandles } from '../data/venues';
import type { AlertCallbacks } from './alerts';
import { dropCard, dropPending, settleCell, type CellCtx, type DueCell, type SweepState } from './record';
import { boLiveKey } from './store';
import { breakoutStep, fibStep, levelStep, patternStep, type Readings } from './steps';

/** The body of a cell loop; never raises. */
export async function evaluateCell(cell: DueCell, st: SweepState, cb: AlertCallbacks, readings: Readings): Promise<void> {
  const { mk, tf } = cell;
  let fetched = false;
  try {
    const candles = await fetchCandles(mk, tf, st.now, st.share.cell);
    fetched = true;
    const newest = candles.at(-1)?.time ?? 0;
    // A month counts as 31 days here.
    const fresh = cell.barOpen - newest <= 1.5 * TF_MS[tf];
    settleCell(st, cell, candles);
    const ctx: CellCtx = { cell, candles, fresh, st, cb };
    if (cell.wantFib) await fibStep(ctx, readings);
    else {
      dropCard(st, cell.key);
      dropPending(st, cell.key);
    }
    if (cell.wantBo) await breakoutStep(ctx, readings);
    else dropCard(st, boLiveKey(mk.id, tf));
    if (cell.wantEng) await patternStep(ctx);
    if (cell.wantLevel) await levelStep(ctx);
  } catch (e) {
    st.errors.push(`${mk.id} ${tf}: ${errorText(e)}`.slice(0, 200));
  }
  // Only now, with what the bar gave in the sweep's state: a save made by another loop while
  // this cell was still at work must not store its bar as scanned without its findings.
  if (fetched) st.lastBars[cell.key] = cell.barOpen;
}
