// The least time a service's request slots allow for a sweep: each slot holds one request at a
// time, and every answer is held the same time.

export const YAHOO_SLOTS = 2;

/** Milliseconds that `slots` request slots need at the least for `requests` answers held `holdMs` each. */
export function slotLimitMs(requests: number, holdMs: number, slots = YAHOO_SLOTS): number {
  return (requests * holdMs) / slots;
}
