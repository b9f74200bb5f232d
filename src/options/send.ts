// Messages to the scanner service, with one retry for a reply that never came.
import { rt } from './state';

export const RETRY_MS = 400;

/** Number of the latest "setSettings" first sent. */
let latestWrite = 0;

function attempt(msg: { type: string; [k: string]: unknown }): Promise<unknown> {
  return new Promise((resolve) => {
    try {
      rt().runtime.sendMessage(msg, (reply) => {
        resolve(rt().runtime.lastError || reply === undefined || reply === null ? null : reply);
      });
    } catch {
      resolve(null);
    }
  });
}

/** The reply, or null when none came after the retry. */
export async function send(msg: { type: string; [k: string]: unknown }, retry = true): Promise<unknown> {
  const mine = msg.type === 'setSettings' ? ++latestWrite : 0;
  const first = await attempt(msg);
  if (first !== null || !retry) return first;
  await new Promise((r) => setTimeout(r, RETRY_MS));
  // The first attempt may still have been stored; resent after a newer record it would land over it.
  if (mine && mine !== latestWrite) return null;
  return attempt(msg);
}
