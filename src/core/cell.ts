// Evaluation of one due cell: fetch, settle, then the strategy steps.
import { barReleasedAt, firstScanBar } from '../data/release';
import { errorText } from '../runtime/errors';
import { fetchCandles } from '../data/venues';
import type { AlertCallbacks } from './alerts';
import { dropCard, dropPending, settleCell, type CellCtx, type DueCell, type SweepState } from './record';
import { boLiveKey } from './store';
import { noteCellFailure } from './waiting';
import { breakoutStep, fibStep, levelStep, patternStep, type Readings } from './steps';

/** The body of a cell loop; never raises. */
export async function evaluateCell(cell: DueCell, st: SweepState, cb: AlertCallbacks, readings: Readings): Promise<void> {
  const { mk, tf } = cell;
  let fetched = false;
  try {
    const candles = await fetchCandles(readings.access, mk, tf, st.now, st.share.cell);
    fetched = true;
    const newest = candles.at(-1);
    const released = newest ? barReleasedAt(mk, tf, newest.time) : 0;
    // Fresh at the first scan that can see the newest bar, whenever its feed hands it out: a bar
    // released between two grid closes is seen at the later one.
    const fresh = newest !== undefined && cell.barOpen <= firstScanBar(mk, tf, released);
    settleCell(st, cell, candles);
    const ctx: CellCtx = { cell, candles, fresh, released, st, cb };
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
    const error = `${mk.id} ${tf}: ${errorText(e)}`.slice(0, 200);
    if (noteCellFailure(readings, cell, cell.barOpen, e, !fetched, error)) return; // its service is waited for: not its error, not scanned
    st.errors.push(error);
  }
  // Only now, with what the bar gave in the sweep's state: a save made by another loop while
  // this cell was still at work must not store its bar as scanned without its findings.
  if (fetched) st.lastBars[cell.key] = cell.barOpen;
}
