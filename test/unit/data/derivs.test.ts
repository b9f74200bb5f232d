import { afterAll, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { ServiceAccess } from '../../../src/data/access';
import { FuturesBadges } from '../../../src/data/derivs';
import type { Side } from '../../../src/engine/types';
import { startServer, type Reply, type TestServer } from '../../support/http-server';
import { longShortRatio, premiumIndex } from '../../fixtures/payloads';

const T0 = Date.parse('2024-05-10T12:00:00Z');
let srv: TestServer;

/** Answer the two futures endpoints; `over` replaces one of them. */
function futures(funding: string | number, ratio: string | number, over: { premium?: Reply; ratio?: Reply } = {}) {
  srv.setHandler((req) => {
    const sym = new URLSearchParams(req.query).get('symbol') ?? '';
    if (req.path === '/fapi/v1/premiumIndex') return over.premium ?? { body: premiumIndex(sym, funding) };
    if (req.path === '/futures/data/globalLongShortAccountRatio') return over.ratio ?? { body: longShortRatio(sym, ratio) };
    return { status: 404 };
  });
}

beforeAll(async () => { srv = await startServer(); });
afterAll(async () => { await srv.close(); });
let badges: FuturesBadges;
const badge = (...a: Parameters<FuturesBadges['badge']>) => badges.badge(...a);
beforeEach(() => { badges = new FuturesBadges(new ServiceAccess({ endpoints: { FAPI: srv.origin } })); srv.requests.length = 0; });

describe('the futures badge', () => {
  it('asks both endpoints for the encoded symbol', async () => {
    futures('0.00010000', '1.5');
    await badge('BTCUSDT', 'BUY', T0);
    await badge('1000 PEPE/USDT', 'BUY', T0);
    expect(srv.requests.map((r) => `${r.method} ${r.url}`).sort()).toEqual([
      'GET /fapi/v1/premiumIndex?symbol=1000%20PEPE%2FUSDT',
      'GET /fapi/v1/premiumIndex?symbol=BTCUSDT',
      'GET /futures/data/globalLongShortAccountRatio?symbol=1000%20PEPE%2FUSDT&period=1h&limit=1',
      'GET /futures/data/globalLongShortAccountRatio?symbol=BTCUSDT&period=1h&limit=1',
    ]);
  });

  it.each<[string | number, string | number, Side, string]>([
    ['0.00012000', '2.5', 'BUY', 'funding +0.012% · L/S 2.50 · ⚠ longs crowded'],
    ['0.00012000', '2.5', 'SELL', 'funding +0.012% · L/S 2.50'],
    ['-0.00045000', '0.55', 'SELL', 'funding -0.045% · L/S 0.55 · ⚠ shorts crowded'],
    ['-0.00045000', '0.55', 'BUY', 'funding -0.045% · L/S 0.55'],
    ['0', '1', 'BUY', 'funding +0.000% · L/S 1.00'],
    ['-0.000001', '1', 'SELL', 'funding -0.000% · L/S 1.00'],
    ['0.0003', '1.5', 'BUY', 'funding +0.030% · L/S 1.50'],
    ['0.00031', '1.5', 'BUY', 'funding +0.031% · L/S 1.50 · ⚠ longs crowded'],
    ['-0.0003', '1.5', 'SELL', 'funding -0.030% · L/S 1.50'],
    ['-0.00031', '1.5', 'SELL', 'funding -0.031% · L/S 1.50 · ⚠ shorts crowded'],
    ['0.0001', '2.004', 'BUY', 'funding +0.010% · L/S 2.00'],
    ['0.0001', '0.6', 'SELL', 'funding +0.010% · L/S 0.60'],
    ['0.0001', '0.59', 'SELL', 'funding +0.010% · L/S 0.59 · ⚠ shorts crowded'],
    [0.0001, 1.2, 'BUY', 'funding +0.010% · L/S 1.20'],
  ])('funding %s, ratio %s, %s -> %s', async (funding, ratio, side, want) => {
    futures(funding, ratio);
    expect(await badge('BTCUSDT', side, T0)).toBe(want);
  });

  it('shares one pair of requests for five minutes, each side with its own warning', async () => {
    futures('0.00012', '2.5');
    expect(await badge('ETHUSDT', 'BUY', T0)).toMatch(/longs crowded$/);
    expect(await badge('ETHUSDT', 'SELL', T0 + 299_000)).toBe('funding +0.012% · L/S 2.50');
    expect(srv.requests).toHaveLength(2);
    await badge('ETHUSDT', 'BUY', T0 + 300_000);
    expect(srv.requests).toHaveLength(4);
  });

  it.each<[string, { premium?: Reply; ratio?: Reply }]>([
    ['a 404', { premium: { status: 404 } }],
    ['a 500', { ratio: { status: 500, body: { code: -1, msg: 'x' } } }],
    ['a body that is not JSON', { ratio: { body: '<html>' } }],
    ['a missing funding rate', { premium: { body: { symbol: 'X' } } }],
    ['an empty ratio list', { ratio: { body: [] } }],
    ['a ratio that is no number', { ratio: { body: [{ longShortRatio: 'n/a' }] } }],
    ['a null body', { premium: { body: 'null' } }],
    ['an unknown symbol', { premium: { status: 400, body: { code: -1121, msg: 'Invalid symbol.' } } }],
  ])('gives nothing on %s and keeps the failure for five minutes', async (_, over) => {
    futures('0.0001', '1.1', over);
    await expect(badge('ETHBTC', 'BUY', T0)).resolves.toBeUndefined();
    const asked = srv.requests.length;
    await expect(badge('ETHBTC', 'SELL', T0 + 299_999)).resolves.toBeUndefined();
    expect(srv.requests).toHaveLength(asked);
    futures('0.0001', '1.1');
    await expect(badge('ETHBTC', 'BUY', T0 + 300_000)).resolves.toBe('funding +0.010% · L/S 1.10');
  });

  it('never throws, even for a symbol that cannot go into a URL', async () => {
    futures('0.0001', '1.1');
    await expect(badge('BTC\uD800', 'BUY', T0)).resolves.toBeUndefined();
    expect(srv.requests).toHaveLength(0);
  });

  it('gives up after 8 seconds without throwing', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    try {
      futures('0.0001', '1.1', { ratio: { delayMs: 60_000, body: [] } });
      const p = badge('SOLUSDT', 'BUY', T0);
      while (srv.requests.length < 2) await new Promise((r) => setImmediate(r));
      await vi.advanceTimersByTimeAsync(8_000);
      await expect(p).resolves.toBeUndefined();
    } finally { vi.useRealTimers(); }
  });
});
