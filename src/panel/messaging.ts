// The messages the main page sends the scanner service.
import { readAck, readCandles, readState } from '../core/messages';
import { sender } from '../ui/send';

export const send = sender({ getState: readState, setConfig: readAck, scanNow: readAck, getCandles: readCandles });
