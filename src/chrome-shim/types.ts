// The envelopes the main page and the scanner worker exchange.
import type { RuntimeMessage } from '../runtime/types';

export type BridgeEnvelope =
  | { kind: 'proxy'; id: number; op: string; args: unknown[] }
  /** A failure's `value` is its text, and `failure` its kind where it names one. */
  | { kind: 'proxyResult'; id: number; ok: boolean; value?: unknown; failure?: string }
  | { kind: 'bus'; id: number; msg: RuntimeMessage }
  | { kind: 'busReply'; id: number; resp?: unknown }
  | { kind: 'workerBus'; id: number; msg: RuntimeMessage }
  /** The page's heartbeat, and the worker's answer to it. */
  | { kind: 'ping'; id: number }
  | { kind: 'pong'; id: number };

export function getURL(path: string): string {
  return path.startsWith('/') ? path.slice(1) : path;
}
