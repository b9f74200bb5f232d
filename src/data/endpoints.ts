// Market-data origins. The build fills __KESTROVA_ORIGINS__ from config/origins.json (or the file
// named by KESTROVA_ORIGINS); the host's content-security policy is made from the same file.
// Tests in Node point them at a local server with setEndpoints.

export interface Endpoints {
  BINANCE_BASE: string;
  KRAKEN_BASE: string;
  HL_BASE: string;
  YAHOO_BASE: string;
  FAPI: string;
}

declare const __KESTROVA_ORIGINS__: Endpoints | undefined;

const DEFAULT_ENDPOINTS: Endpoints = {
  BINANCE_BASE: 'https://api.binance.com',
  KRAKEN_BASE: 'https://api.kraken.com',
  HL_BASE: 'https://api.hyperliquid.xyz',
  YAHOO_BASE: 'https://query1.finance.yahoo.com',
  FAPI: 'https://fapi.binance.com',
};

export const ENDPOINTS: Endpoints = {
  ...DEFAULT_ENDPOINTS,
  ...(typeof __KESTROVA_ORIGINS__ !== 'undefined' ? __KESTROVA_ORIGINS__ : {}),
};

export function setEndpoints(over: Partial<Endpoints>): void {
  Object.assign(ENDPOINTS, over);
}

export function resetEndpoints(): void {
  Object.assign(ENDPOINTS, DEFAULT_ENDPOINTS);
}
