// Market-data origins, from config/origins.json; the build puts the file named by KESTROVA_ORIGINS
// (the test program's) in __KESTROVA_ORIGINS__. The host's content-security policy and HTTP
// client take them from the same file. Tests in Node hand their local server's origins to the
// `ServiceAccess` they make.
import origins from '../../config/origins.json';

export interface Endpoints {
  BINANCE_BASE: string;
  KRAKEN_BASE: string;
  HL_BASE: string;
  YAHOO_BASE: string;
  FAPI: string;
}

declare const __KESTROVA_ORIGINS__: Endpoints | undefined;

/** The origins this build was made with. */
export const DEFAULT_ENDPOINTS: Readonly<Endpoints> = Object.freeze({
  ...origins,
  ...(typeof __KESTROVA_ORIGINS__ !== 'undefined' ? __KESTROVA_ORIGINS__ : {}),
});
