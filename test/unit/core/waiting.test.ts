// Services that refuse or cannot be reached, over the service's own alarms on a set clock: no
// request before the wait they name or a growing delay, a refused symbol once per bar, and the
// other services' cells swept on time meanwhile.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { ScanConfig, ScanStatus } from '../../../src/core/records';
import { MARKETS, MARKET_BY_ID } from '../../../src/data/registry';
import { currentBarOpen } from '../../../src/data/timeframes';
import { waitLines } from '../../../src/panel/status';
import { binanceInvalidSymbol, binanceKlines, krakenError, krakenOHLC } from '../../fixtures/payloads';
import type { RecordedRequest, Reply } from '../../support/http-server';
import { H1, M15, MON, bars, runAlarms, startKit, type Kit } from './sweep-kit';

const S = 1000;
const MIN = 60_000;
/** 10:01, a minute after a 15-minute bar opened. */
const T0 = MON + 10 * H1 + MIN;

let k: Kit;
/** Set-clock times of the Binance and Kraken candle requests. */
let binance: number[];
let kraken: number[];
let binanceReply: (req: RecordedRequest) => Reply;

const series = () => bars(currentBarOpen('15m', k.clock.t) - M15, M15, 60);

beforeEach(async () => {
  k = await startKit();
  binance = [];
  kraken = [];
  binanceReply = () => ({ status: 429, body: { code: -1003, msg: 'Too many requests' } });
  k.server.setHandler((req) => {
    if (req.path === '/api/v3/klines') {
      binance.push(k.clock.t);
      return binanceReply(req);
    }
    if (req.path === '/0/public/OHLC') {
      kraken.push(k.clock.t);
      return { body: krakenOHLC(series()) };
    }
    return { status: 404, body: {} };
  });
  const cfg: ScanConfig = {
    markets: ['BTC', 'EURUSD'], tfs: ['15m'], fibOn: true, breakoutOn: false, breakoutMarkets: [], engulfOn: false,
    engulfMarkets: [], watchedFibs: [],
  };
  k.fc.local.put('config', cfg);
  k.clock.t = T0;
});
afterEach(async () => {
  vi.unstubAllGlobals();
  await k.close();
});

const gaps = (ts: number[]) => ts.slice(1).map((t, i) => t - ts[i]!);
const status = (): ScanStatus => k.fc.session.peek('scanStatus');

describe('a service that refuses every request', () => {
  it.each<[string, number, (t: number) => string, number]>([
    ['429, Retry-After in seconds', 429, () => '60', 60 * S],
    ['418, Retry-After in seconds', 418, () => '120', 120 * S],
    ['503, Retry-After as an HTTP date', 503, (t) => new Date(t + 90 * S).toUTCString(), 90 * S],
  ])('%s: nothing within the wait, then one request', async (_n, code, header, wait) => {
    binanceReply = () => ({ status: code, headers: { 'Retry-After': header(k.clock.t) }, body: { code: -1003, msg: 'x' } });
    await runAlarms(k.fc, k.clock, 10 * MIN, k.readings);
    expect(binance.length).toBeGreaterThan(2);
    // The tick comes 2 s after the wait ends.
    for (const g of gaps(binance)) expect(g).toBe(wait + 2 * S);
    expect(status().lastErrors.length).toBeLessThanOrEqual(1);
  });

  it('without Retry-After waits 8 s, 16 s, 32 s …, and starts again at 8 s after a success', async () => {
    await runAlarms(k.fc, k.clock, 5 * MIN, k.readings);
    expect(gaps(binance).slice(0, 5)).toEqual([10, 18, 34, 66, 130].map((s) => s * S));
    binanceReply = () => ({ body: [] });
    k.clock.t = binance.at(-1)! + 10 * MIN; // the wait has long run out
    binance.length = 0;
    await runAlarms(k.fc, k.clock, 5 * S + 1, k.readings);
    binanceReply = () => ({ status: 429, body: {} });
    // The next bar: the cell is due again and refused again.
    k.clock.t = currentBarOpen('15m', k.clock.t) + M15 + MIN;
    binance.length = 0;
    await runAlarms(k.fc, k.clock, 60 * S, k.readings);
    expect(gaps(binance).slice(0, 2)).toEqual([10 * S, 18 * S]);
  });

  it('leaves the longest wait at ten minutes', async () => {
    await runAlarms(k.fc, k.clock, 60 * MIN, k.readings);
    expect(Math.max(...gaps(binance))).toBe(10 * MIN + 2 * S);
    // 60 minutes at 8 s would be 450 requests.
    expect(binance.length).toBeLessThan(20);
  });

  it('sweeps the other service on time meanwhile, and the status names the wait', async () => {
    binanceReply = () => ({ status: 429, headers: { 'Retry-After': '600' }, body: {} });
    // Today's daily bias is read already: the requests counted are the 15m cells' alone.
    await k.readings.dailyBias(MARKET_BY_ID.EURUSD!);
    kraken = [];
    await runAlarms(k.fc, k.clock, 20 * MIN, k.readings);
    expect(binance).toEqual([T0 + 5 * S, T0 + 5 * S + 602 * S]);
    // The first sweep, then the next bar's close at 10:15 plus 2 s.
    expect(kraken.slice(0, 2)).toEqual([T0 + 5 * S, MON + 10 * H1 + M15 + 2 * S]);
    const st = status();
    expect(st.waits).toEqual([{ service: 'Binance', until: expect.any(Number), cause: 'refused' }]);
  });
});

describe('a wait that runs out with many cells of the service due', () => {
  it('sends one request, and the other cells go only once it is answered', async () => {
    const ids = MARKETS.filter((m) => m.venue === 'binance' && m.minTf === '1m').slice(0, 12).map((m) => m.id);
    const cfg: ScanConfig = { ...k.fc.local.peek('config'), markets: ids };
    k.fc.local.put('config', cfg);
    await runAlarms(k.fc, k.clock, 2 * MIN, k.readings);
    const perTick = new Map<number, number>();
    for (const t of binance) perTick.set(t, (perTick.get(t) ?? 0) + 1);
    // The first sweep's six loops ask at once, before any refusal; after each wait, one asks.
    expect([...perTick]).toEqual([[T0 + 5 * S, 6], ...[15, 33, 67].map((s) => [T0 + s * S, 1])]);
    expect(status().lastErrors.length).toBeLessThanOrEqual(1);
    expect(k.fc.session.peek('lastBarByCell') ?? {}).toEqual({});

    binanceReply = () => ({ body: binanceKlines(series()) });
    binance = [];
    await runAlarms(k.fc, k.clock, 2 * MIN, k.readings);
    const first = binance[0]!;
    expect(binance.filter((t) => t === first).length).toBeGreaterThanOrEqual(ids.length);
    expect(Object.keys(k.fc.session.peek('lastBarByCell'))).toEqual(expect.arrayContaining(ids.map((id) => `${id}|15m`)));
    expect(status().lastErrors).toEqual([]);
  });
});

describe('a symbol the service does not know', () => {
  it.each([400, 404])('HTTP %i is asked again at the next bar, not every 8 s', async (code) => {
    binanceReply = () => ({ status: code, body: binanceInvalidSymbol });
    await runAlarms(k.fc, k.clock, 20 * MIN, k.readings);
    expect(binance).toEqual([T0 + 5 * S, MON + 10 * H1 + M15 + 2 * S]);
    expect(status().lastErrors).toEqual([`BTC 15m: HTTP ${code} from ${new URL(k.server.origin).host}`]);
    expect(status().waits).toBeUndefined();
  });

  it('Kraken, which answers 200 with an error list, is asked again at the next bar, not every 8 s', async () => {
    binanceReply = () => ({ body: [] });
    k.server.setHandler((req) => {
      if (req.path !== '/0/public/OHLC') return binanceReply(req);
      kraken.push(k.clock.t);
      return { body: krakenError('EQuery:Unknown asset pair') };
    });
    await k.readings.dailyBias(MARKET_BY_ID.EURUSD!);
    kraken = [];
    await runAlarms(k.fc, k.clock, 20 * MIN, k.readings);
    expect(kraken).toEqual([T0 + 5 * S, MON + 10 * H1 + M15 + 2 * S]);
    expect(status().lastErrors).toEqual(['EURUSD 15m: Kraken: EQuery:Unknown asset pair']);
    expect(status().waits).toBeUndefined();
  });
});

describe('no connection', () => {
  it('backs off as after a refusal, and the status says the service cannot be reached', async () => {
    const real = globalThis.fetch;
    vi.stubGlobal('fetch', (url: string, init?: RequestInit) => {
      if (!String(url).includes('/api/v3/klines')) return real(url, init);
      binance.push(k.clock.t);
      return Promise.reject(new TypeError('fetch failed'));
    });
    await runAlarms(k.fc, k.clock, 10 * MIN, k.readings);
    expect(gaps(binance).slice(0, 4)).toEqual([10, 18, 34, 66].map((s) => s * S));
    expect(binance.length).toBeLessThan(10);
    expect(status().waits).toEqual([{ service: 'Binance', until: expect.any(Number), cause: 'unreachable' }]);
  });
});

describe('the status tooltip', () => {
  it('names each service waited for and its next try, and drops a wait that has run out', () => {
    const now = new Date(2026, 0, 5, 14, 20).getTime();
    const st: ScanStatus = {
      lastTick: now, lastErrors: [], cellsScanned: 3, waits: [
        { service: 'Binance', until: new Date(2026, 0, 5, 14, 32).getTime(), cause: 'refused' },
        { service: 'Kraken', until: new Date(2026, 0, 6, 9, 5).getTime(), cause: 'unreachable' },
        { service: 'Yahoo Finance', until: now - 1, cause: 'refused' },
      ],
    };
    expect(waitLines(st, now)).toEqual([
      'Binance asks to wait: next try 14:32',
      'Kraken cannot be reached: next try 06/01/2026 09:05',
    ]);
  });
});
