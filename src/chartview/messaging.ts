// The chart view asks once: a refresh is the user's own retry.
import type { PageMessage } from '../ui/runtime';
import { send as sendWithRetry } from '../ui/send';

export function send(msg: PageMessage): Promise<unknown> {
  return sendWithRetry(msg, false);
}
