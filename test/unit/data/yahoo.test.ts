import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { ServiceAccess } from '../../../src/data/access';
import { MARKETS, MARKET_BY_ID, type Market } from '../../../src/data/registry';
import { barReleasedAt, cellDueAt, firstScanBar } from '../../../src/data/release';
import { fetchCandles } from '../../../src/data/venues';
import { createHash } from 'node:crypto';
import { fetchYahoo, yahooFeed } from '../../../src/data/yahoo';
import type { Candle } from '../../../src/engine/types';
import { startServer, type Reply, type TestServer } from '../../support/http-server';
import { makeCandles, yahooChart, yahooNotFound, zoneMidnight, type YahooRow } from '../../fixtures/payloads';
import { spxMoments, spxPayload } from '../../fixtures/spx500';

const U = (s: string) => Date.parse(`${s}Z`);
const H = 3_600_000;
const D = 86_400_000;
const row = (id: string): Market => MARKET_BY_ID[id]!;
const hhmm = (c: Candle[]) => c.map((b) => new Date(b.time).toISOString().slice(11, 16));
const flush = () => new Promise((r) => setImmediate(r));

let srv: TestServer;
let access: ServiceAccess;
beforeAll(async () => { srv = await startServer(); });
// Each test is a fresh run: no service is being waited for, no slot taken.
beforeEach(() => { access = new ServiceAccess({ endpoints: { YAHOO_BASE: srv.origin } }); });
afterAll(async () => { await srv.close(); });
afterEach(() => { srv.requests.length = 0; vi.useRealTimers(); vi.unstubAllGlobals(); });
const answer = (r: Reply) => srv.setHandler(() => r);

describe('request', () => {
  it.each([
    ['SPX500', '1h', '/v8/finance/chart/%5EGSPC', 'interval=60m&range=60d'],
    ['US100F', '4h', '/v8/finance/chart/NQ%3DF', 'interval=60m&range=60d'],
    ['BRKB', '1d', '/v8/finance/chart/BRK-B', 'interval=1d&range=1y'],
    ['DXY', '1w', '/v8/finance/chart/DX-Y.NYB', 'interval=1wk&range=5y'],
    ['USDMXN', '1M', '/v8/finance/chart/MXN%3DX', 'interval=1mo&range=10y'],
    ['SPY', '1m', '/v8/finance/chart/SPY', 'interval=1m&range=1d'],
    ['SPY', '5m', '/v8/finance/chart/SPY', 'interval=5m&range=5d'],
    ['SPY', '15m', '/v8/finance/chart/SPY', 'interval=15m&range=5d'],
  ] as const)('%s %s asks %s?%s', async (id, tf, path, query) => {
    answer({ body: yahooChart([]) });
    expect(await fetchCandles(access, row(id), tf)).toEqual([]);
    expect(srv.requests[0]).toMatchObject({ method: 'GET', path, query });
  });
});

describe('reading the payload', () => {
  const t0 = U('2024-05-10T13:30:00');

  it('drops null prices, keeps null volume as 0, and ignores timestamps past the quote arrays', async () => {
    const rows: YahooRow[] = [
      { time: t0, open: 10, high: 11, low: 9, close: 10.5, volume: null },
      { time: t0 + H, open: 10, high: 11, low: 9, close: null, volume: 5 },
      { time: t0 + 2 * H, open: 10, high: 12, low: 9, close: 11, volume: 7 },
    ];
    const body = yahooChart(rows);
    (body.chart.result[0]!.timestamp as number[]).push((t0 + 3 * H) / 1000, (t0 + 4 * H) / 1000);
    answer({ body });
    const out = await fetchCandles(access, row('SPX500'), '1h', t0 + 10 * H);
    expect(out).toEqual([
      { time: t0, open: 10, high: 11, low: 9, close: 10.5, volume: 0 },
      { time: t0 + 2 * H, open: 10, high: 12, low: 9, close: 11, volume: 7 },
    ]);
  });

  it('keeps the newest rows of a payload longer than 1500', async () => {
    const bars = makeCandles(U('2024-01-01T00:00:00'), 5 * 60_000, 1600);
    answer({ body: yahooChart(bars) });
    const out = await fetchCandles(access, row('SPY'), '5m', bars[1599]!.time + 5 * 60_000);
    expect(out).toHaveLength(300);
    expect(out.at(-1)).toEqual(bars[1599]);
  });

  it('reads only the last 1500 rows', async () => {
    const bars = makeCandles(U('2024-01-01T00:00:00'), D, 1501);
    answer({ body: yahooChart(bars) });
    const out = await fetchCandles(access, row('SPY'), '1d', U('2030-01-01T00:00:00'));
    expect(out[0]).toEqual(bars[1201]);
    expect(out.at(-1)).toEqual(bars[1500]);
  });

  it.each<[string, unknown, string | RegExp]>([
    ['no result', { chart: { result: [], error: null } }, 'Yahoo: no result'],
    ['a null result', { chart: { result: null, error: { code: 'x' } } }, 'Yahoo: no result'],
    ['no chart', {}, 'Yahoo: no result'],
    ['no timestamp', { chart: { result: [{ meta: {}, indicators: { quote: [{}] } }] } }, 'Yahoo: unexpected payload'],
    ['no quote', { chart: { result: [{ meta: {}, timestamp: [], indicators: { quote: [] } }] } }, 'Yahoo: unexpected payload'],
    ['not JSON', '<!doctype html>', 'Yahoo Finance sent an answer that is not JSON'],
  ])('fails on %s', async (_, body, msg) => {
    answer({ body: typeof body === 'string' ? body : JSON.stringify(body) });
    await expect(fetchCandles(access, row('SPY'), '1h')).rejects.toThrow(msg);
  });

  it.each([404, 500])('fails on HTTP %i with the host', async (status) => {
    answer({ status, body: yahooNotFound });
    await expect(fetchCandles(access, row('SPY'), '1d')).rejects.toThrow(`HTTP ${status} from ${new URL(srv.origin).host}`);
  });
});

describe('4-hour bars', () => {
  const day = '2024-05-10';
  const hourly = (from: string, n: number) => makeCandles(U(`${day}T${from}`), H, n);

  it.each([
    [-14400, ['02:00', '06:00', '10:00', '14:00', '18:00', '22:00']],
    [-18000, ['03:00', '07:00', '11:00', '15:00', '19:00', '23:00']],
  ])('futures open their bars at the session open (gmtoffset %i)', async (gmtoffset, opens) => {
    answer({ body: yahooChart(makeCandles(U(`${day}T00:00:00`), H, 24 + 6), { symbol: 'NQ=F', gmtoffset }) });
    const out = await fetchCandles(access, row('US100F'), '4h', U('2024-05-12T00:00:00'));
    expect(new Set(hhmm(out))).toEqual(new Set(opens));
  });

  it('other symbols anchor at the regular session start; a short session ends in a 3-hour bar', async () => {
    const regularStart = U(`${day}T13:30:00`) / 1000;
    answer({ body: yahooChart(hourly('13:30:00', 7), { regularStart, regularEnd: U(`${day}T20:00:00`) / 1000 }) });
    const out = await fetchCandles(access, row('SPY'), '4h', U('2024-05-11T12:00:00'));
    expect(hhmm(out)).toEqual(['13:30', '17:30']);
    expect(out[1]!.volume).toBe(14 + 15 + 16);
  });

  it('a futures symbol without gmtoffset falls back to the session start, then to 00:00', async () => {
    const rs = U(`${day}T13:30:00`) / 1000;
    answer({ body: yahooChart(hourly('13:30:00', 4), { symbol: 'NQ=F', gmtoffset: undefined, regularStart: rs }) });
    expect(hhmm(await fetchCandles(access, row('US100F'), '4h', U('2024-05-11T00:00:00')))).toEqual(['13:30']);
    const bare = yahooChart(hourly('13:00:00', 4), { gmtoffset: undefined, noSession: true });
    answer({ body: bare });
    expect(hhmm(await fetchCandles(access, row('SPY'), '4h', U('2024-05-11T00:00:00')))).toEqual(['12:00', '16:00']);
  });

  it('hands out the 14:00 bar from 19:00, built only from closed hours', async () => {
    answer({ body: yahooChart(hourly('14:00:00', 5), { symbol: 'NQ=F', gmtoffset: -14400 }) });
    expect(hhmm(await fetchCandles(access, row('US100F'), '4h', U(`${day}T19:00:00`) - 1))).toEqual([]);
    const out = await fetchCandles(access, row('US100F'), '4h', U(`${day}T19:00:00`));
    expect(out).toEqual([{ time: U(`${day}T14:00:00`), open: 100, high: 104.5, low: 99, close: 103.5, volume: 46 }]);
  });
});

describe('daily and longer bars', () => {
  const session = { regularStart: U('2024-05-10T13:30:00') / 1000, regularEnd: U('2024-05-10T20:00:00') / 1000 };

  it('a daily bar closes two minutes after its session ends', async () => {
    const bars = makeCandles(U('2024-05-08T13:30:00'), D, 3);
    answer({ body: yahooChart(bars, session) });
    expect((await fetchCandles(access, row('SPY'), '1d', U('2024-05-10T20:02:00') - 1)).map((b) => b.time)).toEqual([bars[0]!.time, bars[1]!.time]);
    expect(await fetchCandles(access, row('SPY'), '1d', U('2024-05-10T20:02:00'))).toEqual(bars);
  });

  it('without a session a daily bar closes a day and two minutes after its time', async () => {
    const bars = makeCandles(U('2024-05-10T13:30:00'), D, 1);
    answer({ body: yahooChart(bars, { noSession: true }) });
    expect(await fetchCandles(access, row('SPY'), '1d', U('2024-05-11T13:31:59'))).toEqual([]);
    expect(await fetchCandles(access, row('SPY'), '1d', U('2024-05-11T13:32:00'))).toEqual(bars);
  });

  it('weeks close five days after their time, months at the next month on the exchange clock', async () => {
    const weeks = makeCandles(U('2024-04-29T04:00:00'), 7 * D, 2);
    answer({ body: yahooChart(weeks) });
    expect(await fetchCandles(access, row('SPY'), '1w', U('2024-05-11T04:00:00'))).toEqual(weeks);
    expect(await fetchCandles(access, row('SPY'), '1w', U('2024-05-11T03:59:00'))).toEqual(weeks.slice(0, 1));
    const months = [U('2024-03-01T05:00:00'), U('2024-04-01T04:00:00')].map((t) => makeCandles(t, 0, 1)[0]!);
    answer({ body: yahooChart(months) });
    // New York's May begins at 04:00 UTC.
    expect(await fetchCandles(access, row('SPY'), '1M', U('2024-05-01T03:59:59'))).toEqual(months.slice(0, 1));
    expect(await fetchCandles(access, row('SPY'), '1M', U('2024-05-01T04:00:00'))).toEqual(months);
  });
});

describe('one bar per exchange period', () => {
  const bar = (t: number, o: number, h: number, l: number, c: number, v: number): Candle =>
    ({ time: t, open: o, high: h, low: l, close: c, volume: v });

  it('a live row beside its day\'s row makes one daily bar, its volume the day\'s so far', async () => {
    const days = ['10', '11', '12'].map((d, i) => bar(U(`2026-03-${d}T13:30:00`), 100 + i, 103 + i, 99 + i, 101 + i, 1000));
    const live = bar(U('2026-03-12T20:00:00'), 102.5, 106, 98, 105, 1500);
    answer({ body: yahooChart([...days, live]) });
    expect(await fetchCandles(access, row('SPX500'), '1d', U('2026-03-13T03:00:00'))).toEqual([
      days[0], days[1], bar(days[2]!.time, 102, 106, 98, 105, 1500),
    ]);
  });

  it.each<[string, '1w' | '1M', Candle, Candle, number]>([
    ['a week', '1w', bar(U('2026-03-09T04:00:00'), 100, 104, 98, 103, 5000),
      bar(U('2026-03-12T20:00:00'), 103, 107, 97, 106, 800), U('2026-03-14T04:00:00')],
    ['a month', '1M', bar(U('2026-03-01T05:00:00'), 100, 104, 98, 103, 50_000),
      bar(U('2026-03-31T20:00:00'), 103, 107, 97, 106, 800), U('2026-04-01T04:00:00')],
  ])('%s sent as two rows is one bar, and is returned only once it has ended', async (_n, tf, period, live, end) => {
    const before = bar(period.time - (tf === '1w' ? 7 * D : 28 * D), 90, 95, 89, 94, 4000);
    answer({ body: yahooChart([before, period, live], { granularity: tf === '1w' ? '1wk' : '1mo' }) });
    const merged = bar(period.time, 100, 107, 97, 106, period.volume + 800);
    expect(await fetchCandles(access, row('SPX500'), tf, end - 1)).toEqual([before]);
    expect(await fetchCandles(access, row('SPX500'), tf, end)).toEqual([before, merged]);
  });

  // Rows stamped at the exchange's midnight, which is the day before in UTC east of it.
  it.each<[string, string | null, number]>([
    ['GER40', 'Europe/Berlin', 3600],
    ['JPN225', 'Asia/Tokyo', 32400],
    ['HK50', 'Asia/Hong_Kong', 28800],
    ['GER40', null, 3600], // no zone named: the payload's offset
  ])('%s (%s): each weekly and monthly bar in its own period, the one still forming never returned', async (id, zone, off) => {
    const localMidnight = (date: string) => U(`${date}T00:00:00`) - off * 1000;
    const months = ['2026-01-01', '2026-02-01', '2026-03-01'].map((d, i) => bar(localMidnight(d), 100 + i, 110 + i, 90 + i, 105 + i, 0));
    const meta = { gmtoffset: off, timeZone: zone, granularity: '1mo' };
    answer({ body: yahooChart(months, meta) });
    expect(await fetchCandles(access, row(id), '1M', U('2026-03-15T12:00:00'))).toEqual(months.slice(0, 2));
    // Berlin's summer time begins on 29 March: its April starts an hour earlier in UTC.
    const april = localMidnight('2026-04-01') - (zone === 'Europe/Berlin' ? H : 0);
    expect(await fetchCandles(access, row(id), '1M', april - 1)).toEqual(months.slice(0, 2));
    expect(await fetchCandles(access, row(id), '1M', april)).toEqual(months);

    const weeks = ['2026-03-02', '2026-03-09', '2026-03-16'].map((d, i) => bar(localMidnight(d), 100 + i, 110 + i, 90 + i, 105 + i, 0));
    answer({ body: yahooChart(weeks, { ...meta, granularity: '1wk' }) });
    expect(await fetchCandles(access, row(id), '1w', U('2026-03-18T12:00:00'))).toEqual(weeks.slice(0, 2));
    expect(await fetchCandles(access, row(id), '1w', weeks[2]!.time + 5 * D)).toEqual(weeks);
  });

  // One row of each zone the catalogue names, over months that begin or end near a clock change.
  const zoneRows = [...new Map(MARKETS.filter((m) => m.exchangeZone).map((m) => [m.exchangeZone, m])).values()];
  it.each(zoneRows.map((m) => [m.id, m.exchangeZone!] as const))(
    '%s (%s): a month closes in the feed when the scanner takes it as released, and its first scan is due no earlier',
    (id, zone) => {
      const mk = row(id);
      for (const month of ['2026-01', '2026-03', '2026-04', '2026-06', '2026-10', '2026-11']) {
        const stamp = zoneMidnight(`${month}-01`, zone);
        const body = yahooChart([bar(stamp, 100, 110, 90, 105, 0)], { timeZone: zone, granularity: '1mo' });
        const released = barReleasedAt(mk, '1M', stamp);
        expect(yahooFeed.read(body, mk.venueSymbol, '1M', released - 1), month).toEqual([]);
        expect(yahooFeed.read(body, mk.venueSymbol, '1M', released), month).toHaveLength(1);
        const grid = firstScanBar(mk, '1M', released);
        const d = new Date(`${month}-01T00:00:00Z`);
        expect(grid, month).toBe(Date.UTC(d.getUTCFullYear(), d.getUTCMonth() + 1, 1));
        expect(cellDueAt(mk, '1M', grid), month).toBe(Math.max(grid, released) + (mk.scanLagMs ?? 0));
      }
    });
});

describe('request slots', () => {
  // A held reply per request, released by the test, to see what is in flight.
  function holdReplies() {
    const held: Array<(r: Reply) => void> = [];
    let inFlight = 0;
    let most = 0;
    srv.setHandler(() => {
      inFlight++;
      most = Math.max(most, inFlight);
      return new Promise<Reply>((resolve) => held.push((r) => { inFlight--; resolve(r); }));
    });
    return { held, most: () => most };
  }
  const symbols = () => srv.requests.map((r) => decodeURIComponent(r.path.split('/').pop()!));
  const until = async (cond: () => boolean) => { while (!cond()) await flush(); };

  it('lets two requests run, serves waiters in order and frees slots on failure', async () => {
    const { held, most } = holdReplies();
    const ids = ['SPY', 'QQQ', 'IWM', 'DIA', 'GLD'];
    const calls = ids.map((id) => fetchCandles(access, row(id), '1d').then(() => 'ok', (e: Error) => e.message));
    await until(() => held.length === 2);
    await flush();
    expect(symbols()).toEqual(['SPY', 'QQQ']);
    held[1]!({ status: 500 }); // a failure gives its slot to the first waiter
    await until(() => held.length === 3);
    expect(symbols()).toEqual(['SPY', 'QQQ', 'IWM']);
    held[0]!({ body: yahooChart([]) });
    await until(() => held.length === 4);
    held[2]!({ body: 'not json' });
    await until(() => held.length === 5);
    held[3]!({ body: yahooChart([]) });
    held[4]!({ body: {} });
    const results = await Promise.all(calls);
    expect(symbols()).toEqual(ids);
    expect(most()).toBe(2);
    expect(results[0]).toBe('ok');
    expect(results[1]).toMatch(/^HTTP 500 from /);
    expect(results[4]).toBe('Yahoo: no result');
    // every slot came back: two can be taken at once again
    const a = await access.yahooSlot();
    const b = await access.yahooSlot();
    a(); b();
  });

  it('passes a freed slot to the first waiter ahead of any newcomer; a second release is ignored', async () => {
    const order: string[] = [];
    const r1 = await access.yahooSlot();
    const r2 = await access.yahooSlot();
    const w3 = access.yahooSlot().then((rel) => { order.push('third'); return rel; });
    r1();
    r1(); // must not free a second slot
    const w4 = access.yahooSlot().then((rel) => { order.push('fourth'); return rel; });
    const r3 = await w3;
    await flush();
    expect(order).toEqual(['third']);
    r2();
    const r4 = await w4;
    expect(order).toEqual(['third', 'fourth']);
    r3(); r4();
  });

  it('starts the 12-second time-out only once the slot is held', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    vi.stubGlobal('fetch', (_u: string, init: RequestInit) => new Promise((_r, reject) => {
      init.signal!.addEventListener('abort', () => reject(init.signal!.reason));
    }));
    const a = await access.yahooSlot();
    const b = await access.yahooSlot();
    const p = fetchCandles(access, row('SPY'), '1h');
    const settled = vi.fn();
    p.then(settled, settled);
    await vi.advanceTimersByTimeAsync(30_000);
    a();
    await vi.advanceTimersByTimeAsync(11_999);
    expect(settled).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(1);
    await expect(p).rejects.toMatchObject({ name: 'TimeoutError' });
    // the timed-out request gave its slot back
    const c = await access.yahooSlot();
    b(); c();
  });

  it('fetchYahoo alone takes no slot', async () => {
    const a = await access.yahooSlot();
    const b = await access.yahooSlot();
    answer({ body: yahooChart([]) });
    await expect(fetchYahoo(access, 'SPY', '1h', Date.now())).resolves.toEqual([]);
    a(); b();
  });
});

describe('S&P 500 series as before', () => {
  // Digests of the series the feed returned before it judged periods on the exchange's clock,
  // at every moment of five weeks but the hours between a month's end in UTC and in New York.
  it.each([
    ['midnight', '1wk', '7193a394ca4adbf84b7b72d2c36600544524e8ebffa6acbc1fbeb2c5311ae737'],
    ['midnight', '1mo', 'bd0457aaa1c0ba4a03361372e0f5d999a6d68ced69f3a119a87c0a0b1c539181'],
    ['open', '1d', 'cbd225bced051dea56db77d09005946ed30b6bbbf6b53cd262e9b9955cb7e9d7'],
    ['open', '1wk', '30c343a74ca4f87aa3ad6243db90b37140b7310b97037c55ef662d8a8619558b'],
    ['open', '1mo', '54558705de94cb1a03d1f033181b7648259a626bffc7068324071a74c94a7bc8'],
  ] as const)('SPX500 rows stamped at %s, %s: the series stay as they were, byte for byte', async (stamp, iv, digest) => {
    const tf = ({ '1d': '1d', '1wk': '1w', '1mo': '1M' } as const)[iv];
    const h = createHash('sha256');
    for (const [i, t] of spxMoments().entries()) {
      if (i % 20 === 0) await flush(); // other files' sockets and timers are not held up
      if (t >= U('2026-03-01T00:00:00') && t < U('2026-03-01T05:00:00')) continue;
      h.update(JSON.stringify(yahooFeed.read(spxPayload(iv, t, stamp), '^GSPC', tf, t)));
    }
    expect(h.digest('hex')).toBe(digest);
  });
});
