// Shared pieces of the sweep tests: a fixture server speaking the Binance klines format, candle
// builders, setups as the detectors return them, and a fresh fake runtime with a set clock.
import { NEXT_ALARM, tick } from '../../../src/background';
import { clockNow, setClock } from '../../../src/core/clock';
import { Readings } from '../../../src/core/steps';
import { ServiceAccess } from '../../../src/data/access';
import type { HistoryEntry, LiveSetup, PatternAlert } from '../../../src/core/records';
import type { TF } from '../../../src/data/timeframes';
import type { Candle, Setup } from '../../../src/engine/types';
import { binanceKlines } from '../../fixtures/payloads';
import { startServer, type RecordedRequest, type Reply, type TestServer } from '../../support/http-server';
import { makeFakeChrome, type FakeChrome } from './fake-chrome';

export const M15 = 900_000;
export const H1 = 3_600_000;
export const H4 = 14_400_000;
export const D1 = 86_400_000;

/** Monday 5 January 2026, UTC. */
export const MON = Date.UTC(2026, 0, 5);

export const TF_TO_MS: Partial<Record<TF, number>> = { '15m': M15, '1h': H1, '4h': H4, '1d': D1, '1w': 7 * D1 };

/** `n` quiet bars, the newest opening at `lastOpen`; closes follow `closeAt(i)` when given. */
export function bars(lastOpen: number, step: number, n: number, closeAt: (i: number) => number = () => 100): Candle[] {
  return Array.from({ length: n }, (_, i) => {
    const close = closeAt(i);
    const open = i === 0 ? close : closeAt(i - 1);
    return {
      time: lastOpen - (n - 1 - i) * step, open, close,
      high: Math.max(open, close) + 0.5, low: Math.min(open, close) - 0.5, volume: 10,
    };
  });
}

/**
 * 22 bars of 15 minutes that the Fibonacci detector takes as a BUY signal (score 76): an up leg
 * from 99.25 to 107.75, a pullback, and a hammer at its 0.5 level on the bar opening at `lastOpen`.
 */
export function legAndHammer(lastOpen: number): Candle[] {
  const raw: [number, number, number, number][] = [[99.75, 100.5, 99.5, 100.25]];
  let open = 99.5;
  for (const close of [...Array.from({ length: 16 }, (_, i) => 100 + i * 0.5), 107, 106.5, 106, 105.5]) {
    raw.push([open, Math.max(open, close) + 0.25, Math.min(open, close) - 0.25, close]);
    open = close;
  }
  raw.push([105.2, 105.75, 103.5, 105.6]);
  return raw.map(([o, h, l, c], i) => ({ time: lastOpen - (raw.length - 1 - i) * M15, open: o, high: h, low: l, close: c, volume: 5 }));
}

export function fibSetup(over: Partial<Setup> = {}): Setup {
  return {
    strategy: 'fib', side: 'BUY', legLow: 80, legHigh: 120, aTime: 1, bTime: 2, retracePct: 0.5, fib50: 100,
    entry: 101, sl: 94, tp1: 110, tp2: 118, rr: 2.4, score: 72, confirm: 'hammer at 50%', barTime: 0, adx: 25.5,
    trigger: 101, signalExtreme: 95, levelRatio: 0.5, expiryBars: 3, ...over,
  };
}

export function plainSetup(strategy: 'breakout' | 'level', over: Partial<Setup> = {}): Setup {
  return {
    strategy, side: 'BUY', legLow: 90, legHigh: 100, retracePct: 0, fib50: 100, entry: 101, sl: 98,
    tp1: 110, tp2: 115, rr: 3, score: 70, confirm: `${strategy} reason`, barTime: 0, ...over,
  };
}

/** Rows as the service stores them, so the store's shape checks keep them. */
export function ledgerRow(over: Partial<HistoryEntry> = {}): HistoryEntry {
  return {
    id: 'fib|BTC|1h||BUY|0', marketId: 'BTC', label: 'Bitcoin', tf: '1h', strategy: 'fib', side: 'BUY',
    entry: 100, sl: 95, tp1: 110, rr: 2, score: 70, barTime: 0, firedAt: 0, outcome: 'open',
    legLow: 90, legHigh: 120, tp2: 115, confirm: 'x', ...over,
  };
}

export function liveCard(over: Partial<LiveSetup> = {}): LiveSetup {
  return { ...fibSetup(), marketId: 'BTC', label: 'Bitcoin', tf: '15m', foundAt: 0, fresh: true, ...over };
}

export function patternRow(over: Partial<PatternAlert> = {}): PatternAlert {
  return {
    marketId: 'BTC', label: 'Bitcoin', tf: '1h', pattern: 'hammer', side: 'bullish', sizeAtr: 1.2, withTrend: true,
    barTime: 0, foundAt: 0, ...over,
  };
}

export interface Kit {
  fc: FakeChrome;
  server: TestServer;
  /** Series by "SYMBOL|interval"; a missing one is served empty. */
  series: Map<string, Candle[]>;
  /** Answers by "SYMBOL|interval" that replace the series, such as an error status. */
  fail: Map<string, number>;
  /** Bodies of other paths of any service, or answers made per request; the rest answer 404. */
  paths: Map<string, object | ((req: RecordedRequest) => Reply)>;
  clock: { t: number };
  /** Runs inside each candle request before it is answered (to hold it or move the clock). */
  onKline?: (key: string) => Promise<void> | void;
  load: { inflight: number; max: number };
  /** This test's run of the worker: what it remembers across sweeps starts empty. */
  readings: Readings;
  klineRequests(): string[];
  close(): Promise<void>;
}

export async function startKit(reuse?: FakeChrome): Promise<Kit> {
  const series = new Map<string, Candle[]>();
  const fail = new Map<string, number>();
  const paths: Kit['paths'] = new Map();
  const load = { inflight: 0, max: 0 };
  const kit = {} as Kit;
  const server = await startServer(async (req) => {
    if (req.path === '/api/v3/klines') {
      const q = new URLSearchParams(req.query);
      const key = `${q.get('symbol')}|${q.get('interval')}`;
      if (kit.onKline) {
        load.inflight++;
        load.max = Math.max(load.max, load.inflight);
        await kit.onKline(key);
        load.inflight--;
      }
      const status = fail.get(key);
      if (status) return { status, body: { code: -1, msg: 'fail' } };
      return { body: binanceKlines(series.get(key) ?? []) };
    }
    const other = kit.paths.get(req.path);
    if (typeof other === 'function') return other(req);
    return other === undefined ? { status: 404, body: {} } : { body: other };
  });
  const endpoints = { BINANCE_BASE: server.origin, FAPI: server.origin, KRAKEN_BASE: server.origin, HL_BASE: server.origin, YAHOO_BASE: server.origin };
  const clock = { t: MON };
  setClock(() => clock.t);
  const fc = reuse ?? makeFakeChrome();
  fc.reset();
  fc.install();
  return Object.assign(kit, {
    fc, server, series, fail, paths, clock, load, readings: new Readings(new ServiceAccess({ clock: clockNow, endpoints })),
    klineRequests: () => server.requests.filter((r) => r.path === '/api/v3/klines').map((r) => {
      const q = new URLSearchParams(r.query);
      return `${q.get('symbol')}|${q.get('interval')}`;
    }),
    async close() {
      setClock(null);
      await server.close();
    },
  });
}

/**
 * The service's alarms over `ms` of the set clock: the watchdog 5 s after the start and every
 * 5 minutes from it, and "kestro-next" wherever each tick sets it. Each tick runs at its time with
 * the clock held there. Returns the ticks' times.
 */
export async function runAlarms(fc: FakeChrome, clock: { t: number }, ms: number, run?: Readings): Promise<number[]> {
  const start = clock.t;
  const end = start + ms;
  let watchdog = start + 5000;
  let next = Infinity;
  const times: number[] = [];
  for (;;) {
    const at = Math.min(watchdog, next);
    if (at >= end) break;
    if (at === watchdog) watchdog = watchdog === start + 5000 ? start + 300_000 : watchdog + 300_000;
    if (at === next) next = Infinity;
    clock.t = at;
    const before = fc.created.length;
    await tick(false, run);
    times.push(at);
    const set = fc.created.slice(before).filter((a) => a.name === NEXT_ALARM).at(-1);
    if (set?.info.when !== undefined) next = Math.max(at, set.info.when);
  }
  return times;
}
