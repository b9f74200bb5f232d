// Yahoo Finance chart feed. Yahoo has no 4-hour interval, so 4-hour bars are built from closed
// hourly bars anchored at the session open. Daily, weekly and monthly bars are the exchange's own
// periods, judged on its clock: Yahoo stamps them at local times and may send a period still
// running as two rows.
import type { ServiceAccess } from './access';
import type { Endpoints } from './endpoints';
import {
  MAX_CANDLES, cleanBars, direct, fetchFeed, finalize, mergeBuckets, num, type Candle, type Feed, type FeedRequest,
  type Gate, type Route,
} from './series';
import { barClosed, type TF } from './timeframes';

export const YAHOO_SPEC: Readonly<Record<TF, { interval: string; range: string }>> = {
  '1m': { interval: '1m', range: '1d' },
  '5m': { interval: '5m', range: '5d' },
  '15m': { interval: '15m', range: '5d' },
  '1h': { interval: '60m', range: '60d' },
  '4h': { interval: '60m', range: '60d' },
  '1d': { interval: '1d', range: '1y' },
  '1w': { interval: '1wk', range: '5y' },
  '1M': { interval: '1mo', range: '10y' },
};

export interface YahooMeta {
  regularStart?: number;
  regularEnd?: number;
  gmtoffset?: number;
  /** The exchange's time zone, as the payload names it ("Europe/Berlin"). */
  timeZone?: string;
}

/** Session open of the catalogue's futures, minutes after midnight US Eastern clock time. */
export const FUTURES_SESSION_OPEN_LOCAL_MIN: Readonly<Record<string, number>> = Object.freeze(Object.assign(
  Object.create(null) as Record<string, number>,
  {
    'GC=F': 1080, 'SI=F': 1080, 'HG=F': 1080, 'PL=F': 1080, 'PA=F': 1080, 'CL=F': 1080, 'NG=F': 1080,
    'ZN=F': 1080, 'ZB=F': 1080, 'NQ=F': 1080, 'ES=F': 1080, 'YM=F': 1080, 'RTY=F': 1080,
    'BZ=F': 1200, 'ZC=F': 1200, 'ZW=F': 1200, 'ZS=F': 1200,
    'LE=F': 570, 'HE=F': 570,
    'KC=F': 255, 'SB=F': 210, 'CC=F': 285, 'CT=F': 1260, 'OJ=F': 480,
  },
));

/** Rows read from one payload (MAX_CANDLES × 5). */
const MAX_ROWS = MAX_CANDLES * 5;
const HOUR = 3_600_000;
const FOUR_HOURS = 4 * HOUR;
/** A 4-hour bar is handed out an hour after it ends, once its last hourly bar is surely final. */
export const FOUR_HOUR_READY_MS = 5 * HOUR;

export function aggregateIntraday(bars: readonly Candle[], bucketMs: number, anchorMs = 0): Candle[] {
  const anchor = ((anchorMs % bucketMs) + bucketMs) % bucketMs;
  return mergeBuckets(cleanBars(bars), (t) => Math.floor((t - anchor) / bucketMs) * bucketMs + anchor);
}

const DAY = 86_400_000;
const FIVE_DAYS = 5 * DAY;
const QUARTER_HOUR = 900_000;

const zoneFormats = new Map<string, Intl.DateTimeFormat | null>();

function zoneFormat(zone: string): Intl.DateTimeFormat | null {
  let f = zoneFormats.get(zone);
  if (f === undefined) {
    try {
      f = new Intl.DateTimeFormat('en-US', {
        timeZone: zone, hourCycle: 'h23', year: 'numeric', month: 'numeric', day: 'numeric',
        hour: 'numeric', minute: 'numeric', second: 'numeric',
      });
    } catch {
      f = null; // a zone this engine does not know: the payload's offset serves
    }
    zoneFormats.set(zone, f);
  }
  return f;
}

/** The exchange's wall clock at `t`, written as if it were UTC: its time zone's, else `gmtoffset`'s. */
export function exchangeClock(meta: YahooMeta): (t: number) => number {
  const f = meta.timeZone ? zoneFormat(meta.timeZone) : null;
  if (f) {
    // Zones change their offset only on a quarter hour: one reading serves the whole quarter.
    const offsets = new Map<number, number>();
    return (t) => {
      const q = Math.floor(t / QUARTER_HOUR) * QUARTER_HOUR;
      let off = offsets.get(q);
      if (off === undefined) {
        const p: Record<string, number> = {};
        for (const { type, value } of f.formatToParts(q)) p[type] = Number(value);
        off = Date.UTC(p.year!, p.month! - 1, p.day!, p.hour!, p.minute!, p.second!) - q;
        offsets.set(q, off);
      }
      return t + off;
    };
  }
  const off = (meta.gmtoffset ?? 0) * 1000;
  return (t) => t + off;
}

/** The UTC moment at which the exchange's clock reads `wall`. */
function fromExchangeClock(wall: number, clock: (t: number) => number): number {
  let t = wall - (clock(wall) - wall);
  t = wall - (clock(t) - t); // once more, for a zone whose offset changes between the two
  return t;
}

/** Start, on the exchange's clock, of the day, week (from Monday) or month that `wall` falls in. */
function periodStart(tf: '1d' | '1w' | '1M', wall: number): number {
  const day = Math.floor(wall / DAY) * DAY;
  if (tf === '1d') return day;
  if (tf === '1w') return day - ((new Date(day).getUTCDay() + 6) % 7) * DAY;
  const d = new Date(day);
  return Date.UTC(d.getUTCFullYear(), d.getUTCMonth(), 1);
}

/**
 * One bar per exchange day, week or month: rows of one period (the period's own and a live row
 * stamped at the last trade) merge into the first. The live row's volume is the day's so far,
 * so a day takes its last row's; a week or month adds the live day to the rest.
 */
export function mergePeriods(sorted: readonly Candle[], tf: '1d' | '1w' | '1M', meta: YahooMeta): Candle[] {
  const clock = exchangeClock(meta);
  const out: Candle[] = [];
  let lastKey = NaN;
  for (const b of sorted) {
    const key = periodStart(tf, clock(b.time));
    const last = out[out.length - 1];
    if (last && key === lastKey) {
      last.high = Math.max(last.high, b.high);
      last.low = Math.min(last.low, b.low);
      last.close = b.close;
      last.volume = tf === '1d' ? b.volume : last.volume + b.volume;
    } else {
      out.push({ ...b });
      lastKey = key;
    }
  }
  return out;
}

export function yahooBarClosed(tf: TF, barTime: number, now: number, meta: YahooMeta): boolean {
  if (tf === '1d') {
    const { regularStart: s, regularEnd: e } = meta;
    const session = s !== undefined && e !== undefined && e > s ? (e - s) * 1000 : 86_400_000;
    return now >= barTime + session + 120_000;
  }
  if (tf !== '1w' && tf !== '1M') return barClosed(tf, barTime, now);
  const clock = exchangeClock(meta);
  if (tf === '1M') return now >= monthEndAt(barTime, clock);
  const start = periodStart(tf, clock(barTime));
  // A week's bar stands at its Monday, so five days on ends its trading; a bar stamped later in
  // its week (a live row alone) still closes when the week does on the exchange's clock.
  return now >= Math.min(barTime + FIVE_DAYS, fromExchangeClock(start + 7 * DAY, clock));
}

/**
 * When the month that `t` falls in ends on the exchange's clock. The feed closes its monthly bars
 * by it, and the scanner releases them and falls due by it, so none of them can judge a month
 * over before the others do.
 */
export function monthEndAt(t: number, clock: (t: number) => number): number {
  const d = new Date(periodStart('1M', clock(t)));
  return fromExchangeClock(Date.UTC(d.getUTCFullYear(), d.getUTCMonth() + 1, 1), clock);
}

const numOrAbsent = (x: unknown): number | undefined =>
  typeof x === 'number' && Number.isFinite(x) ? x : undefined;

const obj = (x: unknown): Record<string, unknown> | undefined =>
  x && typeof x === 'object' ? (x as Record<string, unknown>) : undefined;

function readMeta(m: unknown): YahooMeta {
  const meta = obj(m);
  const regular = obj(obj(meta?.currentTradingPeriod)?.regular);
  const out: YahooMeta = {};
  const s = numOrAbsent(regular?.start);
  const e = numOrAbsent(regular?.end);
  const g = numOrAbsent(meta?.gmtoffset);
  const z = meta?.exchangeTimezoneName;
  if (s !== undefined) out.regularStart = s;
  if (e !== undefined) out.regularEnd = e;
  if (g !== undefined) out.gmtoffset = g;
  if (typeof z === 'string' && z) out.timeZone = z;
  return out;
}

function fourHourAnchor(symbol: string, meta: YahooMeta): number {
  const openMin = FUTURES_SESSION_OPEN_LOCAL_MIN[symbol];
  if (openMin !== undefined && meta.gmtoffset !== undefined) return (openMin * 60 - meta.gmtoffset) * 1000;
  if (meta.regularStart !== undefined) return meta.regularStart * 1000;
  return 0;
}

export function yahooRequest(endpoints: Endpoints, symbol: string, tf: TF): FeedRequest {
  const spec = YAHOO_SPEC[tf];
  return {
    url: `${endpoints.YAHOO_BASE}/v8/finance/chart/${encodeURIComponent(symbol)}` +
      `?interval=${spec.interval}&range=${spec.range}`,
  };
}

/**
 * The chart service's answers carry no cross-origin headers, so the page fetches them for the
 * worker. Judged by the parsed host, since the name may stand anywhere in another service's query.
 */
export function needsHostFetch(url: string, endpoints: Endpoints): boolean {
  try {
    return new URL(url).host === new URL(endpoints.YAHOO_BASE).host;
  } catch {
    return false;
  }
}

function readChart(body: unknown, symbol: string, tf: TF, now: number): Candle[] {
  const results = obj(obj(body)?.chart)?.result;
  const res = Array.isArray(results) ? obj(results[0]) : undefined;
  if (!res) throw new Error('Yahoo: no result');
  const ts = res.timestamp;
  const quotes = obj(res.indicators)?.quote;
  const q = Array.isArray(quotes) ? obj(quotes[0]) : undefined;
  if (!Array.isArray(ts) || !q) throw new Error('Yahoo: unexpected payload');
  const col = (k: string): unknown[] => (Array.isArray(q[k]) ? (q[k] as unknown[]) : []);
  const [open, high, low, close, volume] = ['open', 'high', 'low', 'close', 'volume'].map(col) as
    [unknown[], unknown[], unknown[], unknown[], unknown[]];
  const meta = readMeta(res.meta);

  // The newest rows: a cut that dropped the latest bars would leave the series stale.
  const bars: Candle[] = [];
  for (let i = Math.max(0, ts.length - MAX_ROWS); i < ts.length; i++) {
    const v = num(volume[i]);
    bars.push({
      time: num(ts[i]) * 1000,
      open: num(open[i]),
      high: num(high[i]),
      low: num(low[i]),
      close: num(close[i]),
      volume: Number.isFinite(v) ? v : 0,
    });
  }

  switch (tf) {
    case '1m': case '5m': case '15m': case '1h':
      return finalize(bars, tf, now);
    case '4h': {
      const hourly = bars.filter((b) => now >= b.time + HOUR);
      const buckets = aggregateIntraday(hourly, FOUR_HOURS, fourHourAnchor(symbol, meta));
      while (buckets.length && now < buckets[buckets.length - 1]!.time + FOUR_HOUR_READY_MS) buckets.pop();
      return finalize(buckets, tf, now);
    }
    default: {
      const out = mergePeriods(cleanBars(bars), tf, meta);
      while (out.length && !yahooBarClosed(tf, out[out.length - 1]!.time, now, meta)) out.pop();
      return out.slice(-MAX_CANDLES);
    }
  }
}

export const yahooFeed: Feed = { service: 'Yahoo Finance', request: yahooRequest, read: readChart };

/** `gate` is held while the request is out: `fetchCandles` passes the request slots. */
export function fetchYahoo(
  access: ServiceAccess, symbol: string, tf: TF, now: number = Date.now(), route: Route = direct, gate?: Gate,
): Promise<Candle[]> {
  return fetchFeed(access, yahooFeed, symbol, tf, now, route, gate);
}
