// Message routing: the main page's listeners first, then the scanner worker; frames reach the
// main page through their parent window, or through a request and reply in page storage.

import { logErr } from './errlog';
import { callListeners, messageType, NOT_CLAIMED, REPLY_GUARD_MS } from './listeners';
import { lsGet } from './storage';
import { CANDLE_STASH, RPC_REQ, RPC_RES, senderSource, stashFresh, state, type Source } from './state';
import type { RuntimeMessage } from '../runtime/types';

export const UNHANDLED = NOT_CLAIMED;
export { STASH_FRESH_MS } from './state';
export const RPC_GUARD_MS = 20_000;

export function dispatchLocal(msg: RuntimeMessage, source: Source = 'page'): Promise<unknown> {
  const sender = {} as Record<string, never>;
  senderSource.set(sender, source);
  return callListeners(state.msgListeners, msg, sender, (e) => logErr('bus-listener', e));
}

export function workerDispatch(msg: RuntimeMessage): Promise<unknown> {
  const worker = state.scanWorker;
  if (!worker) return Promise.resolve(undefined);
  const id = ++state.workerSeq;
  return new Promise((resolve) => {
    const timer = setTimeout(() => {
      if (state.workerPending.delete(id)) resolve(undefined);
    }, REPLY_GUARD_MS);
    state.workerPending.set(id, {
      worker,
      resolve: (v) => {
        clearTimeout(timer);
        resolve(v);
      },
    });
    try {
      worker.postMessage({ kind: 'bus', id, msg });
    } catch {
      // A message that cannot be copied to the worker gets no reply.
      state.workerPending.delete(id);
      clearTimeout(timer);
      resolve(undefined);
    }
  });
}

/** The main page's dispatcher; frames call it through `__kestroDispatch`. */
export async function combinedDispatch(msg: RuntimeMessage, source: Source = 'page'): Promise<unknown> {
  const local = await dispatchLocal(msg, source);
  return local === UNHANDLED ? workerDispatch(msg) : local;
}

type Dispatcher = (msg: RuntimeMessage) => Promise<unknown>;

export function parentDispatch(): Dispatcher | undefined {
  try {
    if (window.parent === window) return undefined;
    const f = (window.parent as unknown as { __kestroDispatch?: unknown }).__kestroDispatch;
    return typeof f === 'function' ? (f as Dispatcher) : undefined;
  } catch {
    return undefined;
  }
}

function randomId(): string {
  if (typeof crypto.randomUUID === 'function') return crypto.randomUUID();
  return Array.from(crypto.getRandomValues(new Uint8Array(16)), (b) => b.toString(16).padStart(2, '0')).join('');
}

function stashedCandles(msg: RuntimeMessage): unknown[] | undefined {
  if (msg.type !== 'getCandles' || !msg.marketId) return undefined;
  const stash = lsGet(CANDLE_STASH, `${String(msg.marketId)}|${String(msg.tf)}`) as
    | { t?: unknown; candles?: unknown }
    | undefined;
  if (!stash || !stashFresh(stash.t, Date.now())) return undefined;
  return stash.candles as unknown[];
}

/** The parsed new value of a storage event on `key`; nothing for other keys, removals or bad text. */
function eventValue(ev: StorageEvent, key: string): unknown {
  if (ev.key !== key || !ev.newValue) return undefined;
  try {
    return JSON.parse(ev.newValue);
  } catch {
    return undefined;
  }
}

function viaStorage(msg: RuntimeMessage, done: (resp?: unknown) => void): void {
  logErr('send-rpc-fallback', messageType(msg));
  const id = randomId();
  let finished = false;
  const finish = (resp?: unknown) => {
    if (finished) return;
    finished = true;
    window.removeEventListener('storage', onStorage);
    clearTimeout(timer);
    done(resp);
  };
  const onStorage = (ev: StorageEvent) => {
    const v = eventValue(ev, RPC_RES) as { id?: unknown; resp?: unknown } | undefined;
    if (v && typeof v === 'object' && v.id === id) finish(v.resp);
  };
  window.addEventListener('storage', onStorage);
  const timer = setTimeout(() => finish(undefined), RPC_GUARD_MS);
  try {
    localStorage.setItem(RPC_REQ, JSON.stringify({ id, msg }));
  } catch {
    finish(undefined);
  }
}

/** Host side of the page-storage fallback. */
export function serveStorageRequests(): void {
  window.addEventListener('storage', (ev) => {
    const req = eventValue(ev, RPC_REQ) as { id?: unknown; msg?: RuntimeMessage } | undefined;
    if (!req || typeof req !== 'object') return;
    void combinedDispatch(req.msg ?? {}, 'rpc').then((resp) => {
      try {
        localStorage.setItem(RPC_RES, JSON.stringify({ id: req.id, resp }));
      } catch {
        try {
          localStorage.setItem(RPC_RES, JSON.stringify({ id: req.id }));
        } catch {
          /* storage full: the frame's guard ends the request */
        }
      }
    });
  });
}

export function sendMessage(msg: RuntimeMessage, cb?: (resp?: unknown) => void): void {
  const reply = (r?: unknown) => cb?.(r);
  const type = messageType(msg);
  if (state.role === 'host') {
    void combinedDispatch(msg).then((r) => {
      if (r === undefined) logErr('send-host-noreply', type);
      reply(r);
    });
    return;
  }
  const stashed = stashedCandles(msg);
  if (stashed !== undefined) {
    reply({ ok: true, candles: stashed });
    return;
  }
  const parent = parentDispatch();
  if (parent) {
    let answer: Promise<unknown>;
    try {
      answer = Promise.resolve(parent(msg));
    } catch (e) {
      answer = Promise.reject(e);
    }
    answer.then(
      (r) => {
        if (r === undefined) logErr('send-parent-noreply', type);
        reply(r);
      },
      (e) => {
        logErr('send-parent-threw:' + type, e);
        reply(undefined);
      },
    );
    return;
  }
  viaStorage(msg, reply);
}
