// One message to the scanner service, one attempt: a failure is an empty reply, never an error.
import type { ExtensionRuntime, RuntimeMessage } from '../chrome-shim/types';

declare const chrome: ExtensionRuntime;

export function send(msg: RuntimeMessage): Promise<unknown> {
  return new Promise((resolve) => {
    try {
      chrome.runtime.sendMessage(msg, (reply?: unknown) => {
        resolve(chrome.runtime.lastError ? undefined : reply ?? undefined);
      });
    } catch {
      resolve(undefined);
    }
  });
}
