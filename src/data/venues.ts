// Candle feeds of the exchange venues, the table that gives each venue its feed, and the one entry point.
import type { ServiceAccess } from './access';
import type { Endpoints } from './endpoints';
import type { Market, Venue } from './registry';
import {
  MAX_CANDLES, RAW_ROWS, aggregateMonthly, direct, fetchFeed, finalize, num, type Candle, type Feed, type FeedRequest,
  UnknownSymbolError, type Gate, type Route, type Service,
} from './series';
import { TF_MS, type TF } from './timeframes';
import { yahooFeed } from './yahoo';

export type { Candle } from './series';
export {
  FETCH_TIMEOUT_MS, MAX_CANDLES, aggregateMonthly, cleanBars, dropForming, finalize, getJSON, num, validBar,
} from './series';

export const BINANCE_INTERVAL: Readonly<Record<TF, string>> = {
  '1m': '1m', '5m': '5m', '15m': '15m', '1h': '1h', '4h': '4h', '1d': '1d', '1w': '1w', '1M': '1M',
};

/** Minutes; Kraken has no monthly bars, so months are summed from daily ones. */
export const KRAKEN_INTERVAL: Readonly<Partial<Record<TF, number>>> = {
  '1m': 1, '5m': 5, '15m': 15, '1h': 60, '4h': 240, '1d': 1440, '1w': 10080,
};

export const HL_INTERVAL: Readonly<Record<TF, string>> = {
  '1m': '1m', '5m': '5m', '15m': '15m', '1h': '1h', '4h': '4h', '1d': '1d', '1w': '1w', '1M': '1M',
};

const HL_WINDOW_BARS = MAX_CANDLES + 2;

const rowAt = (row: unknown, i: number): unknown => (Array.isArray(row) ? row[i] : undefined);

function arrayBar(row: unknown, timeScale: number, volIdx: number): Candle {
  return {
    time: num(rowAt(row, 0)) * timeScale,
    open: num(rowAt(row, 1)),
    high: num(rowAt(row, 2)),
    low: num(rowAt(row, 3)),
    close: num(rowAt(row, 4)),
    volume: num(rowAt(row, volIdx)),
  };
}

/** The series of an exchange payload: its newest rows, each made a bar, then cleaned and closed. */
const newestBars = (rows: readonly unknown[], bar: (row: unknown) => Candle, tf: TF, now: number): Candle[] =>
  finalize(rows.slice(-RAW_ROWS).map(bar), tf, now);

export function binanceRequest(endpoints: Endpoints, symbol: string, tf: TF): FeedRequest {
  return {
    url: `${endpoints.BINANCE_BASE}/api/v3/klines?symbol=${encodeURIComponent(symbol)}` +
      `&interval=${BINANCE_INTERVAL[tf]}&limit=${MAX_CANDLES}`,
  };
}

const binanceFeed: Feed = {
  service: 'Binance',
  request: binanceRequest,
  read(body, _symbol, tf, now) {
    if (!Array.isArray(body)) throw new Error('Binance: unexpected payload');
    return newestBars(body, (r) => arrayBar(r, 1, 5), tf, now);
  },
};

function krakenSeries(body: unknown): unknown[] {
  const b = body as { error?: unknown; result?: unknown } | null;
  if (b && typeof b === 'object' && Array.isArray(b.error) && b.error.length) {
    const first = String(b.error[0]);
    // Kraken answers 200 for a pair it does not list; it is a refused symbol all the same.
    throw first.startsWith('EQuery:Unknown asset pair') ? new UnknownSymbolError(`Kraken: ${first}`) : new Error(`Kraken: ${first}`);
  }
  const result = b && typeof b === 'object' ? b.result : undefined;
  if (result && typeof result === 'object' && !Array.isArray(result)) {
    const key = Object.keys(result).find((k) => k !== 'last');
    const series = key === undefined ? undefined : (result as Record<string, unknown>)[key];
    if (Array.isArray(series)) return series;
  }
  throw new Error('Kraken: unexpected payload');
}

export function krakenRequest(endpoints: Endpoints, symbol: string, tf: TF): FeedRequest {
  // Own keys only: a code such as "constructor" must not find an inherited value.
  const interval = tf === '1M' ? 1440 : Object.hasOwn(KRAKEN_INTERVAL, tf) ? KRAKEN_INTERVAL[tf] : undefined;
  if (interval === undefined) throw new Error(`Kraken: unsupported TF ${String(tf)}`);
  return { url: `${endpoints.KRAKEN_BASE}/0/public/OHLC?pair=${encodeURIComponent(symbol)}&interval=${interval}` };
}

const krakenBar = (r: unknown): Candle => arrayBar(r, 1000, 6);

const krakenFeed: Feed = {
  service: 'Kraken',
  request: krakenRequest,
  read(body, _symbol, tf, now) {
    const rows = krakenSeries(body);
    // Months need every daily row the service gives, not only the newest few hundred.
    if (tf === '1M') return finalize(aggregateMonthly(rows.map(krakenBar)), tf, now);
    return newestBars(rows, krakenBar, tf, now);
  },
};

export function hyperliquidRequest(endpoints: Endpoints, coin: string, tf: TF, now: number): FeedRequest {
  const body = JSON.stringify({
    type: 'candleSnapshot',
    req: { coin, interval: HL_INTERVAL[tf], startTime: now - TF_MS[tf] * HL_WINDOW_BARS, endTime: now },
  });
  return {
    url: `${endpoints.HL_BASE}/info`,
    init: { method: 'POST', headers: { 'Content-Type': 'application/json' }, body },
  };
}

function keyedBar(r: unknown): Candle {
  const o = (r && typeof r === 'object' ? r : {}) as Record<string, unknown>;
  return { time: num(o.t), open: num(o.o), high: num(o.h), low: num(o.l), close: num(o.c), volume: num(o.v) };
}

const hyperliquidFeed: Feed = {
  service: 'Hyperliquid',
  request: hyperliquidRequest,
  read(body, _coin, tf, now) {
    if (!Array.isArray(body)) throw new Error('Hyperliquid: unexpected payload');
    return newestBars(body, keyedBar, tf, now);
  },
};

interface VenueFeed {
  feed: Feed;
  /** The gate its requests pass, of the run's access to the services. */
  gate?: (access: ServiceAccess) => Gate;
}

/** Each venue's feed, and the gate its requests pass: Yahoo allows two in flight. */
const VENUES: Readonly<Record<Venue, VenueFeed>> = {
  binance: { feed: binanceFeed },
  kraken: { feed: krakenFeed },
  hyperliquid: { feed: hyperliquidFeed },
  yahoo: { feed: yahooFeed, gate: (access) => access.yahooSlot },
};

function venueOf(mk: Market): VenueFeed {
  if (!mk || typeof mk !== 'object') throw new Error('Unknown market');
  // Own keys only, as for Kraken's intervals: a venue "constructor" has no feed.
  if (!Object.hasOwn(VENUES, mk.venue)) {
    throw new Error(`No candle feed for venue "${String((mk as { venue: unknown }).venue)}" (market ${mk.id})`);
  }
  return VENUES[mk.venue];
}

export const fetchBinance = (access: ServiceAccess, symbol: string, tf: TF, now: number = Date.now(), route: Route = direct):
  Promise<Candle[]> => fetchFeed(access, binanceFeed, symbol, tf, now, route);

export const fetchKraken = (access: ServiceAccess, symbol: string, tf: TF, now: number = Date.now(), route: Route = direct):
  Promise<Candle[]> => fetchFeed(access, krakenFeed, symbol, tf, now, route);

export const fetchHyperliquid = (access: ServiceAccess, coin: string, tf: TF, now: number = Date.now(), route: Route = direct):
  Promise<Candle[]> => fetchFeed(access, hyperliquidFeed, coin, tf, now, route);

/** The service a market's candles come from. */
export function serviceOf(mk: Market): Service {
  return venueOf(mk).feed.service;
}

/** The request `fetchCandles` makes for a market at `now`; it fails where the feed would. */
export function candleRequest(access: ServiceAccess, mk: Market, tf: TF, now: number): FeedRequest {
  return venueOf(mk).feed.request(access.endpoints, mk.venueSymbol, tf, now);
}

/**
 * Closed candles of a market at `now`: valid, oldest first, unique times, at most 300. `route`
 * lets a sweep answer a request that another of its cells has made; a gate is held only while a
 * request is out, so an answer shared within a sweep takes no Yahoo slot.
 */
export async function fetchCandles(
  access: ServiceAccess, mk: Market, tf: TF, now: number = Date.now(), route: Route = direct,
): Promise<Candle[]> {
  const { feed, gate } = venueOf(mk);
  return fetchFeed(access, feed, mk.venueSymbol, tf, now, route, gate?.(access));
}
