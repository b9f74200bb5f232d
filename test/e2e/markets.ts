// The five market-data services on the test build's origins, each answering in its own format
// from series that follow the program's (movable) scanner clock.
import { readFileSync } from 'node:fs';
import { createServer, type IncomingMessage, type Server } from 'node:http';
import { TF_MS, currentBarOpen, type TF } from '../../src/data/timeframes';
import type { Candle } from '../../src/engine/types';
import {
  binanceKlines, hyperliquidCandles, krakenOHLC, longShortRatio, premiumIndex, yahooChart, yahooNotFound,
} from '../fixtures/payloads';

export const M15 = 900_000;
export const H1 = 3_600_000;

// The test build's origins fix these ports; they lie below the kernel's ephemeral range, so no
// outgoing connection's source port can be holding one when a stand-in starts to listen.
const ORIGINS = JSON.parse(readFileSync(new URL('../../config/origins.test.json', import.meta.url), 'utf8')) as Record<string, string>;
const originPort = (key: string) => Number(new URL(ORIGINS[key]!).port);
export const PORTS = {
  binance: originPort('BINANCE_BASE'),
  fapi: originPort('FAPI'),
  kraken: originPort('KRAKEN_BASE'),
  hyperliquid: originPort('HL_BASE'),
  yahoo: originPort('YAHOO_BASE'),
};
export type Feed = keyof typeof PORTS;
/** A local server of no allowed origin. */
export const FOREIGN_PORT = 21816;

export const RANGE_FILE = '/proc/sys/net/ipv4/ip_local_port_range';
/** The kernel's range for the source ports of outgoing connections; throws off Linux. */
export function ephemeralRange(): [number, number] {
  const [lo, hi] = readFileSync(RANGE_FILE, 'utf8').trim().split(/\s+/).map(Number);
  return [lo!, hi!];
}

/** The bars of one market and timeframe that have closed by `now`, oldest first. */
export type Series = (now: number) => Candle[];

/** An answer that stands in for the series: a status with a body, or a hold before the usual answer. */
export interface Fault {
  status?: number;
  body?: string;
  delayMs?: number;
  /** Headers at once, then a byte a second for as long as the client stays. */
  trickle?: boolean;
}

/** One trickled answer: when it began and when the client let go of it. */
export interface Trickle {
  key: string;
  start: number;
  end?: number;
}

const KRAKEN_TF: Record<string, TF> = { 1: '1m', 5: '5m', 15: '15m', 60: '1h', 240: '4h', 1440: '1d', 10080: '1w' };
const YAHOO_TF: Record<string, TF> = { '1m': '1m', '5m': '5m', '15m': '15m', '60m': '1h', '1d': '1d', '1wk': '1w', '1mo': '1M' };

const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms));

/** A designed run of bars; once it is used up, quiet bars carry on from its last close. */
export function designed(bars: readonly Candle[], step: number): Series {
  return (now) => {
    const closed = bars.filter((b) => b.time + step <= now);
    const last = bars[bars.length - 1];
    if (!last) return closed;
    for (let t = last.time + step, i = 0; t + step <= now; t += step, i++) {
      const c = last.close;
      // Alternating small bodies: no shape the detectors take for a signal.
      const open = i % 2 ? c + 0.02 : c - 0.02;
      closed.push({ time: t, open, high: c + 0.05, low: c - 0.05, close: i % 2 ? c - 0.02 : c + 0.02, volume: 5 });
    }
    return closed.slice(-300);
  };
}

/** A seeded random walk of 300 bars ending at the last close before `now`. */
export function walk(seed: number, base: number, step: number, vol = 0.004): Series {
  return (now) => {
    let s = seed >>> 0;
    const rnd = () => ((s = (Math.imul(s, 1664525) + 1013904223) >>> 0) / 2 ** 32);
    const first = currentBarOpen(stepTf(step), now) - 300 * step;
    let price = base;
    return Array.from({ length: 300 }, (_, k) => {
      const open = price;
      price = open * (1 + (rnd() - 0.5) * 2 * vol);
      const wick = open * vol * rnd();
      return { time: first + k * step, open, high: Math.max(open, price) + wick, low: Math.min(open, price) - wick, close: price, volume: 1 + rnd() * 9 };
    });
  };
}

function stepTf(step: number): TF {
  return (Object.keys(TF_MS) as TF[]).find((tf) => TF_MS[tf] === step) ?? '15m';
}

export interface Served {
  feed: Feed;
  came: number;
  left?: number;
}

interface Asked {
  feed: Feed;
  symbol: string;
  tf: TF | null;
}

export class Markets {
  /** How far the program's scanner clock runs ahead of this machine's (the test moves it). */
  shift = 0;
  /** Series by "SYMBOL|tf" (the service's own symbol); a missing one is answered empty. */
  readonly series = new Map<string, Series>();
  /** Faults by feed name or by "SYMBOL|tf"; the key's fault wins over the feed's. */
  readonly faults = new Map<string, Fault>();
  /** Every candle request, as "SYMBOL|tf", in arrival order. */
  readonly asked: string[] = [];
  /** When each candle request came and when its answer left (performance.now()), in arrival order. */
  readonly served: Served[] = [];
  /** Every trickled answer, in arrival order. */
  readonly trickles: Trickle[] = [];
  /** Futures funding (per cent) and long/short ratio; none answers the futures service with 404. */
  derivs: { funding: number; ratio: number } | null = null;
  private servers: Server[] = [];

  now(): number {
    return Date.now() + this.shift;
  }

  static async start(): Promise<Markets> {
    const m = new Markets();
    for (const feed of Object.keys(PORTS) as Feed[]) {
      const s = createServer((req, res) => void m.answer(feed, req, res));
      m.servers.push(s);
      await new Promise<void>((resolve, reject) => {
        s.once('error', reject);
        s.listen(PORTS[feed], '127.0.0.1', resolve);
      });
    }
    return m;
  }

  close(): Promise<void> {
    return Promise.all(this.servers.map((s) => {
      s.closeAllConnections();
      return new Promise<void>((r) => s.close(() => r()));
    })).then(() => undefined);
  }

  private async answer(feed: Feed, req: IncomingMessage, res: import('node:http').ServerResponse): Promise<void> {
    const came = performance.now();
    const chunks: Buffer[] = [];
    for await (const c of req) chunks.push(c as Buffer);
    const url = new URL(req.url ?? '/', 'http://127.0.0.1');
    if (req.method === 'OPTIONS') {
      // A JSON POST from the worker asks first, as it does of the real service.
      res.writeHead(204, {
        'access-control-allow-origin': '*', 'access-control-allow-methods': 'GET, POST',
        'access-control-allow-headers': 'content-type',
      }).end();
      return;
    }
    const send = (status: number, body: unknown) => {
      if (res.destroyed) return;
      res.writeHead(status, { 'content-type': 'application/json', 'access-control-allow-origin': '*' })
        .end(typeof body === 'string' ? body : JSON.stringify(body));
    };
    if (feed === 'fapi') {
      const sym = url.searchParams.get('symbol') ?? '';
      if (!this.derivs) return send(404, {});
      return url.pathname.includes('premiumIndex')
        ? send(200, premiumIndex(sym, this.derivs.funding / 100))
        : send(200, longShortRatio(sym, this.derivs.ratio));
    }
    const q = parse(feed, url, Buffer.concat(chunks).toString('utf8'));
    if (!q) return send(404, feed === 'yahoo' ? yahooNotFound : {});
    const key = `${q.symbol}|${q.tf}`;
    this.asked.push(key);
    const served: Served = { feed, came };
    this.served.push(served);
    res.once('finish', () => { served.left = performance.now(); });
    const fault = this.faults.get(key) ?? this.faults.get(feed);
    // The answer leaves `delayMs` after the request came, however long it takes to make.
    const due = came + (fault?.delayMs ?? 0);
    const hold = async () => {
      if (fault?.delayMs) await sleep(due - performance.now());
    };
    if (fault?.trickle) {
      await hold();
      const t: Trickle = { key, start: Date.now() };
      this.trickles.push(t);
      res.writeHead(200, { 'content-type': 'application/json', 'access-control-allow-origin': '*' });
      res.write('{');
      const drip = setInterval(() => res.write(' '), 1000);
      res.once('close', () => {
        clearInterval(drip);
        t.end = Date.now();
      });
      return;
    }
    if (fault?.status !== undefined || fault?.body !== undefined) {
      await hold();
      return send(fault.status ?? 200, fault.body ?? '');
    }
    const now = this.now() + Math.max(0, due - performance.now());
    const step = TF_MS[q.tf as TF];
    const bars = this.series.get(key)?.(now) ?? [];
    // The services also send the bar still forming; the feeds must drop it.
    const open = currentBarOpen(q.tf as TF, now);
    const last = bars[bars.length - 1];
    const rows = last && last.time < open
      ? [...bars, { time: open, open: last.close, high: last.close, low: last.close, close: last.close, volume: 1 }]
      : bars;
    const body = JSON.stringify(
      feed === 'binance' ? binanceKlines(rows, step)
        : feed === 'kraken' ? krakenOHLC(rows, q.symbol)
        : feed === 'hyperliquid' ? hyperliquidCandles(rows, q.symbol, q.tf as string, step)
        : yahooChart(rows, { symbol: q.symbol, granularity: url.searchParams.get('interval') ?? '60m' }));
    await hold();
    return send(200, body);
  }
}

function parse(feed: Feed, url: URL, body: string): Asked | null {
  const p = url.searchParams;
  if (feed === 'binance' && url.pathname === '/api/v3/klines') {
    return { feed, symbol: p.get('symbol') ?? '', tf: (p.get('interval') ?? null) as TF | null };
  }
  if (feed === 'kraken' && url.pathname === '/0/public/OHLC') {
    return { feed, symbol: p.get('pair') ?? '', tf: KRAKEN_TF[p.get('interval') ?? ''] ?? null };
  }
  if (feed === 'hyperliquid' && url.pathname === '/info') {
    try {
      const b = JSON.parse(body) as { req?: { coin?: string; interval?: TF } };
      return { feed, symbol: b.req?.coin ?? '', tf: b.req?.interval ?? null };
    } catch {
      return null;
    }
  }
  if (feed === 'yahoo' && url.pathname.startsWith('/v8/finance/chart/')) {
    return { feed, symbol: decodeURIComponent(url.pathname.slice(18)), tf: YAHOO_TF[p.get('interval') ?? ''] ?? null };
  }
  return null;
}
