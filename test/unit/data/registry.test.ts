import { describe, expect, it } from 'vitest';
import { MARKETS, MARKET_BY_ID, isWeekendUTC, tfAllowed, weekAnchorFor, type Market } from '../../../src/data/registry';
import { TFS, isTF } from '../../../src/data/timeframes';

const U = (s: string) => Date.parse(`${s}Z`);
const row = (id: string): Market => {
  const mk = MARKET_BY_ID[id];
  if (!mk) throw new Error(`no ${id}`);
  return mk;
};
const count = (pred: (m: Market) => boolean) => MARKETS.filter(pred).length;

describe('catalogue', () => {
  it('has 293 rows with unique ids, labels and per-venue symbols', () => {
    expect(MARKETS).toHaveLength(293);
    expect(new Set(MARKETS.map((m) => m.id)).size).toBe(293);
    expect(new Set(MARKETS.map((m) => m.label)).size).toBe(293);
    expect(new Set(MARKETS.map((m) => `${m.venue} ${m.venueSymbol}`)).size).toBe(293);
    expect(Object.keys(MARKET_BY_ID)).toHaveLength(293);
    for (const m of MARKETS) {
      expect(m.id).toMatch(/^[A-Z0-9]+$/);
      expect(isTF(m.minTf)).toBe(true);
      expect(MARKET_BY_ID[m.id]).toBe(m);
    }
  });

  it.each([
    ['Crypto', 60, { binance: 59, hyperliquid: 1 }],
    ['Gold', 2, { binance: 2 }],
    ['FX', 36, { yahoo: 22, kraken: 12, binance: 2 }],
    ['Indices', 27, { yahoo: 27 }],
    ['Commodities', 20, { yahoo: 20 }],
    ['ETFs', 20, { yahoo: 20 }],
    ['US Equities', 128, { yahoo: 109, hyperliquid: 19 }],
  ])('group %s has %i rows by venue %j', (group, n, byVenue) => {
    const rows = MARKETS.filter((m) => m.group === group);
    expect(rows).toHaveLength(n);
    const seen: Record<string, number> = {};
    for (const m of rows) seen[m.venue] = (seen[m.venue] ?? 0) + 1;
    expect(seen).toEqual(byVenue);
  });

  it('keeps the catalogue order of its blocks', () => {
    const ids = MARKETS.map((m) => m.id);
    expect(ids.slice(0, 3)).toEqual(['BTC', 'ETH', 'SOL']);
    expect(ids.slice(20, 25)).toEqual(['HYPE', 'ZEC', 'ETHBTC', 'XAUUSD', 'PAXG']);
    expect(ids.indexOf('EURUSD')).toBe(25);
    expect(ids.slice(ids.indexOf('BA'), ids.indexOf('BA') + 3)).toEqual(['BA', 'INTC', 'WMT']);
    expect(ids.slice(ids.indexOf('HPQ'), ids.indexOf('HPQ') + 3)).toEqual(['HPQ', 'BRKB', 'SPY']);
    expect(ids.slice(ids.indexOf('EURPLN'), ids.indexOf('EURPLN') + 3)).toEqual(['EURPLN', 'CAN60', 'KOSPI']);
    expect(ids.slice(ids.indexOf('OJ'), ids.indexOf('OJ') + 2)).toEqual(['OJ', 'BCH']);
    expect(ids.at(-1)).toBe('TON');
    expect(MARKETS.filter((m) => m.defaultOn).map((m) => m.id)).toEqual(['BTC', 'ETH', 'XAUUSD', 'EURUSD']);
  });

  it('flags the badge rows and only those', () => {
    expect(MARKETS.filter((m) => m.thin).map((m) => m.id).sort()).toEqual(
      ['PAXG', 'GBPUSD', 'USDJPY', 'AUDUSD', 'USDCAD', 'USDCHF', 'EURGBP', 'EURJPY', 'EURAUD', 'EURCHF',
        'EURCAD', 'AUDJPY'].sort());
    expect(count((m) => m.synthetic)).toBe(19);
    expect(MARKETS.filter((m) => m.synthetic).every((m) => m.venue === 'hyperliquid' && m.group === 'US Equities')).toBe(true);
    const delayed = MARKETS.filter((m) => m.delayedMin !== undefined);
    expect(delayed).toHaveLength(43);
    expect(delayed.every((m) => m.scanLagMs !== undefined && ['Indices', 'Commodities'].includes(m.group))).toBe(true);
    expect(count((m) => m.scanLagMs !== undefined)).toBe(43);
    for (const id of ['SPX500', 'NAS100', 'US30', 'CAN60']) expect('delayedMin' in row(id)).toBe(false);
    // session markets: every Yahoo row but the index futures, and the Hyperliquid equities
    const notUs = MARKETS.filter((m) => !m.usHours).map((m) => m.id);
    expect(notUs).toHaveLength(63 + 12 + 1 + 4);
    for (const id of ['US100F', 'SPX500F', 'US30F', 'US2000F', 'HYPE']) expect(notUs).toContain(id);
    expect(row('TSLA').usHours).toBe(true);
  });

  it.each([
    ['BTC', 'binance', 'BTCUSDT', 'Bitcoin (BTC/USDT)', '1m'],
    ['ETHBTC', 'binance', 'ETHBTC', 'ETH/BTC (ratio)', '5m'],
    ['HYPE', 'hyperliquid', 'HYPE', 'Hyperliquid (HYPE perp)', '1m'],
    ['TSLA', 'hyperliquid', 'xyz:TSLA', 'Tesla (TSLA perp)', '5m'],
    ['XAUUSD', 'binance', 'XAUTUSDT', 'Gold (XAUT/USDT)', '1m'],
    ['EURUSD', 'kraken', 'EURUSD', 'EUR/USD (Kraken spot)', '1m'],
    ['EURCHF', 'kraken', 'EURCHF', 'EUR/CHF (Kraken spot)', '5m'],
    ['USDBRL', 'binance', 'USDTBRL', 'USD/BRL (USDT/BRL)', '1m'],
    ['NZDUSD', 'yahoo', 'NZDUSD=X', 'NZD/USD (Yahoo spot)', '1h'],
    ['USDMXN', 'yahoo', 'MXN=X', 'USD/MXN (Yahoo spot)', '1h'],
    ['EURSEK', 'yahoo', 'EURSEK=X', 'EUR/SEK (Yahoo spot)', '1h'],
    ['DXY', 'yahoo', 'DX-Y.NYB', 'Dollar Index (DXY)', '4h'],
    ['GER40', 'yahoo', '^GDAXI', 'DAX 40 (^GDAXI)', '4h'],
    ['US100F', 'yahoo', 'NQ=F', 'Nasdaq 100 Futures (NQ=F)', '1h'],
    ['MIB40', 'yahoo', 'FTSEMIB.MI', 'FTSE MIB (FTSEMIB.MI)', '4h'],
    ['OJ', 'yahoo', 'OJ=F', 'Orange Juice (OJ=F)', '4h'],
    ['JPM', 'yahoo', 'JPM', 'JPMorgan (JPM)', '1h'],
    ['BRKB', 'yahoo', 'BRK-B', 'Berkshire Hathaway (BRKB)', '1h'],
    ['SPY', 'yahoo', 'SPY', 'SPDR S&P 500 (SPY)', '1h'],
    ['TON', 'binance', 'TONUSDT', 'Toncoin (TON/USDT)', '1m'],
  ])('%s is %s %s, "%s", from %s', (id, venue, sym, label, minTf) => {
    expect(row(id)).toMatchObject({ venue, venueSymbol: sym, label, minTf });
  });

  it('knows the currency each price is in', () => {
    const by = (ids: string[]) => Object.fromEntries(ids.map((id) => [id, row(id).currency]));
    expect(by(['BTC', 'XAUUSD', 'AAPL', 'SPY', 'WTI', 'EURUSD', 'DXY', 'ETHBTC', 'USDJPY', 'EURGBP', 'USDBRL', 'EURSEK',
      'GER40', 'UK100', 'JPN225', 'SWI20', 'HK50', 'MIB40'])).toEqual({
      BTC: 'USD', XAUUSD: 'USD', AAPL: 'USD', SPY: 'USD', WTI: 'USD', EURUSD: 'USD', DXY: 'USD', ETHBTC: 'BTC',
      USDJPY: 'JPY', EURGBP: 'GBP', USDBRL: 'BRL', EURSEK: 'SEK',
      GER40: 'EUR', UK100: 'GBP', JPN225: 'JPY', SWI20: 'CHF', HK50: 'HKD', MIB40: 'EUR',
    });
    for (const mk of MARKETS) expect(mk.currency, mk.id).toMatch(/^[A-Z]{3}$/);
  });

  it('gives whole and factory rows the same field order', () => {
    const keys = ['id', 'label', 'group', 'venue', 'venueSymbol', 'synthetic', 'usHours', 'thin', 'minTf', 'defaultOn'];
    expect(Object.keys(row('BTC'))).toEqual([...keys, 'currency']);
    expect(Object.keys(row('CRM'))).toEqual([...keys, 'currency', 'exchangeZone']);
    expect(Object.keys(row('GER40'))).toEqual([...keys, 'delayedMin', 'scanLagMs', 'currency', 'exchangeZone']);
    expect(Object.keys(row('ZN10Y'))).toEqual([...keys, 'delayedMin', 'scanLagMs', 'currency', 'exchangeZone']);
    expect(row('JPN225')).toMatchObject({ delayedMin: 20, scanLagMs: 2_100_000 });
    expect(row('US2000')).toMatchObject({ delayedMin: 15, scanLagMs: 1_200_000 });
    expect(row('COCOA')).toMatchObject({ delayedMin: 20, scanLagMs: 1_800_000 });
    expect(row('KOSPI')).toMatchObject({ delayedMin: 15, scanLagMs: 2_100_000, minTf: '4h' });
  });

  it('gives every Yahoo row an exchange zone this engine knows, and no other row one', () => {
    // A zone the engine does not know would count the market's months in UTC without a word.
    for (const mk of MARKETS) {
      expect(mk.exchangeZone !== undefined, mk.id).toBe(mk.venue === 'yahoo');
      if (mk.exchangeZone) expect(() => new Intl.DateTimeFormat('en-US', { timeZone: mk.exchangeZone }), mk.id).not.toThrow();
    }
    expect([row('SPX500'), row('CORN'), row('GER40'), row('USDMXN')].map((m) => m.exchangeZone))
      .toEqual(['America/New_York', 'America/Chicago', 'Europe/Berlin', 'Europe/London']);
  });

  it.each(['__proto__', 'constructor', 'toString', 'hasOwnProperty', 'btc', '', 'XYZW'])(
    'finds no row for %j', (id) => {
      expect(MARKET_BY_ID[id]).toBeUndefined();
    });

  it('cannot be changed at run time', () => {
    expect(() => { (MARKETS as Market[]).push(row('BTC')); }).toThrow();
    expect(() => { (row('BTC') as { label: string }).label = 'x'; }).toThrow();
  });
});

describe('per-market clock rules', () => {
  it('tfAllowed compares ranks with the lowest timeframe', () => {
    expect(tfAllowed(row('GER40'), '1h')).toBe(false);
    expect(tfAllowed(row('GER40'), '4h')).toBe(true);
    expect(tfAllowed(row('GER40'), '1M')).toBe(true);
    expect(TFS.every((tf) => tfAllowed(row('BTC'), tf))).toBe(true);
    expect(tfAllowed(row('TSLA'), '1m')).toBe(false);
  });

  it.each([['BTC', 'mon'], ['SPY', 'mon'], ['EURUSD', 'epoch'], ['HYPE', 'epoch'], ['TSLA', 'epoch']])(
    'week anchor of %s is %s', (id, anchor) => expect(weekAnchorFor(row(id))).toBe(anchor));

  it.each([
    ['2024-05-10T23:59:59.999', false], // Friday
    ['2024-05-11T00:00:00', true],
    ['2024-05-12T23:59:00', true],
    ['2024-05-13T00:00:00', false],
    ['1970-01-03T00:00:00', true],
    ['1969-12-28T12:00:00', true],
  ])('isWeekendUTC(%s) is %s', (t, want) => expect(isWeekendUTC(U(t))).toBe(want));
});
