// Candle feeds of the exchange venues and the one entry point that picks a market's feed.
import { ENDPOINTS } from './endpoints';
import type { Market } from './registry';
import {
  MAX_CANDLES, RAW_ROWS, aggregateMonthly, direct, finalize, getJSON, num, type Candle, type FeedRequest, type Route,
} from './series';
import { TF_MS, type TF } from './timeframes';
import { fetchYahoo, yahooRequest, yahooSlot } from './yahoo';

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

export function binanceRequest(symbol: string, tf: TF): FeedRequest {
  return {
    url: `${ENDPOINTS.BINANCE_BASE}/api/v3/klines?symbol=${encodeURIComponent(symbol)}` +
      `&interval=${BINANCE_INTERVAL[tf]}&limit=${MAX_CANDLES}`,
  };
}

export async function fetchBinance(
  symbol: string, tf: TF, now: number = Date.now(), route: Route = direct,
): Promise<Candle[]> {
  const body = await getJSON(binanceRequest(symbol, tf).url, undefined, route);
  if (!Array.isArray(body)) throw new Error('Binance: unexpected payload');
  return finalize(body.slice(-RAW_ROWS).map((r) => arrayBar(r, 1, 5)), tf, now);
}

function krakenSeries(body: unknown): unknown[] {
  const b = body as { error?: unknown; result?: unknown } | null;
  if (b && typeof b === 'object' && Array.isArray(b.error) && b.error.length) {
    throw new Error(`Kraken: ${String(b.error[0])}`);
  }
  const result = b && typeof b === 'object' ? b.result : undefined;
  if (result && typeof result === 'object' && !Array.isArray(result)) {
    const key = Object.keys(result).find((k) => k !== 'last');
    const series = key === undefined ? undefined : (result as Record<string, unknown>)[key];
    if (Array.isArray(series)) return series;
  }
  throw new Error('Kraken: unexpected payload');
}

export function krakenRequest(symbol: string, tf: TF): FeedRequest {
  // Own keys only: a code such as "constructor" must not find an inherited value.
  const interval = tf === '1M' ? 1440 : Object.hasOwn(KRAKEN_INTERVAL, tf) ? KRAKEN_INTERVAL[tf] : undefined;
  if (interval === undefined) throw new Error(`Kraken: unsupported TF ${String(tf)}`);
  return { url: `${ENDPOINTS.KRAKEN_BASE}/0/public/OHLC?pair=${encodeURIComponent(symbol)}&interval=${interval}` };
}

export async function fetchKraken(
  symbol: string, tf: TF, now: number = Date.now(), route: Route = direct,
): Promise<Candle[]> {
  const monthly = tf === '1M';
  const rows = krakenSeries(await getJSON(krakenRequest(symbol, tf).url, undefined, route));
  // Months need every daily row the service gives, not only the newest few hundred.
  const bars = (monthly ? rows : rows.slice(-RAW_ROWS)).map((r) => arrayBar(r, 1000, 6));
  return finalize(monthly ? aggregateMonthly(bars) : bars, tf, now);
}

export function hyperliquidRequest(coin: string, tf: TF, now: number): FeedRequest {
  const body = JSON.stringify({
    type: 'candleSnapshot',
    req: { coin, interval: HL_INTERVAL[tf], startTime: now - TF_MS[tf] * HL_WINDOW_BARS, endTime: now },
  });
  return {
    url: `${ENDPOINTS.HL_BASE}/info`,
    init: { method: 'POST', headers: { 'Content-Type': 'application/json' }, body },
  };
}

export async function fetchHyperliquid(
  coin: string, tf: TF, now: number = Date.now(), route: Route = direct,
): Promise<Candle[]> {
  const req = hyperliquidRequest(coin, tf, now);
  const data = await getJSON(req.url, req.init, route);
  if (!Array.isArray(data)) throw new Error('Hyperliquid: unexpected payload');
  const bars = data.slice(-RAW_ROWS).map((r: unknown): Candle => {
    const o = (r && typeof r === 'object' ? r : {}) as Record<string, unknown>;
    return { time: num(o.t), open: num(o.o), high: num(o.h), low: num(o.l), close: num(o.c), volume: num(o.v) };
  });
  return finalize(bars, tf, now);
}

const noFeed = (mk: Market): Error =>
  new Error(`No candle feed for venue "${String((mk as { venue: unknown }).venue)}" (market ${mk.id})`);

/** The request `fetchCandles` makes for a market at `now`; it fails where the feed would. */
export function candleRequest(mk: Market, tf: TF, now: number): FeedRequest {
  switch (mk.venue) {
    case 'binance': return binanceRequest(mk.venueSymbol, tf);
    case 'kraken': return krakenRequest(mk.venueSymbol, tf);
    case 'hyperliquid': return hyperliquidRequest(mk.venueSymbol, tf, now);
    case 'yahoo': return yahooRequest(mk.venueSymbol, tf);
    default: throw noFeed(mk);
  }
}

/**
 * Closed candles of a market at `now`: valid, oldest first, unique times, at most 300. `route`
 * lets a sweep answer a request that another of its cells has made.
 */
export async function fetchCandles(
  mk: Market, tf: TF, now: number = Date.now(), route: Route = direct,
): Promise<Candle[]> {
  if (!mk || typeof mk !== 'object') throw new Error('Unknown market');
  switch (mk.venue) {
    case 'binance': return fetchBinance(mk.venueSymbol, tf, now, route);
    case 'kraken': return fetchKraken(mk.venueSymbol, tf, now, route);
    case 'hyperliquid': return fetchHyperliquid(mk.venueSymbol, tf, now, route);
    // A slot is held only while a request is out: an answer shared within a sweep needs none.
    case 'yahoo': return fetchYahoo(mk.venueSymbol, tf, now, route, yahooSlot);
    default:
      throw noFeed(mk);
  }
}
