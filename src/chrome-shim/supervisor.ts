// The scanner worker: start, serve its proxy requests and messages, restart it after a crash.

import { dispatchLocal, UNHANDLED } from './dispatch';
import { logErr } from './errlog';
import { hostCall } from './host';
import { HOST_CALL } from '../host/contract';
import { errorText, failureKind } from '../runtime/errors';
import { showNotification } from './notify';
import { areaFor } from './storage';
import { state } from './state';
import type { BridgeEnvelope } from './types';

export const WORKER_SCRIPT = 'worker.js';
export const RESTART_DELAY_MS = 2000;
/** How often the worker is asked for a sign of life. */
export const HEARTBEAT_MS = 6_000;
/** A worker that gives none for this long is stuck (an endless loop) and is restarted. */
export const HANG_MS = 60_000;

export interface WorkerWatch {
  beatMs?: number;
  hangMs?: number;
}

let watch = { beatMs: HEARTBEAT_MS, hangMs: HANG_MS };
const HEAP_CHECK_MS = 15_000;

export async function handleProxy(op: string, args: unknown[]): Promise<unknown> {
  switch (op) {
    case 'fetch': {
      const [url, init] = args as [unknown, { method?: unknown; headers?: unknown; body?: unknown } | undefined];
      const req: Record<string, unknown> = {
        url: String(url),
        method: typeof init?.method === 'string' ? init.method : 'GET',
        headers: init?.headers && typeof init.headers === 'object' ? init.headers : {},
      };
      if (typeof init?.body === 'string') req.body = init.body;
      const res = (await hostCall(HOST_CALL.httpFetch, req)) as { status?: unknown; body?: unknown; headers?: unknown } | null;
      if (!res || typeof res.status !== 'number') throw new Error('the host answered no HTTP status');
      const body = typeof res.body === 'string' ? res.body : '';
      // The host names headers in lower case; a refusing service's wait is the one the worker needs.
      const retryAfter = (res.headers as Record<string, unknown> | null | undefined)?.['retry-after'];
      return typeof retryAfter === 'string' ? { status: res.status, body, retryAfter } : { status: res.status, body };
    }
    case 'storageGet':
      return areaFor(args[0]).get(args[1] as string | string[]);
    case 'storageSet':
      await areaFor(args[0]).set(args[1] as Record<string, unknown>);
      return true;
    case 'storageRemove':
      await areaFor(args[0]).remove(String(args[1]));
      return true;
    case 'notify':
      void showNotification(String(args[0] ?? ''), String(args[1] ?? ''), args[2] === true).catch(() => {});
      return true;
    default:
      return undefined;
  }
}

/** Answers always go to the worker that asked, never to one started after it. */
function post(worker: Worker, env: BridgeEnvelope): void {
  try {
    worker.postMessage(env);
  } catch (e) {
    if (env.kind === 'proxyResult' && env.ok) {
      worker.postMessage({ kind: 'proxyResult', id: env.id, ok: false, value: errorText(e) });
    }
  }
}

function onEnvelope(worker: Worker, data: unknown): void {
  if (!data || typeof data !== 'object') return;
  const env = data as BridgeEnvelope;
  switch (env.kind) {
    case 'proxy':
      handleProxy(typeof env.op === 'string' ? env.op : '', Array.isArray(env.args) ? env.args : []).then(
        (value) => post(worker, { kind: 'proxyResult', id: env.id, ok: true, value }),
        (e) => {
          const failure = failureKind(e);
          post(worker, { kind: 'proxyResult', id: env.id, ok: false, value: errorText(e), ...(failure && { failure }) });
        },
      );
      break;
    case 'busReply': {
      const pending = state.workerPending.get(env.id);
      if (pending && pending.worker === worker) {
        state.workerPending.delete(env.id);
        pending.resolve(env.resp);
      }
      break;
    }
    case 'workerBus':
      void dispatchLocal(env.msg ?? {}, 'worker').then((r) =>
        post(worker, { kind: 'proxyResult', id: env.id, ok: true, value: r === UNHANDLED ? undefined : r }));
      break;
    default:
      break;
  }
}

/**
 * Heartbeats that a running worker answers at once. A stuck one is counted out by unanswered
 * beats, not by the clock, so a computer waking from sleep does not look like a hang.
 */
function watchHeartbeat(worker: Worker, hung: (message: string) => void): void {
  const limit = Math.max(1, Math.ceil(watch.hangMs / watch.beatMs));
  let seq = 0;
  let awaiting = false;
  let missed = 0;
  worker.addEventListener('message', (ev) => {
    if ((ev.data as { kind?: unknown } | null)?.kind === 'pong') awaiting = false;
  });
  const timer = setInterval(() => {
    if (state.scanWorker !== worker) {
      clearInterval(timer);
      return;
    }
    if (awaiting) missed++;
    else missed = 0;
    if (missed >= limit) {
      clearInterval(timer);
      hung(`scanner worker gave no sign of life for ${Math.round(watch.hangMs / 1000)} s`);
      return;
    }
    awaiting = true;
    post(worker, { kind: 'ping', id: ++seq });
  }, watch.beatMs);
}

function spawn(): void {
  // Every error event is logged; only the first restarts, as the worker is no longer current.
  const crash = (worker: Worker | null, message: string) => {
    logErr('scanner-worker-crash', message || 'worker error');
    try {
      worker?.terminate();
    } catch {
      /* already gone */
    }
    if (state.scanWorker === worker) {
      state.scanWorker = null;
      setTimeout(spawn, RESTART_DELAY_MS);
    }
  };
  let worker: Worker;
  try {
    worker = new Worker(WORKER_SCRIPT, { type: 'module' });
  } catch (e) {
    state.scanWorker = null;
    crash(null, errorText(e));
    return;
  }
  state.scanWorker = worker;
  worker.addEventListener('message', (ev) => onEnvelope(worker, ev.data));
  watchHeartbeat(worker, (message) => crash(worker, message));
  worker.addEventListener('error', (ev) => {
    // Handled here: left uncancelled, the page would report it again as its own uncaught error.
    ev.preventDefault();
    crash(worker, ev.message);
  });
}

/** `opts` shortens the heartbeat for tests; the program keeps about a minute. */
export function startScannerWorker(opts: WorkerWatch = {}): void {
  if (state.role !== 'host' || state.scanWorker) return;
  watch = { beatMs: opts.beatMs ?? HEARTBEAT_MS, hangMs: opts.hangMs ?? HANG_MS };
  spawn();
}

export function startHeapCheck(): void {
  setInterval(() => {
    try {
      const mem = (performance as unknown as { memory?: { usedJSHeapSize: number; jsHeapSizeLimit: number } }).memory;
      const gc = (globalThis as { gc?: unknown }).gc;
      if (mem && typeof gc === 'function' && mem.usedJSHeapSize > mem.jsHeapSizeLimit * 0.5) gc();
    } catch {
      /* nothing to collect with */
    }
  }, HEAP_CHECK_MS);
}
