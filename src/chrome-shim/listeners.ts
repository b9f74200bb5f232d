// Listener dispatch shared by the main page and the scanner worker.

import type { MessageListener, RuntimeMessage } from '../runtime/types';

/** No listener claimed the message. Never leaves the side that dispatched it. */
export const NOT_CLAIMED: unique symbol = Symbol('not claimed');

export const REPLY_GUARD_MS = 45_000;

/**
 * Calls every listener; the first sendResponse wins. Resolves with NOT_CLAIMED when nobody
 * claimed or answered during the calls, else with the first answer or nothing after the guard.
 */
export function callListeners(
  listeners: readonly MessageListener[],
  msg: RuntimeMessage,
  sender: Record<string, never>,
  onThrow: (e: unknown) => void,
): Promise<unknown> {
  return new Promise((resolve) => {
    let done = false;
    let timer: ReturnType<typeof setTimeout> | undefined;
    const finish = (v: unknown) => {
      if (done) return;
      done = true;
      if (timer !== undefined) clearTimeout(timer);
      resolve(v);
    };
    let claimed = false;
    for (const l of listeners.slice()) {
      try {
        if (l(msg, sender, finish) === true) claimed = true;
      } catch (e) {
        onThrow(e);
      }
    }
    if (done) return;
    if (!claimed) {
      finish(NOT_CLAIMED);
      return;
    }
    timer = setTimeout(() => finish(undefined), REPLY_GUARD_MS);
  });
}

export function messageType(msg: unknown): string {
  const t = msg && typeof msg === 'object' ? (msg as RuntimeMessage).type : undefined;
  return typeof t === 'string' ? t : '?';
}
