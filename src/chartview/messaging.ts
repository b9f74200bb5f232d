// The chart view asks once: a refresh is the user's own retry.
import type { Reply, ServiceMessage, ServiceType } from '../core/messages';
import { send as sendWithRetry } from '../ui/send';

export function send<K extends ServiceType>(msg: ServiceMessage<K>): Promise<Reply<K> | null> {
  return sendWithRetry(msg, false);
}
