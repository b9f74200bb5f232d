// Cells that are not to be asked yet: their service is being waited for, or it refused their
// symbol for the current bar. Neither makes the sweep come back every few seconds.
import { ServiceWaitError, type ServiceWait } from '../data/backoff';
import { nextBarClose, type TF } from '../data/timeframes';
import type { Market } from '../data/registry';
import { weekAnchorFor } from '../data/registry';
import { symbolRefused } from '../data/series';
import { serviceOf } from '../data/venues';
import type { Readings } from './steps';

interface HeldCell {
  mk: Market;
  tf: TF;
  key: string;
}

/** The service of the cell is being waited for at `now`. */
export function serviceHeld(run: Readings, c: HeldCell, now: number): ServiceWait | undefined {
  return run.access.gates.waiting(serviceOf(c.mk), now);
}

/**
 * When a cell that is due for bar `barOpen` may be asked again, or undefined when it may be now.
 * A refused symbol waits for its next bar; a forced scan asks it again all the same.
 */
export function heldUntil(run: Readings, c: HeldCell, barOpen: number, now: number, force = false): number | undefined {
  const wait = serviceHeld(run, c, now);
  if (wait) return wait.until;
  if (!force && run.memory.refused.get(c.key)?.barOpen === barOpen) return nextBarClose(c.tf, now, weekAnchorFor(c.mk));
  return undefined;
}

/**
 * The due cells that may be asked now. A refused symbol's error stays in the status while it
 * waits, as it stood when it was asked every sweep.
 */
export function askable<C extends HeldCell & { barOpen: number }>(
  run: Readings, due: C[], now: number, force: boolean, errors: string[],
): C[] {
  return due.filter((c) => {
    if (heldUntil(run, c, c.barOpen, now, force) === undefined) return true;
    const refused = run.memory.refused.get(c.key);
    if (refused?.barOpen === c.barOpen && !serviceHeld(run, c, now)) errors.push(refused.error);
    return false;
  });
}

/**
 * What a cell's failure means for its next try: a symbol its service refused waits for the next
 * bar. True when the failure is only the service's wait, which is not the cell's own error.
 */
export function noteCellFailure(
  run: Readings, c: HeldCell, barOpen: number, e: unknown, ownRequest: boolean, error: string,
): boolean {
  if (e instanceof ServiceWaitError) return true;
  if (ownRequest && symbolRefused(e)) run.memory.refused.set(c.key, { barOpen, error });
  return false;
}
