// How long a feed's payload may be answered again, from the bar length its request names.
import { describe, expect, it } from 'vitest';
import { cacheLifeFor, cacheTtlFor } from '../../../src/data/cachelife';

const MIN = 60_000;
const T0 = Date.UTC(2024, 4, 6, 12, 0, 0); // a Monday
const MONDAY = Date.UTC(2024, 4, 6);

describe('cache validity', () => {
  it.each([
    ['https://x/ohlc?pair=X&interval=15', '', 120_000],
    ['https://x/klines?symbol=X&interval=1m&limit=300', '', 54_000],
    ['https://x/klines?interval=15m', '', 120_000],
    ['https://x/chart/SPY?interval=1mo&range=10y', '', 120_000],
    ['https://x/klines?interval=2h', '', 20_000],
    ['https://x/info', '{"type":"candleSnapshot","req":{"coin":"BTC","interval" : "1h"}}', 120_000],
    ['https://x/chart?period=1h', '', 20_000],
    ['https://x/fapi/v1/premiumIndex?symbol=BTCUSDT', '', 20_000],
    ['https://x/ohlc?interval=1', '', 54_000],
    ['https://x/klines?interval=1M', '', 120_000],
  ])('%s %s -> %i ms', (url, body, ttl) => {
    expect(cacheTtlFor(url, body)).toBe(ttl);
  });

  it.each([
    // stored 10 s before a 15-minute close: valid only until that close
    ['interval=15m', T0 + 14 * MIN + 50_000, 10_000],
    ['interval=15', T0 + 14 * MIN + 50_000, 10_000],
    // stored right at a close: the full time-to-live
    ['interval=15m', T0 + 15 * MIN, 120_000],
    ['interval=1m', T0 + 30_000, 30_000],
    ['interval=1d', MONDAY + 24 * 60 * MIN - 5_000, 5_000],
    // Sunday 23:59:00: the Monday-anchored week closes in a minute
    ['interval=1w', MONDAY - 60_000, 60_000],
    ['interval=1mo', Date.UTC(2024, 1, 29, 23, 59, 30), 30_000],
    ['', T0 + 14 * MIN + 50_000, 20_000],
  ])('%s stored at %i lives %i ms', (q, t, life) => {
    expect(cacheLifeFor(`https://x/k?${q}`, '', t)).toBe(life);
  });
});
