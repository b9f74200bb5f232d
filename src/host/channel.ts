// The page's end of the host's call interface: a small client of the web channel transport
// the desktop shell puts in the page (`qt.webChannelTransport`).

import { failureOf } from '../runtime/errors';

export interface HostHandle {
  invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown>;
}

export interface ChannelTransport {
  send(data: string): void;
  onmessage: ((message: { data: unknown }) => void) | null;
}

declare global {
  // eslint-disable-next-line no-var
  var __KESTROVA_HOST__: HostHandle | undefined;
}

// Message types of the channel's protocol.
const SIGNAL = 1;
const PROPERTY_UPDATE = 2;
const INIT = 3;
const IDLE = 4;
const INVOKE = 6;
const CONNECT_TO_SIGNAL = 7;
const RESPONSE = 10;

const OBJECT = 'host';

interface Pending {
  resolve(value: unknown): void;
  reject(error: Error): void;
}

type Entry = [string, number];

function indexOf(list: unknown, name: string): number | undefined {
  if (!Array.isArray(list)) return undefined;
  for (const e of list as Entry[]) {
    if (Array.isArray(e) && (e[0] === name || String(e[0]).startsWith(name + '('))) return e[1];
  }
  return undefined;
}

/** A failed call's reason: a text, or the HTTP client's {message, kind}. */
function callFailure(value: unknown): Error {
  const v = value as { message?: unknown; kind?: unknown } | null;
  const text = typeof value === 'string' ? value : typeof v?.message === 'string' ? v.message : '';
  return failureOf(text || 'host call failed', v?.kind);
}

export function connectHost(transport: ChannelTransport): HostHandle {
  const pending = new Map<number, Pending>();
  let callSeq = 0;
  let msgSeq = 0;
  let invokeIndex: number | undefined;
  let failure: Error | null = null;
  const queued: Array<() => void> = [];

  const send = (msg: Record<string, unknown>): void => transport.send(JSON.stringify(msg));
  const initId = msgSeq++;

  const failAll = (err: Error): void => {
    failure = err;
    for (const p of pending.values()) p.reject(err);
    pending.clear();
  };

  transport.onmessage = (message) => {
    let msg: Record<string, unknown>;
    try {
      msg = (typeof message.data === 'string' ? JSON.parse(message.data) : message.data) as Record<string, unknown>;
    } catch {
      return;
    }
    if (!msg || typeof msg !== 'object') return;
    if (msg.type === RESPONSE && msg.id === initId) {
      const desc = (msg.data as Record<string, Record<string, unknown>> | undefined)?.[OBJECT];
      invokeIndex = indexOf(desc?.methods, 'invoke');
      const replyIndex = indexOf(desc?.signals, 'reply');
      if (invokeIndex === undefined || replyIndex === undefined) {
        failAll(new Error('the desktop host offers no call interface'));
        return;
      }
      send({ type: CONNECT_TO_SIGNAL, object: OBJECT, signal: replyIndex });
      send({ type: IDLE });
      for (const run of queued.splice(0)) run();
    } else if (msg.type === SIGNAL && msg.object === OBJECT) {
      const [id, ok, value] = (msg.args as [number, boolean, unknown]) ?? [];
      const p = pending.get(id);
      if (!p) return;
      pending.delete(id);
      if (ok) p.resolve(value ?? null);
      else p.reject(callFailure(value));
    } else if (msg.type === PROPERTY_UPDATE) {
      // The channel holds back further updates until the client says it is idle.
      send({ type: IDLE });
    }
  };
  send({ type: INIT, id: initId });

  return {
    invoke(cmd, args = {}) {
      return new Promise((resolve, reject) => {
        if (failure) {
          reject(failure);
          return;
        }
        const id = ++callSeq;
        pending.set(id, { resolve, reject });
        const go = (): void => {
          try {
            send({ type: INVOKE, object: OBJECT, method: invokeIndex, args: [id, cmd, args], id: msgSeq++ });
          } catch (e) {
            pending.delete(id);
            reject(e instanceof Error ? e : new Error(String(e)));
          }
        };
        if (invokeIndex === undefined) queued.push(go);
        else go();
      });
    },
  };
}

export function getHostHandle(): HostHandle | null {
  const g = globalThis as typeof globalThis & { qt?: { webChannelTransport?: ChannelTransport } };
  if (g.__KESTROVA_HOST__) return g.__KESTROVA_HOST__;
  const transport = g.qt?.webChannelTransport;
  if (!transport) return null;
  const handle = connectHost(transport);
  g.__KESTROVA_HOST__ = handle;
  return handle;
}
