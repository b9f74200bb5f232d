import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { createServer } from 'node:net';
import { ServiceAccess } from '../../../src/data/access';
import { MARKET_BY_ID, type Market } from '../../../src/data/registry';
import { candleRequest, fetchCandles, getJSON } from '../../../src/data/venues';
import type { Candle } from '../../../src/engine/types';
import { failureOf } from '../../../src/runtime/errors';
import { startServer, type Reply, type TestServer } from '../../support/http-server';
import {
  binanceInvalidSymbol, binanceKlines, hyperliquidCandles, krakenError, krakenOHLC, makeCandles,
} from '../../fixtures/payloads';

const U = (s: string) => Date.parse(`${s}Z`);
const H = 3_600_000;
const M = 60_000;
const row = (id: string): Market => MARKET_BY_ID[id]!;
const times = (c: Candle[]) => c.map((b) => b.time);

let srv: TestServer;
let access: ServiceAccess;
beforeAll(async () => { srv = await startServer(); });
// Each test is a fresh run: no service is being waited for.
beforeEach(() => {
  access = new ServiceAccess({ endpoints: { BINANCE_BASE: srv.origin, KRAKEN_BASE: srv.origin, HL_BASE: srv.origin, YAHOO_BASE: srv.origin, FAPI: srv.origin } });
});
afterAll(async () => { await srv.close(); });
afterEach(() => { srv.requests.length = 0; vi.useRealTimers(); });
const answer = (r: Reply | ((path: string) => Reply)) => srv.setHandler((req) => (typeof r === 'function' ? r(req.path) : r));
const last = () => srv.requests[srv.requests.length - 1]!;

describe('Binance spot feed', () => {
  it('asks for the encoded symbol, interval and 300 bars, and returns the closed bars as numbers', async () => {
    const bars = makeCandles(U('2024-05-10T10:00:00'), H, 4);
    answer({ body: binanceKlines(bars, H) });
    const out = await fetchCandles(access, row('BTC'), '1h', U('2024-05-10T13:30:00'));
    expect(last()).toMatchObject({ method: 'GET', path: '/api/v3/klines', query: 'symbol=BTCUSDT&interval=1h&limit=300' });
    expect(out).toEqual(bars.slice(0, 3)); // the 13:00 bar is still forming
    const out2 = await fetchCandles(access, { ...row('BTC'), venueSymbol: 'A B&C' }, '1M', U('2024-05-10T13:00:00'));
    expect(last().query).toBe('symbol=A%20B%26C&interval=1M&limit=300');
    expect(out2).toEqual([]);
  });

  it('reads only the newest 305 rows and returns the newest 300', async () => {
    const bars = makeCandles(U('2024-05-10T00:00:00'), M, 310);
    const rows = binanceKlines(bars);
    rows[2] = [bars[2]!.time, '1', '1', '1', '1', '1']; // among the oldest five: never read
    answer({ body: rows });
    const out = await fetchCandles(access, row('ETH'), '1m', bars[309]!.time + M);
    expect(out).toHaveLength(300);
    expect(out[0]).toEqual(bars[10]);
    expect(out.at(-1)).toEqual(bars[309]);
  });

  it('cleans the rows: order, duplicates, text prices, bad rows', async () => {
    const t0 = U('2024-05-10T10:00:00');
    const rows = [
      [t0 + 2 * M, '3', '4', '2', '3.5', '1'],
      [t0, '1', '2', '0.5', '1.5', '1'],
      [t0 + M, '9', '9', '9', '9', '9'],
      [t0 + M, '2.5abc', '3', '2', '2.5', '2'], // later duplicate wins; leading number read
      [t0 + 3 * M, '0', '4', '2', '3', '1'], // price 0
      [t0 + 4 * M, '3', '4', '2', '3'], // volume missing
      [t0 + 5 * M, '3', '1', '2', '3', '1'], // high below low
      [t0 + 6 * M, 'n/a', '4', '2', '3', '1'],
      [t0 + 7 * M, '3', '4', '2', '3', '-1'],
      'junk', null, { t: t0 },
    ];
    answer({ body: rows });
    const out = await fetchCandles(access, row('SOL'), '1m', t0 + 60 * M);
    expect(out).toEqual([
      { time: t0, open: 1, high: 2, low: 0.5, close: 1.5, volume: 1 },
      { time: t0 + M, open: 2.5, high: 3, low: 2, close: 2.5, volume: 2 },
      { time: t0 + 2 * M, open: 3, high: 4, low: 2, close: 3.5, volume: 1 },
    ]);
  });

  it('takes a bar exactly at its close and not a millisecond before', async () => {
    const bars = makeCandles(U('2024-05-10T11:45:00'), 15 * M, 1);
    answer({ body: binanceKlines(bars, 15 * M) });
    expect(await fetchCandles(access, row('BTC'), '15m', U('2024-05-10T12:00:00'))).toHaveLength(1);
    expect(await fetchCandles(access, row('BTC'), '15m', U('2024-05-10T12:00:00') - 1)).toHaveLength(0);
  });
});

describe('Kraken feed', () => {
  it('asks for pair and interval and reads seconds and position-6 volume', async () => {
    answer({ body: { error: [], result: { ZEURZUSD: [[1_700_000_000, '1.08', '1.09', '1.07', '1.085', '1.08', '12.5', 9]], last: 1_700_000_000 } } });
    const out = await fetchCandles(access, row('EURUSD'), '4h', 1_700_000_000_000 + 4 * H);
    expect(last()).toMatchObject({ method: 'GET', path: '/0/public/OHLC', query: 'pair=EURUSD&interval=240' });
    expect(out).toEqual([{ time: 1_700_000_000_000, open: 1.08, high: 1.09, low: 1.07, close: 1.085, volume: 12.5 }]);
  });

  it('finds the series when `last` comes first', async () => {
    const bars = makeCandles(U('2024-05-10T00:00:00'), 5 * M, 3);
    answer({ body: krakenOHLC(bars, 'EURCHF', { lastFirst: true }) });
    expect(times(await fetchCandles(access, row('EURCHF'), '5m', U('2024-05-11T00:00:00')))).toEqual(times(bars));
  });

  it('sums every daily row into months for 1M, dropping the partial first month', async () => {
    const days: Candle[] = [];
    for (let t = U('2024-01-15T00:00:00'); t <= U('2024-03-10T00:00:00'); t += 86_400_000) days.push(...makeCandles(t, 0, 1));
    const older = makeCandles(U('2023-01-15T00:00:00'), 86_400_000, 300); // pushes the series past 305 rows
    answer({ body: krakenOHLC([...older, ...days]) });
    const out = await fetchCandles(access, row('EURUSD'), '1M', U('2024-03-10T12:00:00'));
    expect(last().query).toBe('pair=EURUSD&interval=1440');
    expect(times(out)[0]).toBe(U('2023-02-01T00:00:00'));
    expect(times(out).at(-1)).toBe(U('2024-02-01T00:00:00'));
    expect(out.at(-1)!.volume).toBe(29 * 10);
  });

  it.each<[string, unknown, string]>([
    ['an error list', krakenError('EQuery:Unknown asset pair'), 'Kraken: EQuery:Unknown asset pair'],
    ['an error list with a result', { ...krakenOHLC([]), error: ['EGeneral:Too many requests'] }, 'Kraken: EGeneral:Too many requests'],
    ['no result', { error: [] }, 'Kraken: unexpected payload'],
    ['only `last`', { error: [], result: { last: 1 } }, 'Kraken: unexpected payload'],
    ['a series that is no array', { error: [], result: { ZEURZUSD: {}, last: 1 } }, 'Kraken: unexpected payload'],
    ['a bare array', [], 'Kraken: unexpected payload'],
    ['null', null, 'Kraken: unexpected payload'],
  ])('fails on %s', async (_, body, msg) => {
    answer({ body: JSON.stringify(body) });
    await expect(fetchCandles(access, row('EURUSD'), '1h')).rejects.toThrow(msg);
  });

  it.each(['2h', 'constructor', 'toString'])('refuses the timeframe %s, which has no interval, without asking', async (tf) => {
    await expect(fetchCandles(access, row('EURUSD'), tf as never)).rejects.toThrow(`Kraken: unsupported TF ${tf}`);
    expect(srv.requests).toHaveLength(0);
  });
});

describe('Hyperliquid feed', () => {
  it('posts the snapshot request with its window and reads keyed objects', async () => {
    const T = U('2024-05-10T13:30:00');
    const bars = makeCandles(U('2024-05-10T11:00:00'), H, 3);
    answer({ body: hyperliquidCandles(bars, 'xyz:TSLA') });
    const out = await fetchCandles(access, row('TSLA'), '1h', T);
    const req = last();
    expect(req).toMatchObject({ method: 'POST', path: '/info', query: '' });
    expect(req.headers['content-type']).toBe('application/json');
    expect(req.body).toBe(JSON.stringify({ type: 'candleSnapshot', req: { coin: 'xyz:TSLA', interval: '1h', startTime: T - 1_087_200_000, endTime: T } }));
    expect(out).toEqual(bars.slice(0, 2));
  });

  it('sizes the monthly window at 302 months of 31 days', async () => {
    answer({ body: [] });
    const T = U('2024-05-10T00:00:00');
    expect(await fetchCandles(access, row('HYPE'), '1M', T)).toEqual([]);
    expect(JSON.parse(last().body).req).toEqual({ coin: 'HYPE', interval: '1M', startTime: T - 302 * 31 * 86_400_000, endTime: T });
  });

  it('drops rows with missing fields and keeps numbers as they come', async () => {
    const t = U('2024-05-10T10:00:00');
    answer({ body: [{ t, o: 1, h: 2, l: 0.5, c: 1.5, v: 3 }, { t: t + H, o: '1', h: '2', l: '1', c: '1' }, null, 7] });
    expect(await fetchCandles(access, row('HYPE'), '1h', t + 5 * H)).toEqual([{ time: t, open: 1, high: 2, low: 0.5, close: 1.5, volume: 3 }]);
  });

  it('fails when the body is not an array', async () => {
    answer({ body: { error: 'bad request' } });
    await expect(fetchCandles(access, row('HYPE'), '1h')).rejects.toThrow('Hyperliquid: unexpected payload');
  });
});

/** A port on 127.0.0.1 that nothing listens on: a connection to it is refused. */
async function refusedOrigin(): Promise<string> {
  const probe = createServer();
  await new Promise<void>((r) => probe.listen(0, '127.0.0.1', r));
  const { port } = probe.address() as { port: number };
  await new Promise((r) => probe.close(r));
  return `http://127.0.0.1:${port}`;
}

/** One request of each service as its feed (or, for the futures badge, its fetch) makes it. */
const SERVICES: Array<[string, (via: ServiceAccess) => Promise<unknown>]> = [
  ['Binance', (via) => fetchCandles(via, row('BTC'), '1h')],
  ['Kraken', (via) => fetchCandles(via, row('EURUSD'), '1h')],
  ['Hyperliquid', (via) => fetchCandles(via, row('HYPE'), '1h')],
  ['Yahoo Finance', (via) => fetchCandles(via, row('SPY'), '1h')],
  ['Binance futures', (via) => getJSON(via.gates, 'Binance futures', `${via.endpoints.FAPI}/fapi/v1/premiumIndex?symbol=BTCUSDT`, undefined, undefined, undefined, 8_000)],
];

describe('request failures', () => {
  // What a trader reads on the status line after the market identifier and timeframe.
  const KINDS: Array<[string, Reply | 'refused', string]> = [
    ['nothing listens', 'refused', 'cannot reach SERVICE: no connection'],
    ['HTTP 503', { status: 503, body: 'busy' }, 'HTTP 503 from HOST'],
    ['HTTP 404 with a JSON body', { status: 404, body: binanceInvalidSymbol }, 'HTTP 404 from HOST'],
    ['a body that is not JSON', { body: '<html>busy</html>' }, 'SERVICE sent an answer that is not JSON'],
    ['an empty body', { body: '' }, 'SERVICE sent an answer that is not JSON'],
  ];
  const cases = SERVICES.flatMap(([service, ask]) => KINDS.map(([kind, reply, want]) =>
    [service, kind, reply, want.replace('SERVICE', service), ask] as const));

  it.each(cases)('%s, %s', async (_, _kind, reply, want, ask) => {
    let via = access;
    if (reply === 'refused') {
      const o = await refusedOrigin();
      via = new ServiceAccess({ endpoints: { BINANCE_BASE: o, KRAKEN_BASE: o, HL_BASE: o, YAHOO_BASE: o, FAPI: o } });
    } else answer(reply);
    await expect(ask(via)).rejects.toMatchObject({ message: want.replace('HOST', new URL(srv.origin).host) });
  });

  it.each(SERVICES)('%s: a time-out says how long it waited', async (service, ask) => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    vi.stubGlobal('fetch', () => new Promise(() => {}));
    try {
      const p = ask(access);
      const secs = service === 'Binance futures' ? 8 : 12;
      const check = expect(p).rejects.toMatchObject({ name: 'TimeoutError', message: `${service} did not answer in ${secs} s` });
      await vi.advanceTimersByTimeAsync(secs * 1000);
      await check;
    } finally { vi.unstubAllGlobals(); }
  });

  // The worker's fetch of Yahoo goes through the page to the host's HTTP client, whose texts
  // come back as the failure's message, with the kind of failure where it names one.
  it.each<[string, string, string?]>([
    ['no connection: Connection refused', 'cannot reach Yahoo Finance: no connection', 'no-connection'],
    ['no connection: Host query1.finance.yahoo.com not found', 'cannot reach Yahoo Finance: no connection', 'no-connection'],
    ['request timed out', 'Yahoo Finance did not answer in 12 s', 'timed-out'],
    ['answer too large', 'Yahoo Finance sent an answer too large to read', 'too-large'],
    ['too many redirects: more than 5', 'Yahoo Finance: too many redirects: more than 5'],
    ['the host answered no HTTP status', 'Yahoo Finance: the host answered no HTTP status'],
  ])('the host says "%s": %s', async (host, want, kind) => {
    vi.stubGlobal('fetch', () => Promise.reject(failureOf(host, kind)));
    try {
      await expect(fetchCandles(access, row('SPY'), '1h')).rejects.toMatchObject({ message: want });
    } finally { vi.unstubAllGlobals(); }
  });

  it('keeps the feeds\' own payload texts, which name their service already', async () => {
    answer({ body: binanceInvalidSymbol });
    await expect(fetchCandles(access, row('BTC'), '1h')).rejects.toThrow(new Error('Binance: unexpected payload'));
  });

  it('sends no credentials and refuses caching', async () => {
    const seen: RequestInit[] = [];
    vi.stubGlobal('fetch', async (_url: string, init: RequestInit) => { seen.push(init); return new Response('[]'); });
    try {
      await fetchCandles(access, row('BTC'), '1h');
      await fetchCandles(access, row('HYPE'), '1h');
    } finally { vi.unstubAllGlobals(); }
    for (const init of seen) expect(init).toMatchObject({ credentials: 'omit', cache: 'no-store' });
    expect(seen[0]!.signal).toBeInstanceOf(AbortSignal);
  });

  it('times out after 12 seconds against a service that does not answer', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    answer({ delayMs: 60_000, body: [] });
    const p = fetchCandles(access, row('BTC'), '1h');
    const settled = vi.fn();
    p.then(settled, settled);
    while (srv.requests.length < 1) await new Promise((r) => setImmediate(r)); // not a faked timer
    await vi.advanceTimersByTimeAsync(11_999);
    expect(settled).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(1);
    await expect(p).rejects.toMatchObject({ name: 'TimeoutError', message: 'Binance did not answer in 12 s' });
  });

  it.each(['BTC', 'EURUSD', 'HYPE', 'SPY'])('%s: sends exactly the request a sweep expects of it', async (id) => {
    // The sweep shares answers by this request's key; a different one would go unshared, silently.
    const T = U('2024-05-10T13:30:00');
    answer({ status: 500 });
    await fetchCandles(access, row(id), '4h', T).catch(() => {});
    const want = candleRequest(access, row(id), '4h', T);
    expect(`${srv.origin}${last().url}`).toBe(want.url);
    expect(last().body).toBe(want.init?.body ?? '');
  });

  it('fails with a clear error for a venue it has no feed for, or no market', async () => {
    for (const venue of ['coinbase', 'constructor']) {
      const odd = { ...row('BTC'), id: 'ODD', venue } as unknown as Market;
      await expect(fetchCandles(access, odd, '1h')).rejects.toThrow(`No candle feed for venue "${venue}" (market ODD)`);
      expect(() => candleRequest(access, odd, '1h', 0)).toThrow(`No candle feed for venue "${venue}"`);
    }
    await expect(fetchCandles(access, MARKET_BY_ID['NOPE'] as Market, '1h')).rejects.toThrow('Unknown market');
    expect(srv.requests).toHaveLength(0);
  });
});
