// The built-in market catalogue. Fixed at load time: watchlists, records and cells name markets
// by `id`, so ids must never change. Row order is visible (default lists, "select all").
import { TF_RANK, type TF, type WeekAnchor } from './timeframes';

export type Venue = 'binance' | 'kraken' | 'hyperliquid' | 'yahoo';

export interface Market {
  id: string;
  label: string;
  group: string;
  venue: Venue;
  venueSymbol: string;
  synthetic: boolean;
  usHours: boolean;
  thin: boolean;
  minTf: TF;
  defaultOn: boolean;
  delayedMin?: number;
  scanLagMs?: number;
  /** ISO code of the currency the market's price is in: a stop distance is money of that currency. */
  currency: string;
  /**
   * Time zone of the exchange whose calendar ends the market's months (Yahoo's rows); a row
   * without one counts its months in UTC.
   */
  exchangeZone?: string;
}

type Row = Omit<Market, 'currency' | 'exchangeZone'>;

const m = (row: Row): Row => row;

function base(id: string, label: string, group: string, venue: Venue, venueSymbol: string,
  usHours: boolean, minTf: TF): Row {
  return { id, label, group, venue, venueSymbol, synthetic: false, usHours, thin: false, minTf, defaultOn: false };
}

const yStock = (id: string, name: string, sym = id): Row =>
  base(id, `${name} (${id})`, 'US Equities', 'yahoo', sym, true, '1h');

const yEtf = (id: string, name: string): Row =>
  base(id, `${name} (${id})`, 'ETFs', 'yahoo', id, true, '1h');

const yFx = (id: string, label: string, sym: string): Row =>
  base(id, `${label} (Yahoo spot)`, 'FX', 'yahoo', sym, true, '1h');

const yIdxDelayed = (id: string, label: string, sym: string): Row => ({
  ...base(id, `${label} (${sym})`, 'Indices', 'yahoo', sym, true, '4h'),
  delayedMin: 15,
  scanLagMs: 35 * 60_000,
});

const yFut = (id: string, label: string, sym: string, delayedMin = 10, lagMin = 15): Row => ({
  ...base(id, `${label} (${sym})`, 'Commodities', 'yahoo', sym, true, '4h'),
  delayedMin,
  scanLagMs: lagMin * 60_000,
});

const bCrypto = (id: string, name: string): Row =>
  base(id, `${name} (${id}/USDT)`, 'Crypto', 'binance', `${id}USDT`, false, '1m');

const F = false;
const T = true;

// Whole rows, argument order: id, label, group, venue, venueSymbol, synthetic, usHours, thin,
// minTf, defaultOn[, delayedMin, scanLagMs].
function w(id: string, label: string, group: string, venue: Venue, venueSymbol: string,
  synthetic: boolean, usHours: boolean, thin: boolean, minTf: TF, defaultOn: boolean,
  delayedMin?: number, scanLagMs?: number): Row {
  const row: Row = { id, label, group, venue, venueSymbol, synthetic, usHours, thin, minTf, defaultOn };
  if (delayedMin !== undefined) row.delayedMin = delayedMin;
  if (scanLagMs !== undefined) row.scanLagMs = scanLagMs;
  return m(row);
}

const crypto = (id: string, name: string, defaultOn = false): Row =>
  w(id, `${name} (${id}/USDT)`, 'Crypto', 'binance', `${id}USDT`, F, F, F, '1m', defaultOn);

const krakenFx = (id: string): Row => {
  const major = id === 'EURUSD';
  return w(id, `${id.slice(0, 3)}/${id.slice(3)} (Kraken spot)`, 'FX', 'kraken', id, F, F, !major,
    major ? '1m' : '5m', major);
};

const yahooFx = (id: string): Row =>
  w(id, `${id.slice(0, 3)}/${id.slice(3)} (Yahoo spot)`, 'FX', 'yahoo', `${id}=X`, F, T, F, '1h', F);

const idx = (id: string, label: string, sym: string, usHours: boolean, minTf: TF,
  delayedMin?: number, lagMin?: number): Row =>
  w(id, `${label} (${sym})`, 'Indices', 'yahoo', sym, F, usHours, F, minTf, F, delayedMin,
    lagMin === undefined ? undefined : lagMin * 60_000);

const cmdty = (id: string, label: string, sym: string, delayedMin: number, lagMin: number): Row =>
  w(id, `${label} (${sym})`, 'Commodities', 'yahoo', sym, F, T, F, '4h', F, delayedMin, lagMin * 60_000);

const hlStock = (id: string, company: string): Row =>
  w(id, `${company} (${id} perp)`, 'US Equities', 'hyperliquid', `xyz:${id}`, T, T, F, '5m', F);

const stock = (id: string, company: string): Row =>
  w(id, `${company} (${id})`, 'US Equities', 'yahoo', id, F, T, F, '1h', F);

// The lists live only while the rows are built: each page would otherwise keep a second copy of
// their words beside the rows.
function catalogue(): readonly Market[] {
  const STOCKS: ReadonlyArray<[string, string]> = [
    ['CRM', 'Salesforce'], ['ADBE', 'Adobe'], ['QCOM', 'Qualcomm'], ['TXN', 'Texas Instruments'],
    ['MU', 'Micron'], ['AMAT', 'Applied Materials'], ['LRCX', 'Lam Research'], ['KLAC', 'KLA'],
    ['ASML', 'ASML'], ['TSM', 'TSMC'], ['SMCI', 'Supermicro'], ['DELL', 'Dell'], ['IBM', 'IBM'],
    ['CSCO', 'Cisco'], ['ANET', 'Arista Networks'], ['NOW', 'ServiceNow'], ['SNOW', 'Snowflake'],
    ['DDOG', 'Datadog'], ['NET', 'Cloudflare'], ['CRWD', 'CrowdStrike'], ['PANW', 'Palo Alto Networks'],
    ['ZS', 'Zscaler'], ['MDB', 'MongoDB'], ['SHOP', 'Shopify'], ['XYZ', 'Block'], ['PYPL', 'PayPal'],
    ['UBER', 'Uber'], ['LYFT', 'Lyft'], ['ABNB', 'Airbnb'], ['DASH', 'DoorDash'], ['RBLX', 'Roblox'],
    ['U', 'Unity Software'], ['TTD', 'The Trade Desk'], ['SPOT', 'Spotify'], ['SNAP', 'Snap'],
    ['PINS', 'Pinterest'], ['SOFI', 'SoFi'], ['RIVN', 'Rivian'], ['LCID', 'Lucid'], ['NIO', 'NIO'],
    ['XPEV', 'XPeng'], ['LI', 'Li Auto'], ['JD', 'JD.com'], ['PDD', 'PDD Holdings'], ['BIDU', 'Baidu'],
    ['AMC', 'AMC Entertainment'], ['MARA', 'MARA Holdings'], ['RIOT', 'Riot Platforms'],
    ['CLSK', 'CleanSpark'], ['BAC', 'Bank of America'], ['WFC', 'Wells Fargo'], ['C', 'Citigroup'],
    ['GS', 'Goldman Sachs'], ['MS', 'Morgan Stanley'], ['SCHW', 'Charles Schwab'], ['BLK', 'BlackRock'],
    ['AXP', 'American Express'], ['XOM', 'Exxon Mobil'], ['CVX', 'Chevron'], ['OXY', 'Occidental'],
    ['COP', 'ConocoPhillips'], ['SLB', 'SLB'], ['HAL', 'Halliburton'], ['JNJ', 'Johnson & Johnson'],
    ['PFE', 'Pfizer'], ['MRNA', 'Moderna'], ['LLY', 'Eli Lilly'], ['UNH', 'UnitedHealth'],
    ['ABBV', 'AbbVie'], ['MRK', 'Merck'], ['BMY', 'Bristol-Myers Squibb'], ['CVS', 'CVS Health'],
    ['MCD', "McDonald's"], ['SBUX', 'Starbucks'], ['NKE', 'Nike'], ['TGT', 'Target'], ['COST', 'Costco'],
    ['HD', 'Home Depot'], ['LOW', "Lowe's"], ['PG', 'Procter & Gamble'], ['PEP', 'PepsiCo'],
    ['CAT', 'Caterpillar'], ['DE', 'Deere'], ['GE', 'GE Aerospace'], ['F', 'Ford'],
    ['GM', 'General Motors'], ['LMT', 'Lockheed Martin'], ['RTX', 'RTX'], ['NOC', 'Northrop Grumman'],
    ['UPS', 'UPS'], ['FDX', 'FedEx'], ['DAL', 'Delta Air Lines'], ['UAL', 'United Airlines'],
    ['AAL', 'American Airlines'], ['CCL', 'Carnival'], ['RCL', 'Royal Caribbean'],
    ['NCLH', 'Norwegian Cruise Line'], ['T', 'AT&T'], ['VZ', 'Verizon'], ['TMUS', 'T-Mobile US'],
    ['CMCSA', 'Comcast'], ['HPQ', 'HP'],
  ];

  const ETFS: ReadonlyArray<[string, string]> = [
    ['SPY', 'SPDR S&P 500'], ['QQQ', 'Invesco QQQ'], ['IWM', 'iShares Russell 2000'],
    ['DIA', 'SPDR Dow Jones'], ['GLD', 'SPDR Gold Shares'], ['SLV', 'iShares Silver Trust'],
    ['USO', 'United States Oil Fund'], ['UNG', 'United States Natural Gas Fund'],
    ['TLT', 'iShares 20+ Year Treasury'], ['HYG', 'iShares High Yield Corporate Bond'],
    ['XLF', 'Financial Select Sector SPDR'], ['XLE', 'Energy Select Sector SPDR'],
    ['XLK', 'Technology Select Sector SPDR'], ['SMH', 'VanEck Semiconductor'], ['ARKK', 'ARK Innovation'],
    ['EEM', 'iShares MSCI Emerging Markets'], ['FXI', 'iShares China Large-Cap'],
    ['GDX', 'VanEck Gold Miners'], ['GDXJ', 'VanEck Junior Gold Miners'], ['IBIT', 'iShares Bitcoin Trust'],
  ];

  const ALTS: ReadonlyArray<[string, string]> = [
    ['BCH', 'Bitcoin Cash'], ['ETC', 'Ethereum Classic'], ['FIL', 'Filecoin'], ['APT', 'Aptos'],
    ['SUI', 'Sui'], ['SEI', 'Sei'], ['INJ', 'Injective'], ['TIA', 'Celestia'], ['RUNE', 'THORChain'],
    ['AAVE', 'Aave'], ['MKR', 'Maker'], ['LDO', 'Lido DAO'], ['CRV', 'Curve DAO'], ['SNX', 'Synthetix'],
    ['COMP', 'Compound'], ['GRT', 'The Graph'], ['ALGO', 'Algorand'], ['VET', 'VeChain'],
    ['ICP', 'Internet Computer'], ['HBAR', 'Hedera'], ['EGLD', 'MultiversX'], ['SAND', 'The Sandbox'],
    ['MANA', 'Decentraland'], ['AXS', 'Axie Infinity'], ['GALA', 'Gala'], ['IMX', 'Immutable'],
    ['FLOW', 'Flow'], ['CHZ', 'Chiliz'], ['ENA', 'Ethena'], ['WIF', 'dogwifhat'], ['PEPE', 'Pepe'],
    ['BONK', 'Bonk'], ['FLOKI', 'Floki'], ['JUP', 'Jupiter'], ['PYTH', 'Pyth Network'],
    ['WLD', 'Worldcoin'], ['TON', 'Toncoin'],
  ];

  const KRAKEN_FX = new Set([
    'EURUSD', 'GBPUSD', 'USDJPY', 'AUDUSD', 'USDCAD', 'USDCHF', 'EURGBP', 'EURJPY', 'EURAUD',
    'EURCHF', 'EURCAD', 'AUDJPY',
  ]);

  const FX_WHOLE = [
    'EURUSD', 'GBPUSD', 'USDBRL', 'USDTRY', 'USDJPY', 'AUDUSD', 'USDCAD', 'USDCHF', 'NZDUSD', 'EURGBP',
    'EURJPY', 'GBPJPY', 'EURAUD', 'EURCHF', 'EURCAD', 'GBPCHF', 'GBPAUD', 'GBPCAD', 'AUDJPY', 'CADJPY',
    'CHFJPY', 'NZDJPY', 'AUDNZD', 'AUDCAD',
  ];

  function fxWhole(id: string): Row {
    if (id === 'USDBRL') return w(id, 'USD/BRL (USDT/BRL)', 'FX', 'binance', 'USDTBRL', F, F, F, '1m', F);
    if (id === 'USDTRY') return w(id, 'USD/TRY (USDT/TRY)', 'FX', 'binance', 'USDTTRY', F, F, F, '1m', F);
    return KRAKEN_FX.has(id) ? krakenFx(id) : yahooFx(id);
  }

  // Indices quoted outside the dollar, in points of their home currency.
  const INDEX_CURRENCY: Readonly<Record<string, string>> = {
    GER40: 'EUR', UK100: 'GBP', JPN225: 'JPY', STOXX50: 'EUR', FRA40: 'EUR', ESP35: 'EUR', SWI20: 'CHF',
    HK50: 'HKD', AUS200: 'AUD', CAN60: 'CAD', KOSPI: 'KRW', BOVESPA: 'BRL', SENSEX: 'INR', NIFTY50: 'INR',
    TAIEX: 'TWD', AEX25: 'EUR', MIB40: 'EUR',
  };

  /** A pair is priced in its second currency; ETH/BTC in bitcoin; the rest of the catalogue in dollars (USDT counted as dollars). */
  function currencyOf(row: Row): string {
    if (row.group === 'FX') return row.id.slice(3, 6);
    if (row.id === 'ETHBTC') return 'BTC';
    return INDEX_CURRENCY[row.id] ?? 'USD';
  }

  const NEW_YORK = 'America/New_York';
  const CHICAGO = 'America/Chicago';

  // Exchanges of the Yahoo indices and futures that do not trade in New York. CME Group's and
  // Cboe's products are Chicago's: should Yahoo count them in New York, their months are only
  // seen an hour later, never missed.
  const YAHOO_ZONE: Readonly<Record<string, string>> = {
    US100F: CHICAGO, SPX500F: CHICAGO, US30F: CHICAGO, US2000F: CHICAGO, VIX: CHICAGO,
    ZN10Y: CHICAGO, ZB30Y: CHICAGO, CORN: CHICAGO, WHEAT: CHICAGO, SOYBEANS: CHICAGO, CATTLE: CHICAGO, HOGS: CHICAGO,
    CAN60: 'America/Toronto', BOVESPA: 'America/Sao_Paulo',
    GER40: 'Europe/Berlin', STOXX50: 'Europe/Berlin', UK100: 'Europe/London', FRA40: 'Europe/Paris',
    ESP35: 'Europe/Madrid', SWI20: 'Europe/Zurich', AEX25: 'Europe/Amsterdam', MIB40: 'Europe/Rome',
    JPN225: 'Asia/Tokyo', HK50: 'Asia/Hong_Kong', KOSPI: 'Asia/Seoul', TAIEX: 'Asia/Taipei',
    SENSEX: 'Asia/Kolkata', NIFTY50: 'Asia/Kolkata', AUS200: 'Australia/Sydney',
  };

  /** Yahoo's currencies trade on London's clock; its other rows in New York unless listed. */
  function zoneOf(row: Row): string | undefined {
    if (row.venue !== 'yahoo') return undefined;
    if (row.group === 'FX') return 'Europe/London';
    return YAHOO_ZONE[row.id] ?? NEW_YORK;
  }

  return Object.freeze([
    // Crypto
    crypto('BTC', 'Bitcoin', true),
    crypto('ETH', 'Ethereum', true),
    crypto('SOL', 'Solana'),
    crypto('XRP', 'XRP'),
    crypto('BNB', 'BNB'),
    crypto('DOGE', 'Dogecoin'),
    crypto('ADA', 'Cardano'),
    crypto('LINK', 'Chainlink'),
    crypto('AVAX', 'Avalanche'),
    crypto('LTC', 'Litecoin'),
    crypto('TRX', 'TRON'),
    crypto('DOT', 'Polkadot'),
    crypto('POL', 'Polygon'),
    crypto('SHIB', 'Shiba Inu'),
    crypto('UNI', 'Uniswap'),
    crypto('ATOM', 'Cosmos'),
    crypto('XLM', 'Stellar'),
    crypto('NEAR', 'NEAR Protocol'),
    crypto('ARB', 'Arbitrum'),
    crypto('OP', 'Optimism'),
    w('HYPE', 'Hyperliquid (HYPE perp)', 'Crypto', 'hyperliquid', 'HYPE', F, F, F, '1m', F),
    crypto('ZEC', 'Zcash'),
    w('ETHBTC', 'ETH/BTC (ratio)', 'Crypto', 'binance', 'ETHBTC', F, F, F, '5m', F),
    // Gold
    w('XAUUSD', 'Gold (XAUT/USDT)', 'Gold', 'binance', 'XAUTUSDT', F, F, F, '1m', T),
    w('PAXG', 'Gold alt (PAXG/USDT)', 'Gold', 'binance', 'PAXGUSDT', F, F, T, '5m', F),
    // FX
    ...FX_WHOLE.map(fxWhole),
    // Indices
    idx('SPX500', 'S&P 500', '^GSPC', T, '1h'),
    idx('NAS100', 'Nasdaq 100', '^NDX', T, '1h'),
    idx('US30', 'Dow Jones', '^DJI', T, '1h'),
    idx('GER40', 'DAX 40', '^GDAXI', T, '4h', 15, 35),
    idx('UK100', 'FTSE 100', '^FTSE', T, '4h', 15, 35),
    idx('JPN225', 'Nikkei 225', '^N225', T, '4h', 20, 35),
    idx('US2000', 'Russell 2000', '^RUT', T, '4h', 15, 20),
    idx('STOXX50', 'Euro Stoxx 50', '^STOXX50E', T, '4h', 15, 35),
    idx('FRA40', 'CAC 40', '^FCHI', T, '4h', 15, 35),
    idx('ESP35', 'IBEX 35', '^IBEX', T, '4h', 15, 35),
    idx('SWI20', 'SMI 20', '^SSMI', T, '4h', 15, 35),
    idx('HK50', 'Hang Seng', '^HSI', T, '4h', 15, 35),
    idx('AUS200', 'ASX 200', '^AXJO', T, '4h', 15, 35),
    idx('VIX', 'VIX', '^VIX', T, '4h', 15, 20),
    w('DXY', 'Dollar Index (DXY)', 'Indices', 'yahoo', 'DX-Y.NYB', F, T, F, '4h', F, 10, 15 * 60_000),
    idx('US100F', 'Nasdaq 100 Futures', 'NQ=F', F, '1h', 10, 15),
    idx('SPX500F', 'S&P 500 Futures', 'ES=F', F, '1h', 10, 15),
    idx('US30F', 'Dow Futures', 'YM=F', F, '1h', 10, 15),
    idx('US2000F', 'Russell 2000 Futures', 'RTY=F', F, '1h', 10, 15),
    // Commodities
    cmdty('WTI', 'WTI Crude', 'CL=F', 10, 15),
    cmdty('BRENT', 'Brent Crude', 'BZ=F', 10, 15),
    cmdty('SILVER', 'Silver', 'SI=F', 10, 15),
    cmdty('NATGAS', 'Nat Gas', 'NG=F', 10, 15),
    cmdty('GOLDFUT', 'Gold Futures', 'GC=F', 10, 15),
    cmdty('COPPER', 'Copper', 'HG=F', 10, 15),
    cmdty('PLATINUM', 'Platinum', 'PL=F', 10, 15),
    cmdty('PALLADIUM', 'Palladium', 'PA=F', 10, 15),
    cmdty('CORN', 'Corn', 'ZC=F', 10, 15),
    cmdty('WHEAT', 'Wheat', 'ZW=F', 10, 15),
    cmdty('SOYBEANS', 'Soybeans', 'ZS=F', 10, 15),
    cmdty('COFFEE', 'Coffee', 'KC=F', 20, 30),
    cmdty('SUGAR', 'Sugar', 'SB=F', 20, 30),
    cmdty('COCOA', 'Cocoa', 'CC=F', 20, 30),
    // US Equities
    hlStock('TSLA', 'Tesla'),
    hlStock('NVDA', 'NVIDIA'),
    hlStock('MSFT', 'Microsoft'),
    hlStock('AAPL', 'Apple'),
    hlStock('META', 'Meta Platforms'),
    hlStock('GOOGL', 'Alphabet'),
    hlStock('ORCL', 'Oracle'),
    hlStock('AVGO', 'Broadcom'),
    hlStock('BABA', 'Alibaba'),
    hlStock('GME', 'GameStop'),
    hlStock('MSTR', 'Strategy'),
    hlStock('HOOD', 'Robinhood'),
    hlStock('CRCL', 'Circle'),
    hlStock('AMZN', 'Amazon'),
    hlStock('NFLX', 'Netflix'),
    hlStock('AMD', 'AMD'),
    hlStock('PLTR', 'Palantir'),
    hlStock('COIN', 'Coinbase'),
    stock('JPM', 'JPMorgan'),
    stock('DIS', 'Disney'),
    stock('BA', 'Boeing'),
    hlStock('INTC', 'Intel'),
    stock('WMT', 'Walmart'),
    stock('V', 'Visa'),
    stock('KO', 'Coca-Cola'),
    ...STOCKS.map(([id, name]) => yStock(id, name)),
    yStock('BRKB', 'Berkshire Hathaway', 'BRK-B'),
    // ETFs
    ...ETFS.map(([id, name]) => yEtf(id, name)),
    // FX on Yahoo; dollar-based pairs are quoted by the other currency alone
    yFx('USDMXN', 'USD/MXN', 'MXN=X'),
    yFx('USDZAR', 'USD/ZAR', 'ZAR=X'),
    yFx('USDSEK', 'USD/SEK', 'SEK=X'),
    yFx('USDNOK', 'USD/NOK', 'NOK=X'),
    yFx('USDSGD', 'USD/SGD', 'SGD=X'),
    yFx('USDPLN', 'USD/PLN', 'PLN=X'),
    yFx('USDHUF', 'USD/HUF', 'HUF=X'),
    yFx('USDCNY', 'USD/CNY', 'CNY=X'),
    yFx('USDINR', 'USD/INR', 'INR=X'),
    yFx('EURSEK', 'EUR/SEK', 'EURSEK=X'),
    yFx('EURNOK', 'EUR/NOK', 'EURNOK=X'),
    yFx('EURPLN', 'EUR/PLN', 'EURPLN=X'),
    // Indices
    idx('CAN60', 'TSX Composite', '^GSPTSE', T, '1h'),
    yIdxDelayed('KOSPI', 'KOSPI', '^KS11'),
    yIdxDelayed('BOVESPA', 'Bovespa', '^BVSP'),
    yIdxDelayed('SENSEX', 'Sensex', '^BSESN'),
    yIdxDelayed('NIFTY50', 'Nifty 50', '^NSEI'),
    yIdxDelayed('TAIEX', 'Taiwan TAIEX', '^TWII'),
    yIdxDelayed('AEX25', 'AEX', '^AEX'),
    yIdxDelayed('MIB40', 'FTSE MIB', 'FTSEMIB.MI'),
    // Commodities
    yFut('ZN10Y', '10Y T-Note', 'ZN=F'),
    yFut('ZB30Y', 'T-Bond', 'ZB=F'),
    yFut('CATTLE', 'Live Cattle', 'LE=F'),
    yFut('HOGS', 'Lean Hogs', 'HE=F'),
    yFut('COTTON', 'Cotton', 'CT=F', 20, 30),
    yFut('OJ', 'Orange Juice', 'OJ=F', 20, 30),
    // Crypto
    ...ALTS.map(([id, name]) => bCrypto(id, name)),
  ].map((row): Market => {
    const zone = zoneOf(row);
    return Object.freeze({ ...row, currency: currencyOf(row), ...(zone ? { exchangeZone: zone } : {}) });
  }));
}

export const MARKETS: readonly Market[] = catalogue();

// No prototype: a stored id such as "__proto__" or "constructor" must find no row.
const byId: Record<string, Market | undefined> = Object.create(null);
for (const row of MARKETS) byId[row.id] = row;

/** The row of an id, or undefined for an id the catalogue does not hold. */
export const MARKET_BY_ID: Readonly<Record<string, Market | undefined>> = Object.freeze(byId);

export function tfAllowed(mk: Market, tf: TF): boolean {
  return TF_RANK[tf] >= TF_RANK[mk.minTf];
}

export function weekAnchorFor(mk: Market): WeekAnchor {
  return mk.venue === 'binance' || mk.venue === 'yahoo' ? 'mon' : 'epoch';
}

export function isWeekendUTC(now: number): boolean {
  const day = new Date(now).getUTCDay();
  return day === 0 || day === 6;
}
