// Market-data origins, from config/origins.json; the build puts the file named by KESTROVA_ORIGINS
// (the test program's) in __KESTROVA_ORIGINS__. The host's content-security policy and HTTP
// client take them from the same file. Tests in Node point them at a local server with setEndpoints.
import origins from '../../config/origins.json';

export interface Endpoints {
  BINANCE_BASE: string;
  KRAKEN_BASE: string;
  HL_BASE: string;
  YAHOO_BASE: string;
  FAPI: string;
}

declare const __KESTROVA_ORIGINS__: Endpoints | undefined;

const DEFAULT_ENDPOINTS: Endpoints = origins;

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
