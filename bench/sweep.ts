// Full-catalogue sweep benchmark: every market on all eight timeframes, every strategy on, against
// a local server that answers each venue in its own format. Prints figures; asserts nothing.
//   npm run bench:sweep [-- sweeps] [--delay=ms] [--refuse=status]
// Then the short bars beside a slow venue (bench/short-bars.ts).
// With --delay every answer is held that long, as a distant service would; the first sweep's time
// is then set beside the least that Yahoo's two request slots allow. With --refuse every request is
// answered with that status, and the service's own alarms run for ten minutes of a set clock: the
// figures are the requests each service got meanwhile.
import { clockNow, setClock } from '../src/core/clock';
import type { AlertCallbacks } from '../src/core/alerts';
import type { ScanConfig } from '../src/core/records';
import { doScan, wantedCells } from '../src/core/scanner';
import { Readings } from '../src/core/steps';
import { ServiceAccess } from '../src/data/access';
import { MARKETS } from '../src/data/registry';
import { TFS } from '../src/data/timeframes';
import type { Candle } from '../src/engine/types';
import { binanceKlines, hyperliquidCandles, krakenOHLC, yahooChart } from '../test/fixtures/payloads';
import { startServer, type RecordedRequest, type Reply } from '../test/support/http-server';
import { makeFakeChrome } from '../test/unit/core/fake-chrome';
import { runAlarms } from '../test/unit/core/sweep-kit';
import { shortBarsBench } from './short-bars';
import { slotLimitMs } from './slots';

const args = process.argv.slice(2);
const SWEEPS = Number(args.find((a) => /^\d+$/.test(a)) ?? 3);
const REFUSE = Number(/^--refuse=(\d+)$/.exec(args.find((a) => a.startsWith('--refuse=')) ?? '')?.[1] ?? 0);
const DELAY_MS = Number(/^--delay=(\d+)$/.exec(args.find((a) => a.startsWith('--delay=')) ?? '')?.[1] ?? 0);
const MIN = 60_000;
const STEP: Record<string, number> = {
  '1m': MIN, '5m': 5 * MIN, '15m': 15 * MIN, '1h': 60 * MIN, '60m': 60 * MIN, '4h': 240 * MIN,
  '1d': 1440 * MIN, '1w': 10080 * MIN, '1wk': 10080 * MIN, '1M': 43200 * MIN, '1mo': 43200 * MIN,
  '1': MIN, '5': 5 * MIN, '15': 15 * MIN, '60': 60 * MIN, '240': 240 * MIN, '1440': 1440 * MIN, '10080': 10080 * MIN,
};

// Wednesday, so the session markets are in.
const START = Date.UTC(2026, 0, 7, 12, 0, 30);

function hash(s: string): number {
  let h = 2166136261;
  for (let i = 0; i < s.length; i++) h = Math.imul(h ^ s.charCodeAt(i), 16777619);
  return h >>> 0;
}

/** A seeded random walk of closed bars ending before `START`. */
function walk(key: string, step: number, n: number): Candle[] {
  let seed = hash(key) || 1;
  const rnd = () => ((seed = (Math.imul(seed, 1664525) + 1013904223) >>> 0) / 2 ** 32);
  const lastOpen = Math.floor(START / step) * step - step;
  let price = 50 + rnd() * 500;
  const out: Candle[] = [];
  for (let i = 0; i < n; i++) {
    const open = price;
    price = Math.max(0.01, price * (1 + (rnd() - 0.5) * 0.02));
    const close = price;
    const wick = open * rnd() * 0.006;
    out.push({
      time: lastOpen - (n - 1 - i) * step, open, close,
      high: Math.max(open, close) + wick, low: Math.max(0.001, Math.min(open, close) - wick), volume: 100 + rnd() * 900,
    });
  }
  return out;
}

const payloads = new Map<string, string>();
function payload(key: string, make: () => unknown): string {
  let p = payloads.get(key);
  if (p === undefined) payloads.set(key, (p = JSON.stringify(make())));
  return p;
}

function answer(req: RecordedRequest): Reply {
  const q = new URLSearchParams(req.query);
  if (req.path === '/api/v3/klines') {
    const iv = q.get('interval')!;
    return { body: payload(`b|${q.get('symbol')}|${iv}`, () => binanceKlines(walk(`${q.get('symbol')}|${iv}`, STEP[iv]!, 300), STEP[iv])) };
  }
  if (req.path === '/0/public/OHLC') {
    const iv = q.get('interval')!;
    const n = iv === '1440' ? 720 : 300;
    return { body: payload(`k|${q.get('pair')}|${iv}`, () => krakenOHLC(walk(`${q.get('pair')}|${iv}`, STEP[iv]!, n))) };
  }
  if (req.path === '/info') {
    const { req: r } = JSON.parse(req.body) as { req: { coin: string; interval: string } };
    return { body: payload(`h|${r.coin}|${r.interval}`, () => hyperliquidCandles(walk(`${r.coin}|${r.interval}`, STEP[r.interval]!, 300), r.coin, r.interval, STEP[r.interval])) };
  }
  if (req.path.startsWith('/v8/finance/chart/')) {
    const sym = decodeURIComponent(req.path.slice('/v8/finance/chart/'.length));
    const iv = q.get('interval')!;
    const n = iv === '60m' ? 1000 : 300;
    return { body: payload(`y|${sym}|${iv}`, () => yahooChart(walk(`${sym}|${iv}`, STEP[iv]!, n), { symbol: sym, granularity: iv, noSession: true })) };
  }
  return { status: 404, body: {} };
}
/** When each Yahoo request arrived, for the time its two slots stood idle. */
let yahooArrivals: number[] = [];
const server = await startServer((req) => {
  if (REFUSE) return { status: REFUSE, body: { code: -1003, msg: 'refused' } };
  if (req.path.startsWith('/v8/finance/chart/')) yahooArrivals.push(performance.now());
  return DELAY_MS ? { ...answer(req), delayMs: DELAY_MS } : answer(req);
});

/**
 * From `t0` to the last Yahoo answer: the time with no Yahoo request out, and with only one of
 * its two slots in use; and when that last answer came.
 */
function yahooSlotsIdle(t0: number): { none: number; one: number; end: number } {
  const edges = yahooArrivals.flatMap((t) => [[t, 1], [t + DELAY_MS, -1]] as const).sort((x, y) => x[0] - y[0] || x[1] - y[1]);
  let out = 0;
  let at = t0;
  const idle = { none: 0, one: 0, end: t0 };
  for (const [t, d] of edges) {
    if (out === 0) idle.none += t - at;
    else if (out === 1) idle.one += t - at;
    out += d;
    at = t;
  }
  idle.end = at;
  return idle;
}

const realStart = Date.now();
const setTime = { t: START };
setClock(REFUSE ? () => setTime.t : () => START + (Date.now() - realStart));

const fc = makeFakeChrome();
fc.install();
const ids = MARKETS.map((m) => m.id);
const config: ScanConfig = {
  markets: ids, tfs: [...TFS], fibOn: true, breakoutOn: true, breakoutMarkets: ids, engulfOn: true,
  engulfMarkets: ids, watchedFibs: [],
};
fc.local.put('config', config);
fc.local.put('settings', { fibMinTf: '1m', patternMinTf: '1m', boTrendFilter: true, patternNotify: true });

let alerts = 0;
const cb: AlertCallbacks = { notify: () => void alerts++, sound: () => undefined };
const endpoints = { BINANCE_BASE: server.origin, KRAKEN_BASE: server.origin, HL_BASE: server.origin, YAHOO_BASE: server.origin, FAPI: server.origin };
const readings = new Readings(new ServiceAccess({ clock: clockNow, endpoints }));

if (REFUSE) {
  const SERVICES: Array<[string, (r: RecordedRequest) => boolean]> = [
    ['Binance', (r) => r.path.startsWith('/api/')],
    ['Binance futures', (r) => r.path.startsWith('/fapi/') || r.path.startsWith('/futures/')],
    ['Kraken', (r) => r.path.startsWith('/0/public/')],
    ['Hyperliquid', (r) => r.path === '/info'],
    ['Yahoo Finance', (r) => r.path.startsWith('/v8/finance/chart/')],
  ];
  const t0 = performance.now();
  const ticks = await runAlarms(fc, setTime, 10 * MIN, readings);
  const secs = ((performance.now() - t0) / 1000).toFixed(1);
  console.log(`every request answered HTTP ${REFUSE}, the service's alarms over ten minutes of its clock: ` +
    `${ticks.length} sweeps (${secs} s of real time)`);
  for (const [name, of] of SERVICES) console.log(`  ${name}: ${server.requests.filter(of).length} requests`);
  console.log(`  all services: ${server.requests.length} requests`);
  await server.close();
  setClock(null);
  process.exit(0);
}

const gc = (globalThis as { gc?: () => void }).gc;
gc?.();
const heapBase = process.memoryUsage().heapUsed;
let heapPeak = heapBase;
const sampler = setInterval(() => { heapPeak = Math.max(heapPeak, process.memoryUsage().heapUsed); }, 20);

const cells = wantedCells(config, START, '1m', '1m').length;
const pairs = MARKETS.length * TFS.length;
console.log(`catalogue: ${MARKETS.length} markets × ${TFS.length} timeframes = ${pairs} pairs; ` +
  `${cells} cells wanted (the rest lie below their market's lowest timeframe)`);
const mb = (b: number) => (b / 2 ** 20).toFixed(1);
const isYahoo = (r: RecordedRequest) => r.path.startsWith('/v8/finance/chart/');
for (let i = 1; i <= SWEEPS; i++) {
  const before = server.requests.length;
  yahooArrivals = [];
  const t0 = performance.now();
  await doScan(true, cb, readings);
  const ms = performance.now() - t0;
  const sent = server.requests.slice(before);
  const repeats = sent.length - new Set(sent.map((r) => `${r.method} ${r.url}|${r.body}`)).size;
  heapPeak = Math.max(heapPeak, process.memoryUsage().heapUsed);
  const st = fc.session.peek('scanStatus') as { cellsScanned: number; lastErrors: string[] };
  // The peak counts garbage not yet collected; what survives a collection shows a leak.
  gc?.();
  const retained = gc ? `, ${mb(process.memoryUsage().heapUsed)} MiB retained` : '';
  console.log(`sweep ${i}: ${st.cellsScanned} cells in ${(ms / 1000).toFixed(2)} s = ` +
    `${(st.cellsScanned / (ms / 1000)).toFixed(0)} cells/s, ${sent.length} requests of which ${repeats} ` +
    `repeated one of the same sweep, ` +
    `${st.lastErrors.length ? `errors e.g. ${st.lastErrors[0]}` : 'no errors'}${retained}`);
  if (DELAY_MS && i === 1) {
    const yahoo = sent.filter(isYahoo).length;
    const limit = slotLimitMs(yahoo, DELAY_MS) / 1000;
    console.log(`  answers held ${DELAY_MS} ms: first sweep ${(ms / 1000).toFixed(2)} s; Yahoo's two slots allow no ` +
      `less than ${yahoo} Yahoo requests × ${DELAY_MS} ms ÷ 2 = ${limit.toFixed(2)} s; ratio ` +
      `${(ms / 1000 / limit).toFixed(3)}`);
    const idle = yahooSlotsIdle(t0);
    console.log(`  Yahoo's slots until its last answer at ${((idle.end - t0) / 1000).toFixed(2)} s: both idle ` +
      `${(idle.none / 1000).toFixed(2)} s, one idle ${(idle.one / 1000).toFixed(2)} s`);
  }
}
clearInterval(sampler);
console.log(`heap: ${mb(heapBase)} MiB at start, peak ${mb(heapPeak)} MiB${gc ? '' : ' (run with --expose-gc for a clean base)'}; ` +
  `${alerts} notifications, ${fc.local.peek('alertHistory')?.length ?? 0} ledger rows`);
let served = 0;
for (const p of payloads.values()) served += p.length;
console.log(`of which the fixture server's stored payloads: ${payloads.size} answers, about ${mb(served)} MiB of text`);
await server.close();
setClock(null);

await shortBarsBench();
