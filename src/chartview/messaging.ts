// The chart view asks once: a refresh is the user's own retry.
import type { RuntimeMessage } from '../runtime/types';
import { send as sendWithRetry } from '../ui/send';

export function send(msg: RuntimeMessage): Promise<unknown> {
  return sendWithRetry(msg, false);
}
