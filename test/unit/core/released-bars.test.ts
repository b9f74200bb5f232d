// Bars that a feed hands out on its own schedule, run by the service's own scheduler on a set
// clock: each is judged fresh at the first scan that can see it, and a slow venue holds up no
// other venue's short bars.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { NEXT_ALARM, tick } from '../../../src/background';
import { setClock, clockNow } from '../../../src/core/clock';
import type { LiveSetup, ScanConfig } from '../../../src/core/records';
import { scanRunning } from '../../../src/core/scanner';
import { Readings } from '../../../src/core/steps';
import { MARKETS, tfAllowed } from '../../../src/data/registry';
import type { Candle } from '../../../src/engine/types';
import { yahooChart, zoneMidnight, zoneOffset } from '../../fixtures/payloads';
import type { RecordedRequest } from '../../support/http-server';
import { until } from '../../support/until';
import { D1, H1, bars, fibSetup, startKit, type Kit } from './sweep-kit';

const eng = vi.hoisted(() => ({ fib: vi.fn() }));
vi.mock('../../../src/engine/humanfib', async (orig) => ({ ...(await orig<object>()), scanHumanFib: eng.fib }));

const MIN = 60_000;
let k: Kit;
let readings: Readings;

beforeEach(async () => {
  k = await startKit();
  eng.fib.mockReset().mockReturnValue(null);
  readings = k.readings;
});
afterEach(async () => {
  await until(() => expect(scanRunning()).toBe(false), 20_000);
  await k.close();
});

const cfg = (markets: string[], tfs: ScanConfig['tfs']): ScanConfig => ({
  markets, tfs, fibOn: true, breakoutOn: false, breakoutMarkets: [], engulfOn: false, engulfMarkets: [], watchedFibs: [],
});

/** Hourly bars of a session from `open` to `close` (UTC ms of day) on each of the days around `day`. */
function sessionBars(day: number, open: number, close: number): Candle[] {
  const out: Candle[] = [];
  for (let d = day - 5 * D1; d <= day + D1; d += D1) {
    for (let t = d + open; t < d + close; t += H1) out.push({ time: t, open: 100, high: 100.5, low: 99.5, close: 100, volume: 1 });
  }
  return out;
}

const hm = (h: number, m = 0) => h * H1 + m * MIN;

describe('4-hour bars built from the session', () => {
  // market, Yahoo symbol, a Wednesday, session open and close (UTC), offset from UTC (s), the bar
  // opens (from that Wednesday 00:00, in hours) whose setups are notified between its 00:00 and
  // Thursday 01:00.
  it.each<[string, string, string, number, number, number, number[]]>([
    ['a US stock in summer', 'JPM', '2026-07-08', hm(13, 30), hm(20), -14400, [-6.5, 13.5, 17.5]],
    ['a US stock in winter', 'JPM', '2026-01-07', hm(14, 30), hm(21), -18000, [-5.5, 14.5, 18.5]],
    // Tuesday's last bar is first seen from an earlier scan's grid: stale at Wednesday's first scan.
    ['a European index', 'GER40', '2026-07-08', hm(7), hm(15, 30), 7200, [7, 11, 15]],
    ['an Asian index', 'JPN225', '2026-07-08', hm(0), hm(6), 32400, [0, 4]],
  ])('%s: every bar handed out is notified once, at its first scan; found-at stays while no bar comes', async (
    _n, id, date, open, close, gmtoffset, notifiedAt,
  ) => {
    const day = Date.parse(`${date}T00:00:00Z`);
    const sym = MARKETS.find((m) => m.id === id)!.venueSymbol;
    const hourly = sessionBars(day, open, close);
    k.paths.set(`/v8/finance/chart/${encodeURIComponent(sym)}`, () => ({
      body: yahooChart(hourly.filter((b) => b.time <= k.clock.t), {
        symbol: sym, gmtoffset, regularStart: (day + open) / 1000, regularEnd: (day + close) / 1000,
      }),
    }));
    k.fc.local.put('config', cfg([id], ['4h']));
    k.fc.local.put('settings', { fibDirection: 'any', soundMode: 'ding' });
    // A new setup on every newest bar.
    eng.fib.mockImplementation((candles: Candle[]) => fibSetup({ barTime: candles.at(-1)!.time }));
    // The service's own callbacks notify through the runtime.
    const notes = () => k.fc.notes.length;

    const seenAt: number[] = [];
    let card: LiveSetup | undefined;
    k.clock.t = day + 5000;
    const end = day + D1 + H1;
    for (;;) {
      const before = notes();
      await tick(false, readings);
      const now = k.clock.t;
      const next: LiveSetup | undefined = (k.fc.session.peek('liveSetups') ?? [])[0];
      if (notes() > before) {
        expect(notes() - before).toBe(1);
        expect(next).toMatchObject({ fresh: true, foundAt: now });
        seenAt.push(next!.barTime);
      } else if (card && next && next.barTime === card.barTime) {
        // No bar since: the card is as it was found.
        expect(next.foundAt).toBe(card.foundAt);
      }
      card = next;
      const when = k.fc.alarms.get(NEXT_ALARM)?.info.when;
      if (when === undefined || when > end) break;
      k.clock.t = when;
    }
    expect(seenAt.map((t) => (t - day) / H1)).toEqual(notifiedAt);
  });
});

const monthOf = (t: number, back = 0) => {
  const d = new Date(t);
  return new Date(Date.UTC(d.getUTCFullYear(), d.getUTCMonth() - back, 1)).toISOString().slice(0, 7);
};

describe('monthly bars closed on their exchange\'s calendar', () => {
  // market, its exchange's zone as the payload names it, the UTC month whose first scan is
  // watched, and when that scan comes: the exchange's month end plus the market's scan lag, or
  // the UTC month's open plus the lag where the exchange's month ended before it.
  it.each<[string, string, string, string, string]>([
    ['SPX500 in winter', 'SPX500', 'America/New_York', '2026-01', '2026-01-01T05:00:02Z'],
    ['SPX500 in summer', 'SPX500', 'America/New_York', '2025-07', '2025-07-01T04:00:02Z'],
    ['WTI, 15 minutes late', 'WTI', 'America/New_York', '2026-01', '2026-01-01T05:15:02Z'],
    ['GER40, east of UTC', 'GER40', 'Europe/Berlin', '2026-01', '2026-01-01T00:35:02Z'],
    ['JPN225, east of UTC', 'JPN225', 'Asia/Tokyo', '2026-01', '2026-01-01T00:35:02Z'],
  ])('%s: the month is first asked for at its first scan, and notified there once, fresh', async (
    _n, id, zone, month, firstScan,
  ) => {
    const grid = Date.parse(`${month}-01T00:00:00Z`);
    const sym = MARKETS.find((m) => m.id === id)!.venueSymbol;
    // One row a month, stamped at the exchange's midnight on the 1st, from the month it begins.
    const starts = Array.from({ length: 6 }, (_, i) => zoneMidnight(`${monthOf(grid, 4 - i)}-01`, zone));
    const asked: number[] = [];
    k.paths.set(`/v8/finance/chart/${encodeURIComponent(sym)}`, (req: RecordedRequest) => {
      if (req.query.includes('interval=1mo')) asked.push(k.clock.t);
      const rows = starts.filter((t) => t <= k.clock.t)
        .map((t, i) => ({ time: t, open: 100 + i, high: 104 + i, low: 98 + i, close: 102 + i, volume: 1000 }));
      const gmtoffset = zoneOffset(zone, k.clock.t);
      return { body: yahooChart(rows, { symbol: sym, gmtoffset, timeZone: zone, granularity: '1mo', range: '10y' }) };
    });
    k.fc.local.put('config', cfg([id], ['1M']));
    k.fc.local.put('settings', { fibDirection: 'any', soundMode: 'ding' });
    // The month before was scanned in its time.
    k.fc.session.put('lastBarByCell', { [`${id}|1M`]: Date.parse(`${monthOf(grid, 1)}-01T00:00:00Z`) });
    eng.fib.mockImplementation((candles: Candle[]) => fibSetup({ barTime: candles.at(-1)!.time }));

    const notified: { at: number; card: LiveSetup }[] = [];
    k.clock.t = grid - 12 * H1;
    for (;;) {
      const before = k.fc.notes.length;
      await tick(false, readings);
      if (k.fc.notes.length > before) notified.push({ at: k.clock.t, card: k.fc.session.peek('liveSetups')[0] });
      const when = k.fc.alarms.get(NEXT_ALARM)?.info.when;
      if (when === undefined || when > grid + 12 * H1) break;
      k.clock.t = when;
    }
    expect(asked.map((t) => new Date(t).toISOString())).toEqual([new Date(firstScan).toISOString()]);
    // The month that ended, not one before it.
    const ended = starts[3]!;
    expect(notified.map((n) => [n.at, n.card.barTime, n.card.fresh])).toEqual([[Date.parse(firstScan), ended, true]]);
    expect(k.fc.notes).toHaveLength(1);
  });
});

describe('a slow venue beside a fast one', () => {
  it('with 318 Yahoo cells answered in 1 s each, every BTC 1m bar that closed in six minutes is judged', async () => {
    const SPEED = 10;
    const start = Date.UTC(2026, 0, 7, 0, 40);
    const yahoo = MARKETS.filter((m) => m.venue === 'yahoo' && tfAllowed(m, '1h'));
    expect(yahoo.length * 2).toBe(318);
    k.fc.local.put('config', cfg(['BTC', ...yahoo.map((m) => m.id)], ['1m', '1h', '1d']));
    k.fc.local.put('settings', { fibDirection: 'any', fibMinTf: '1m', soundMode: 'none' });
    k.series.set('BTCUSDT|1m', bars(start - MIN, MIN, 100));
    const hourly = yahooChart(bars(start - H1, H1, 100), { noSession: true });
    const daily = yahooChart(bars(start - D1, D1, 100), { noSession: true });
    for (const m of yahoo) {
      k.paths.set(`/v8/finance/chart/${encodeURIComponent(m.venueSymbol)}`, (req: RecordedRequest) => ({
        body: req.query.includes('interval=1d') ? daily : hourly, delayMs: 1000 / SPEED,
      }));
    }
    const real0 = Date.now();
    setClock(() => start + (Date.now() - real0) * SPEED);
    const ticks: Promise<void>[] = [];
    const alarms = setInterval(() => {
      const when = k.fc.alarms.get(NEXT_ALARM)?.info.when;
      if (when !== undefined && when <= clockNow()) {
        k.fc.alarms.delete(NEXT_ALARM);
        ticks.push(tick(false, readings).catch(() => undefined));
      }
    }, 5);
    ticks.push(tick(false, readings).catch(() => undefined));
    const closes = Array.from({ length: 6 }, (_, i) => start + (i + 1) * MIN);
    try {
      await until(() => expect(clockNow()).toBeGreaterThan(closes.at(-1)! + 30_000), 60_000);
    } finally {
      clearInterval(alarms);
    }
    const judged = new Set(k.fc.session.writes.map((w) => (w.lastBarByCell as Record<string, number> | undefined)?.['BTC|1m']));
    expect(closes.filter((b) => !judged.has(b)).map((b) => new Date(b).toISOString())).toEqual([]);
    // The Yahoo cells were still at work past the first minute: the bars were judged beside them.
    const yahooAsked = k.server.requests.filter((r) => r.path.startsWith('/v8/')).length;
    expect(yahooAsked).toBe(318);
    await Promise.all(ticks);
  }, 90_000);
});
