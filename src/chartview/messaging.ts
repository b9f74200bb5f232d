// The chart view asks once: a refresh is the user's own retry.
import { readCandles, readState, type Reply, type ServiceMessage } from '../core/messages';
import { sender } from '../ui/send';

const sendWithRetry = sender({ getState: readState, getCandles: readCandles });

export function send<K extends 'getState' | 'getCandles'>(msg: ServiceMessage<K>): Promise<Reply<K> | null> {
  return sendWithRetry(msg, false);
}
