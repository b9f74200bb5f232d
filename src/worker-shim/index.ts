// The scanner worker's `chrome` and fetch: storage and notifications are proxy requests to the main
// page, messages travel in envelopes, alarms are local timers, and fetch goes through a cache.

import { callListeners, NOT_CLAIMED } from '../chrome-shim/listeners';
import { getURL, type BridgeEnvelope } from '../chrome-shim/types';
import { errorText, failureOf, timeoutError } from '../runtime/errors';
import type { ChangeListener, ExtensionRuntime, MessageListener, RuntimeMessage, StorageArea } from '../runtime/types';
import { Alarms } from './alarms';
import { FetchCache } from './cache';

export { CACHE_MAX } from './cache';

export interface WorkerScope {
  postMessage(msg: unknown): void;
  addEventListener(type: 'message', handler: (ev: MessageEvent) => void): void;
  fetch: typeof fetch;
  gc?: () => void;
  chrome?: unknown;
}

export interface WorkerShimOptions {
  /** The service's clock, so that cache expiry and alarms agree with its bar closes. */
  now?: () => number;
  /** How long a payload stored at `t`, for a request sent at `sentAt`, may be answered again. */
  cacheLife: (url: string, body: string, t: number, sentAt: number) => number;
  /** Requests the page makes for the worker: their answers carry no cross-origin headers. */
  viaHost: (url: string) => boolean;
  /** The worker's global scope; tests pass a stand-in. */
  scope?: WorkerScope;
}

const GC_EVERY_MS = 30_000;

interface Pending {
  resolve(v: unknown): void;
  reject(e: Error): void;
}

// Cache hits give up their turn through a message channel rather than a timer: cheaper, and
// timers that are due still run first.
const yieldQueue: Array<() => void> = [];
let yieldChan: MessageChannel | null = null;

export function macroYield(): Promise<void> {
  if (!yieldChan) {
    yieldChan = new MessageChannel();
    yieldChan.port2.onmessage = () => yieldQueue.shift()?.();
    (yieldChan.port2 as unknown as { unref?: () => void }).unref?.();
  }
  return new Promise((resolve) => {
    yieldQueue.push(resolve);
    yieldChan!.port1.postMessage(0);
  });
}

function plainHeaders(h: HeadersInit | undefined): Record<string, string> | undefined {
  if (h === undefined) return undefined;
  // Headers objects cannot be posted; the host wants a plain record anyway.
  const out: Record<string, string> = {};
  new Headers(h).forEach((v, k) => { out[k] = v; });
  return out;
}

/**
 * The answer the worker's fetch gives: the status and the very body text it keeps, not a Response,
 * which would copy the text into bytes and back again for every caller.
 */
function makeResponse(status: number, body: string, retryAfter?: string): Response {
  const nullBody = status === 101 || status === 204 || status === 205 || status === 304;
  const text = nullBody ? '' : body;
  return {
    status,
    // The one header the feeds read: how long a refusing service asks to be left alone.
    headers: new Headers(retryAfter ? { 'retry-after': retryAfter } : {}),
    ok: status >= 200 && status <= 299,
    text: async () => text,
    json: async () => JSON.parse(text),
  } as unknown as Response;
}

export class WorkerBridge {
  proxySeq = 0;
  readonly proxyPending = new Map<number, Pending>();
  readonly msgListeners: MessageListener[] = [];
  readonly fetchCache: FetchCache;
  readonly alarms: Alarms;
  readonly nativeFetch: typeof fetch;
  readonly chrome: ExtensionRuntime;
  private readonly localCbs: ChangeListener[] = [];
  private readonly sessionCbs: ChangeListener[] = [];
  private readonly now: () => number;
  private readonly cacheLife: WorkerShimOptions['cacheLife'];
  private readonly viaHost: WorkerShimOptions['viaHost'];

  constructor(private readonly scope: WorkerScope, opts: WorkerShimOptions) {
    this.now = opts.now ?? (() => Date.now());
    this.cacheLife = opts.cacheLife;
    this.viaHost = opts.viaHost;
    this.fetchCache = new FetchCache(this.now);
    this.alarms = new Alarms(this.now);

    const gcTimer = setInterval(() => this.collect(), GC_EVERY_MS);
    (gcTimer as unknown as { unref?: () => void }).unref?.();

    scope.addEventListener('message', (ev) => this.onEnvelope(ev.data));

    this.nativeFetch = scope.fetch.bind(scope);
    scope.fetch = ((input: RequestInfo | URL, init?: RequestInit) => this.fetch(input, init)) as typeof fetch;

    this.chrome = this.buildChrome();
    scope.chrome = this.chrome;
  }

  private onEnvelope(env: unknown): void {
    if (!env || typeof env !== 'object') return;
    const e = env as BridgeEnvelope;
    if (e.kind === 'proxyResult') {
      const p = this.proxyPending.get(e.id);
      if (!p) return;
      this.proxyPending.delete(e.id);
      if (e.ok) p.resolve(e.value);
      else p.reject(failureOf(e.value === undefined || e.value === null || e.value === '' ? 'proxy failed' : String(e.value), e.failure));
    } else if (e.kind === 'ping') {
      this.scope.postMessage({ kind: 'pong', id: e.id });
    } else if (e.kind === 'bus') {
      void this.dispatchToListeners(e.msg).then((resp) => {
        try {
          this.scope.postMessage({ kind: 'busReply', id: e.id, resp });
        } catch {
          // A reply that cannot be copied reaches the page as no reply rather than never.
          this.scope.postMessage({ kind: 'busReply', id: e.id });
        }
      });
    }
  }

  private send(kind: 'proxy' | 'workerBus', fields: Record<string, unknown>): { id: number; done: Promise<unknown> } {
    const id = ++this.proxySeq;
    const done = new Promise<unknown>((resolve, reject) => {
      this.proxyPending.set(id, { resolve, reject });
    });
    try {
      this.scope.postMessage({ kind, id, ...fields });
    } catch (err) {
      this.proxyPending.get(id)?.reject(err instanceof Error ? err : new Error(errorText(err)));
      this.proxyPending.delete(id);
    }
    return { id, done };
  }

  proxy(op: string, ...args: unknown[]): Promise<unknown> {
    return this.send('proxy', { op, args }).done;
  }

  /** A full collection, when the host exposes it. */
  collect(): void {
    try {
      const gc = this.scope.gc;
      if (typeof gc === 'function') gc();
    } catch {
      /* a refused collection changes nothing */
    }
  }

  dispatchToListeners(msg: RuntimeMessage): Promise<unknown> {
    return callListeners(this.msgListeners, msg, {}, () => {
      /* the worker keeps no error log */
    }).then((r) => (r === NOT_CLAIMED ? undefined : r));
  }

  private async fetch(input: RequestInfo | URL, init?: RequestInit): Promise<Response> {
    const url = typeof input === 'string' ? input : input instanceof URL ? input.href : input.url;
    const bodyText = typeof init?.body === 'string' ? init.body : '';
    const key = url + '|' + bodyText;
    const hit = this.fetchCache.fresh(key);
    if (hit) {
      await macroYield();
      return makeResponse(hit.status, hit.body);
    }
    const sentAt = this.now();
    let status: number;
    let body: string;
    let retryAfter: string | undefined;
    if (this.viaHost(url)) {
      ({ status, body, retryAfter } = await this.hostFetch(url, init, bodyText));
    } else {
      const res = await this.nativeFetch(input, init);
      status = res.status;
      body = await res.text();
      retryAfter = res.headers?.get?.('retry-after') ?? undefined;
    }
    if (status >= 200 && status <= 299) {
      const t = this.now();
      this.fetchCache.store(key, { t, ttl: this.cacheLife(url, bodyText, t, sentAt), status, body });
    }
    return makeResponse(status, body, retryAfter);
  }

  private hostFetch(url: string, init: RequestInit | undefined, bodyText: string):
    Promise<{ status: number; body: string; retryAfter?: string }> {
    const req: Record<string, unknown> = { method: init?.method, headers: plainHeaders(init?.headers) };
    if (bodyText) req.body = bodyText;
    const { id, done } = this.send('proxy', { op: 'fetch', args: [url, req] });
    const answer = done.then((v) => {
      const r = (v ?? {}) as { status?: unknown; body?: unknown; retryAfter?: unknown };
      if (typeof r.status !== 'number') throw new Error('the host answered no HTTP status');
      const body = typeof r.body === 'string' ? r.body : '';
      return typeof r.retryAfter === 'string' ? { status: r.status, body, retryAfter: r.retryAfter } : { status: r.status, body };
    });
    const signal = init?.signal;
    if (!signal) return answer;
    // The page's request is not cancelled; forgetting the id drops its late answer.
    const abandon = () => this.proxyPending.delete(id);
    if (signal.aborted) {
      abandon();
      answer.catch(() => {});
      return Promise.reject(timeoutError());
    }
    return new Promise((resolve, reject) => {
      const onAbort = () => {
        abandon();
        reject(timeoutError());
      };
      signal.addEventListener('abort', onAbort, { once: true });
      answer.then(
        (v) => { signal.removeEventListener('abort', onAbort); resolve(v); },
        (e) => { signal.removeEventListener('abort', onAbort); reject(e); },
      );
    });
  }

  private area(name: 'local' | 'session'): StorageArea {
    const cbs = name === 'local' ? this.localCbs : this.sessionCbs;
    const changed = () => {
      for (const cb of cbs.slice()) cb();
    };
    return {
      get: async (keys) => (await this.proxy('storageGet', name, keys)) as Record<string, unknown>,
      set: async (items) => {
        await this.proxy('storageSet', name, items);
        changed();
      },
      remove: async (key) => {
        await this.proxy('storageRemove', name, key);
        changed();
      },
      onChanged: { addListener: (cb) => { cbs.push(cb); } },
    };
  }

  private buildChrome(): ExtensionRuntime {
    const alarms = this.alarms;
    return {
      storage: {
        local: this.area('local'),
        session: this.area('session'),
        onChanged: {
          addListener: (cb) => {
            this.localCbs.push(cb);
            this.sessionCbs.push(cb);
          },
        },
      },
      runtime: {
        sendMessage: (msg, cb) => {
          this.send('workerBus', { msg }).done.then(
            (v) => cb?.(v),
            () => cb?.(undefined),
          );
        },
        onMessage: { addListener: (l) => { this.msgListeners.push(l); } },
        lastError: undefined,
        getURL,
      },
      alarms: {
        create: async (name, info) => alarms.create(name, info),
        get: async (name) => alarms.get(name),
        onAlarm: { addListener: (cb) => alarms.addListener(cb) },
      },
      notifications: {
        create: (opts, cb) => {
          this.proxy('notify', String(opts?.title ?? ''), String(opts?.message ?? ''), opts?.silent === true)
            .catch(() => {});
          cb?.();
        },
      },
    };
  }
}

let current: WorkerBridge | null = null;

function bridge(): WorkerBridge {
  if (!current) throw new Error('worker bridge not installed');
  return current;
}

export function installWorkerShim(opts: WorkerShimOptions): WorkerBridge {
  current = new WorkerBridge(opts.scope ?? (globalThis as unknown as WorkerScope), opts);
  return current;
}

export function proxy(op: string, ...args: unknown[]): Promise<unknown> {
  return bridge().proxy(op, ...args);
}

/** A full collection now (a sweep has just left its answers behind); nothing without the bridge. */
export function collectGarbage(): void {
  current?.collect();
}

export function dispatchToListeners(msg: RuntimeMessage): Promise<unknown> {
  return bridge().dispatchToListeners(msg);
}
