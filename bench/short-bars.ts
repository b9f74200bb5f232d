// Short bars beside a slow venue: the crypto rows on 1m and every Yahoo row that allows 1h on 1h
// and 1d, each Yahoo answer held a second, run by the service's own alarms on a fast clock. Counts
// the 1m bars that closed and those that a sweep judged.
import { setClock, clockNow } from '../src/core/clock';
import type { ScanConfig } from '../src/core/records';
import { NEXT_ALARM, WATCHDOG_ALARM, startBackground } from '../src/background';
import { Readings } from '../src/core/steps';
import { ServiceAccess } from '../src/data/access';
import { MARKETS, tfAllowed } from '../src/data/registry';
import type { Candle } from '../src/engine/types';
import { binanceKlines, hyperliquidCandles, yahooChart } from '../test/fixtures/payloads';
import { startServer, type RecordedRequest, type Reply } from '../test/support/http-server';
import { makeFakeChrome } from '../test/unit/core/fake-chrome';

const MIN = 60_000;
const STEP: Record<string, number> = { '1m': MIN, '60m': 60 * MIN, '1h': 60 * MIN, '1d': 1440 * MIN };
/** Bench clock per real millisecond. */
const SPEED = 4;
const YAHOO_HOLD_MS = 1000;
const WINDOW_MS = 10 * MIN;
/** Time a bar closing at the window's end still has to be judged. */
const GRACE_MS = 30_000;
// Wednesday 00:40: every Yahoo cell, delayed ones too, is due at the first sweep.
const START = Date.UTC(2026, 0, 7, 0, 40);

function hash(s: string): number {
  let h = 2166136261;
  for (let i = 0; i < s.length; i++) h = Math.imul(h ^ s.charCodeAt(i), 16777619);
  return h >>> 0;
}

/** A seeded walk of closed bars whose newest is the last one closed at `now`. */
function walk(key: string, step: number, n: number, now: number): Candle[] {
  let seed = hash(key) || 1;
  const rnd = () => ((seed = (Math.imul(seed, 1664525) + 1013904223) >>> 0) / 2 ** 32);
  const lastOpen = Math.floor(now / step) * step - step;
  let price = 50 + rnd() * 500;
  return Array.from({ length: n }, (_, i) => {
    const open = price;
    price = Math.max(0.01, price * (1 + (rnd() - 0.5) * 0.02));
    const wick = open * rnd() * 0.006;
    return {
      time: lastOpen - (n - 1 - i) * step, open, close: price,
      high: Math.max(open, price) + wick, low: Math.max(0.001, Math.min(open, price) - wick), volume: 100 + rnd() * 900,
    };
  });
}

function answer(req: RecordedRequest): Reply {
  const q = new URLSearchParams(req.query);
  const now = clockNow();
  if (req.path === '/api/v3/klines') {
    const iv = q.get('interval')!;
    return { body: binanceKlines(walk(`${q.get('symbol')}|${iv}`, STEP[iv]!, 120, now), STEP[iv]) };
  }
  if (req.path === '/info') {
    const { req: r } = JSON.parse(req.body) as { req: { coin: string; interval: string } };
    return { body: hyperliquidCandles(walk(`${r.coin}|${r.interval}`, STEP[r.interval]!, 120, now), r.coin, r.interval, STEP[r.interval]) };
  }
  if (req.path.startsWith('/v8/finance/chart/')) {
    const sym = decodeURIComponent(req.path.slice('/v8/finance/chart/'.length));
    const iv = q.get('interval')!;
    return {
      body: yahooChart(walk(`${sym}|${iv}`, STEP[iv]!, 200, now), { symbol: sym, granularity: iv, noSession: true }),
      delayMs: YAHOO_HOLD_MS / SPEED,
    };
  }
  return { status: 404, body: {} };
}

export async function shortBarsBench(): Promise<void> {
  const server = await startServer(answer);
  const endpoints = { BINANCE_BASE: server.origin, KRAKEN_BASE: server.origin, HL_BASE: server.origin, YAHOO_BASE: server.origin, FAPI: server.origin };
  const realStart = Date.now();
  setClock(() => START + (Date.now() - realStart) * SPEED);
  const fc = makeFakeChrome();
  fc.reset();
  fc.install();
  const crypto = MARKETS.filter((m) => m.group === 'Crypto' && tfAllowed(m, '1m'));
  const yahoo = MARKETS.filter((m) => m.venue === 'yahoo' && tfAllowed(m, '1h'));
  const config: ScanConfig = {
    markets: [...crypto, ...yahoo].map((m) => m.id), tfs: ['1m', '1h', '1d'], fibOn: true,
    breakoutOn: false, breakoutMarkets: [], engulfOn: false, engulfMarkets: [], watchedFibs: [],
  };
  fc.local.put('config', config);
  fc.local.put('settings', { fibMinTf: '1m', fibDirection: 'any', soundMode: 'none', chromeNotifications: false });

  // The worker bridge's alarms, on the bench clock.
  let watchdogAt = Infinity;
  const driver = setInterval(() => {
    const now = clockNow();
    const next = fc.alarms.get(NEXT_ALARM);
    if (next?.info.when !== undefined && next.info.when <= now) {
      fc.alarms.delete(NEXT_ALARM);
      fc.fireAlarm(NEXT_ALARM);
    }
    const dog = fc.alarms.get(WATCHDOG_ALARM);
    if (dog && watchdogAt === Infinity) watchdogAt = dog.at + 5000;
    if (now >= watchdogAt) {
      watchdogAt += 5 * MIN;
      fc.fireAlarm(WATCHDOG_ALARM);
    }
  }, 10);
  await startBackground({ readings: new Readings(new ServiceAccess({ clock: clockNow, endpoints })) });
  const end = START + WINDOW_MS + GRACE_MS;
  while (clockNow() < end) await new Promise((r) => setTimeout(r, 100));
  clearInterval(driver);

  // A cell's scanned bar B means the bar that closed at B was the newest one judged.
  const judged = new Set<string>();
  for (const w of fc.session.writes) {
    const bars = w.lastBarByCell as Record<string, number> | undefined;
    if (!bars) continue;
    for (const m of crypto) {
      const b = bars[`${m.id}|1m`];
      if (b !== undefined) judged.add(`${m.id}|${b}`);
    }
  }
  let closed = 0;
  let seen = 0;
  for (const m of crypto) {
    for (let close = Math.ceil(START / MIN) * MIN; close < START + WINDOW_MS; close += MIN) {
      closed++;
      if (judged.has(`${m.id}|${close}`)) seen++;
    }
  }
  const yahooAsked = server.requests.filter((r) => r.path.startsWith('/v8/')).length;
  console.log(`short bars judged: ${seen} of ${closed} (${crypto.length} crypto rows on 1m beside ${yahoo.length * 2} ` +
    `Yahoo cells, Yahoo answers held ${YAHOO_HOLD_MS} ms, ${yahooAsked} Yahoo requests, clock ×${SPEED}, ` +
    `${((Date.now() - realStart) / 1000).toFixed(0)} s real)`);
  setClock(null);
  await server.close();
}
