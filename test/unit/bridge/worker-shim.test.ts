import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { CACHE_MAX, installWorkerShim, type WorkerBridge, type WorkerScope } from '../../../src/worker-shim';
import { cacheLifeFor } from '../../../src/data/cachelife';
import { DEFAULT_ENDPOINTS, type Endpoints } from '../../../src/data/endpoints';
import { needsHostFetch } from '../../../src/data/yahoo';
import type { BridgeEnvelope } from '../../../src/chrome-shim/types';
import { failureKind } from '../../../src/runtime/errors';
import { until } from '../../support/until';

const MIN = 60_000;
const T0 = Date.UTC(2024, 4, 6, 12, 0, 0); // a Monday

interface FakeWorker {
  scope: WorkerScope & { chrome?: any };
  posted: any[];
  deliver(env: BridgeEnvelope): void;
  nativeFetch: ReturnType<typeof vi.fn>;
  bridge: WorkerBridge;
}

function fakeWorker(endpoints: Endpoints = DEFAULT_ENDPOINTS): FakeWorker {
  const posted: any[] = [];
  let handler: ((ev: MessageEvent) => void) | undefined;
  const nativeFetch = vi.fn(async (_input: unknown, _init?: unknown) => new Response('{"n":1}', { status: 200 }));
  const scope = {
    postMessage: (m: unknown) => posted.push(structuredClone(m)),
    addEventListener: (_t: 'message', h: (ev: MessageEvent) => void) => { handler = h; },
    fetch: nativeFetch as unknown as typeof fetch,
    gc: vi.fn(),
  } as WorkerScope & { chrome?: any };
  const bridge = installWorkerShim({ scope, cacheLife: cacheLifeFor, viaHost: (url) => needsHostFetch(url, endpoints) });
  return { scope, posted, deliver: (env) => handler!({ data: env } as MessageEvent), nativeFetch, bridge };
}

const flush = async () => { for (let i = 0; i < 5; i++) await Promise.resolve(); };
// Cache hits resolve through a real message channel, which fake timers leave alone.
const turn = () => new Promise<void>((r) => setImmediate(r));

describe('caching fetch', () => {
  beforeEach(() => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval', 'Date'] });
    vi.setSystemTime(T0);
  });
  afterEach(() => vi.useRealTimers());

  it('answers a repeat from the cache and never serves a payload across a bar close', async () => {
    const w = fakeWorker();
    const url = 'https://api.example/klines?symbol=BTCUSDT&interval=15m';
    vi.setSystemTime(T0 + 14 * MIN + 40_000);
    expect(await (await w.scope.fetch(url)).text()).toBe('{"n":1}');
    vi.setSystemTime(T0 + 14 * MIN + 59_000);
    const again = w.scope.fetch(url);
    await turn();
    expect((await again).status).toBe(200);
    expect(w.nativeFetch).toHaveBeenCalledTimes(1);
    vi.setSystemTime(T0 + 15 * MIN);
    await w.scope.fetch(url);
    expect(w.nativeFetch).toHaveBeenCalledTimes(2);
  });

  it('does not keep a payload whose request left before a close and came back after it', async () => {
    const w = fakeWorker();
    const url = 'https://api.example/klines?symbol=BTCUSDT&interval=15m';
    vi.setSystemTime(T0 + 15 * MIN - 500);
    w.nativeFetch.mockImplementationOnce(async () => {
      vi.setSystemTime(T0 + 15 * MIN + 500);
      return new Response('forming', { status: 200 });
    });
    expect(await (await w.scope.fetch(url)).text()).toBe('forming');
    vi.setSystemTime(T0 + 15 * MIN + 2_000);
    expect(await (await w.scope.fetch(url)).text()).toBe('{"n":1}');
    expect(w.nativeFetch).toHaveBeenCalledTimes(2);
  });

  it('takes no entry stamped ahead of the clock: a clock moved a year ahead and back fetches again', async () => {
    const w = fakeWorker();
    const url = 'https://api.example/klines?symbol=BTCUSDT&interval=5m';
    const year = 365 * 24 * 60 * MIN;
    vi.setSystemTime(T0 + year + 10_000);
    await w.scope.fetch(url);
    vi.setSystemTime(T0 + 10_000);
    await w.scope.fetch(url);
    const again = w.scope.fetch(url); // stamped now: fresh again
    await turn();
    await again;
    expect(w.nativeFetch).toHaveBeenCalledTimes(2);
    // an entry stamped ahead is swept with the expired ones once the cache is full
    vi.setSystemTime(T0 + year);
    await w.scope.fetch(`${url}&ahead`);
    vi.setSystemTime(T0 + 20_000);
    for (let i = 0; i < CACHE_MAX; i++) await w.scope.fetch(`${url}&n=${i}`);
    expect(w.bridge.fetchCache.entries.has(`${url}&ahead|`)).toBe(false);
    expect(w.bridge.fetchCache.entries.size).toBe(CACHE_MAX);
  });

  it('keys on URL and body, and stores only 2xx answers', async () => {
    const w = fakeWorker();
    const url = 'https://api.example/info';
    await w.scope.fetch(url, { method: 'POST', body: '{"a":1}' });
    await w.scope.fetch(url, { method: 'POST', body: '{"a":2}' });
    expect(w.nativeFetch).toHaveBeenCalledTimes(2);

    w.nativeFetch.mockImplementation(async () => new Response('nope', { status: 404 }));
    const r = await w.scope.fetch('https://api.example/missing');
    expect([r.status, await r.text()]).toEqual([404, 'nope']);
    await w.scope.fetch('https://api.example/missing');
    expect(w.nativeFetch).toHaveBeenCalledTimes(4);

    w.nativeFetch.mockImplementation(async () => { throw new TypeError('network down'); });
    await expect(w.scope.fetch('https://api.example/down')).rejects.toThrow('network down');
    w.nativeFetch.mockImplementation(async () => new Response('up', { status: 200 }));
    expect(await (await w.scope.fetch('https://api.example/down')).text()).toBe('up');
  });

  it('evicts expired entries first, then the one stored earliest, past 200', async () => {
    const w = fakeWorker();
    const bridge = w.bridge;
    // a 20-second entry that will have expired
    await w.scope.fetch('https://api.example/short');
    vi.setSystemTime(T0 + 30_000);
    for (let i = 0; i < CACHE_MAX - 1; i++) await w.scope.fetch(`https://api.example/k?interval=1h&i=${i}`);
    expect(bridge.fetchCache.entries.size).toBe(CACHE_MAX);
    await w.scope.fetch('https://api.example/k?interval=1h&i=new');
    expect(bridge.fetchCache.entries.size).toBe(CACHE_MAX);
    expect(bridge.fetchCache.entries.has('https://api.example/short|')).toBe(false);
    expect(bridge.fetchCache.entries.has('https://api.example/k?interval=1h&i=0|')).toBe(true);
    await w.scope.fetch('https://api.example/k?interval=1h&i=newer');
    expect(bridge.fetchCache.entries.has('https://api.example/k?interval=1h&i=0|')).toBe(false);
    expect(bridge.fetchCache.entries.size).toBe(CACHE_MAX);
  });

  it('releases cache hits on a later turn, in the order they were asked', async () => {
    const w = fakeWorker();
    const urls = ['a', 'b', 'c'].map((k) => `https://api.example/${k}?interval=1h`);
    for (const u of urls) await w.scope.fetch(u);
    const order: string[] = [];
    const hits = [...urls].reverse().map((u) => w.scope.fetch(u).then(() => order.push(u)));
    await flush();
    expect(order).toEqual([]);
    await Promise.all(hits);
    expect(order).toEqual([...urls].reverse());
    expect(w.nativeFetch).toHaveBeenCalledTimes(3);
  });

  it('sends requests to the chart service host through the page, and nothing else', async () => {
    const w = fakeWorker({ ...DEFAULT_ENDPOINTS, YAHOO_BASE: 'https://charts.example:8443' });
    const url = 'https://charts.example:8443/v8/finance/chart/SPY?interval=1d&range=1y';
    const res = w.scope.fetch(url, { headers: new Headers({ accept: 'application/json' }) });
    await flush();
    expect(w.posted).toEqual([
      { kind: 'proxy', id: 1, op: 'fetch', args: [url, { method: undefined, headers: { accept: 'application/json' } }] },
    ]);
    w.deliver({ kind: 'proxyResult', id: 1, ok: true, value: { status: 200, body: 'chart' } });
    expect(await (await res).text()).toBe('chart');
    // the name in a query, or the same name on another port, is not the service
    await w.scope.fetch('https://api.example/k?u=charts.example:8443');
    await w.scope.fetch('https://charts.example/other');
    expect(w.nativeFetch).toHaveBeenCalledTimes(2);
    expect(w.posted).toHaveLength(1);
  });

  it('passes a refusal\'s Retry-After on, from its own fetch and from the host\'s answer', async () => {
    const w = fakeWorker();
    w.nativeFetch.mockResolvedValueOnce(new Response('{}', { status: 429, headers: { 'Retry-After': '60' } }));
    const own = await w.scope.fetch('https://api.example/api/v3/klines?interval=1h');
    expect([own.status, own.headers.get('retry-after')]).toEqual([429, '60']);
    const url = `${DEFAULT_ENDPOINTS.YAHOO_BASE}/v8/finance/chart/SPY?interval=1d&range=1y`;
    const viaHost = w.scope.fetch(url);
    await flush();
    w.deliver({ kind: 'proxyResult', id: 1, ok: true, value: { status: 503, body: '', retryAfter: 'Wed, 08 May 2024 12:01:00 GMT' } });
    expect((await viaHost).headers.get('retry-after')).toBe('Wed, 08 May 2024 12:01:00 GMT');
    const plain = await w.scope.fetch('https://api.example/other');
    expect(plain.headers.get('retry-after')).toBeNull();
  });

  it('fails a proxied fetch with the page\'s message, or "proxy failed", and caches nothing', async () => {
    const w = fakeWorker();
    const url = `${DEFAULT_ENDPOINTS.YAHOO_BASE}/v8/finance/chart/GC%3DF?interval=1h`;
    const a = w.scope.fetch(url);
    await flush();
    w.deliver({ kind: 'proxyResult', id: 1, ok: false, value: 'host refused' });
    await expect(a).rejects.toThrow('host refused');
    const b = w.scope.fetch(url);
    await flush();
    w.deliver({ kind: 'proxyResult', id: 2, ok: false, value: '' });
    await expect(b).rejects.toThrow('proxy failed');
  });

  it('fails a proxied fetch with the kind of failure the page passes on', async () => {
    const w = fakeWorker();
    const a = w.scope.fetch(`${DEFAULT_ENDPOINTS.YAHOO_BASE}/v8/finance/chart/SPY?interval=1d`).catch((e) => [e.message, failureKind(e)]);
    await flush();
    w.deliver({ kind: 'proxyResult', id: 1, ok: false, value: 'no connection: Connection refused', failure: 'no-connection' });
    expect(await a).toEqual(['no connection: Connection refused', 'no-connection']);
  });

  it('gives up on a proxied fetch when its signal aborts, and drops the late answer', async () => {
    const w = fakeWorker();
    const url = `${DEFAULT_ENDPOINTS.YAHOO_BASE}/v8/finance/chart/SPY?interval=1d`;
    const pre = new AbortController();
    pre.abort();
    const a = w.scope.fetch(url, { signal: pre.signal });
    await expect(a).rejects.toMatchObject({ name: 'TimeoutError', message: 'signal timed out' });
    expect(w.posted.map((p) => p.id)).toEqual([1]);

    const c = new AbortController();
    const b = w.scope.fetch(url, { signal: c.signal });
    setTimeout(() => c.abort(), 12_000);
    vi.advanceTimersByTime(12_000);
    await expect(b).rejects.toMatchObject({ name: 'TimeoutError' });
    w.deliver({ kind: 'proxyResult', id: 2, ok: true, value: { status: 200, body: 'late' } });
    await flush();
    expect(w.bridge.fetchCache.entries.size).toBe(0);
  });
});

describe('envelopes', () => {
  afterEach(() => vi.useRealTimers());

  it('numbers proxy and message envelopes from one counter and matches answers by id', async () => {
    const w = fakeWorker();
    const got = w.scope.chrome.storage.local.get(['a', 'b']);
    let reply: unknown = 'unset';
    w.scope.chrome.runtime.sendMessage({ type: 'playSound', src: 'sounds/ding.wav' }, (r: unknown) => { reply = r; });
    const rm = w.scope.chrome.storage.session.remove('x');
    expect(w.posted).toEqual([
      { kind: 'proxy', id: 1, op: 'storageGet', args: ['local', ['a', 'b']] },
      { kind: 'workerBus', id: 2, msg: { type: 'playSound', src: 'sounds/ding.wav' } },
      { kind: 'proxy', id: 3, op: 'storageRemove', args: ['session', 'x'] },
    ]);
    w.deliver({ kind: 'proxyResult', id: 99, ok: true, value: 'stray' });
    w.deliver({ kind: 'proxyResult', id: 3, ok: false, value: 'quota' });
    w.deliver({ kind: 'proxyResult', id: 2, ok: true });
    w.deliver({ kind: 'proxyResult', id: 1, ok: true, value: { a: 1 } });
    expect(await got).toEqual({ a: 1 });
    await expect(rm).rejects.toThrow('quota');
    await flush();
    expect(reply).toBeUndefined();
  });

  it('calls its own change listeners only after the page confirmed a write', async () => {
    const w = fakeWorker();
    const heard: string[] = [];
    w.scope.chrome.storage.session.onChanged.addListener(() => heard.push('session'));
    w.scope.chrome.storage.onChanged.addListener(() => heard.push('both'));
    const set = w.scope.chrome.storage.session.set({ status: { ok: 1 } });
    await flush();
    expect(heard).toEqual([]);
    w.deliver({ kind: 'proxyResult', id: 1, ok: true, value: true });
    await set;
    expect(heard).toEqual(['session', 'both']);
    const failed = w.scope.chrome.storage.local.set({ a: 1 });
    w.deliver({ kind: 'proxyResult', id: 2, ok: false, value: 'QuotaExceededError' });
    await expect(failed).rejects.toThrow('QuotaExceededError');
    expect(heard).toEqual(['session', 'both']);
  });

  it('answers "bus" messages from its listeners, swallowing a listener\'s exception', async () => {
    const w = fakeWorker();
    w.scope.chrome.runtime.onMessage.addListener(() => { throw new Error('boom'); });
    w.scope.chrome.runtime.onMessage.addListener((msg: any, _s: unknown, send: (r: unknown) => void) => {
      if (msg.type !== 'getState') return undefined;
      setTimeout(() => send({ live: [] }), 5);
      return true;
    });
    w.deliver({ kind: 'bus', id: 7, msg: { type: 'getState' } });
    w.deliver({ kind: 'bus', id: 8, msg: { type: 'nobody' } });
    await until(() => expect(w.posted).toHaveLength(2));
    expect(w.posted).toEqual([{ kind: 'busReply', id: 8 }, { kind: 'busReply', id: 7, resp: { live: [] } }]);
  });

  it('hands a notification to the page and calls back at once', () => {
    const w = fakeWorker();
    const cb = vi.fn();
    w.scope.chrome.notifications.create({ type: 'basic', iconUrl: 'x.png', title: 'BTC', message: 'BUY', silent: true }, cb);
    expect(cb).toHaveBeenCalledTimes(1);
    expect(w.posted).toEqual([{ kind: 'proxy', id: 1, op: 'notify', args: ['BTC', 'BUY', true] }]);
  });
});

describe('alarms', () => {
  beforeEach(() => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval', 'Date'] });
    vi.setSystemTime(T0);
  });
  afterEach(() => vi.useRealTimers());

  function fires(w: FakeWorker): number[] {
    const at: number[] = [];
    w.scope.chrome.alarms.onAlarm.addListener(({ name }: { name: string }) => at.push(Date.now() - T0) && name);
    return at;
  }

  it('fires a periodic alarm 5 s after creation, then every period counted from creation', async () => {
    const w = fakeWorker();
    const at = fires(w);
    await w.scope.chrome.alarms.create('kestro-watchdog', { periodInMinutes: 5, when: T0 + 1 });
    vi.advanceTimersByTime(15 * MIN);
    expect(at).toEqual([5_000, 5 * MIN, 10 * MIN, 15 * MIN]);
    expect(await w.scope.chrome.alarms.get('kestro-watchdog')).toEqual({ name: 'kestro-watchdog', periodInMinutes: 5 });
    expect(await w.scope.chrome.alarms.get('other')).toBeUndefined();
  });

  it('replaces an alarm of the same name, first fire included', async () => {
    const w = fakeWorker();
    const at = fires(w);
    await w.scope.chrome.alarms.create('kestro-watchdog', { periodInMinutes: 5 });
    vi.advanceTimersByTime(2_000);
    await w.scope.chrome.alarms.create('kestro-watchdog', { periodInMinutes: 5 });
    vi.advanceTimersByTime(5 * MIN + 2_000);
    expect(at).toEqual([7_000, 5 * MIN + 2_000]);
    await w.scope.chrome.alarms.create('kestro-watchdog', { when: T0 });
    expect(await w.scope.chrome.alarms.get('kestro-watchdog')).toEqual({ name: 'kestro-watchdog' });
  });

  it('keeps a periodic alarm firing once a period when the clock is moved a year ahead or back', async () => {
    const w = fakeWorker();
    const at: number[] = [];
    let shift = 0;
    w.scope.chrome.alarms.onAlarm.addListener(() => at.push(Date.now() - T0 - shift));
    await w.scope.chrome.alarms.create('kestro-watchdog', { periodInMinutes: 5 });
    const year = 365 * 24 * 60 * MIN;
    const move = (ms: number) => { shift += ms; vi.setSystemTime(Date.now() + ms); };
    vi.advanceTimersByTime(5 * MIN);
    move(year);
    vi.advanceTimersByTime(10 * MIN);
    move(-2 * year);
    vi.advanceTimersByTime(10 * MIN);
    expect(at).toEqual([5_000, 5 * MIN, 10 * MIN, 15 * MIN, 20 * MIN, 25 * MIN]);
  });

  it('fires a past one-shot at the next turn and waits out one far ahead', async () => {
    const w = fakeWorker();
    const at = fires(w);
    await w.scope.chrome.alarms.create('kestro-next', { when: T0 - 10_000 });
    expect(at).toEqual([]);
    vi.advanceTimersByTime(0);
    expect(at).toEqual([0]);
    const day = 24 * 60 * MIN;
    await w.scope.chrome.alarms.create('kestro-next', { when: T0 + 31 * day });
    vi.advanceTimersByTime(31 * day - 1);
    expect(at).toEqual([0]);
    vi.advanceTimersByTime(1);
    expect(at).toEqual([0, 31 * day]);
  });
});
