// Futures-crowding badge for crypto setups: funding rate and long/short account ratio of the
// matching USD-margined contract. Optional by nature: any failure just means no badge.
import type { Side } from '../engine/types';
import { ENDPOINTS } from './endpoints';
import { getJSON, num } from './series';

export const CACHE_MS = 300_000;
const TIMEOUT_MS = 8_000;

/** Badge text without its warning, or undefined for a failed fetch; failures are cached too. */
const cache = new Map<string, { text: string | undefined; at: number }>();

/** Forget every badge kept, as a new worker starts: for tests that begin each case afresh. */
export function forgetBadges(): void {
  cache.clear();
}

const getFapi = (path: string): Promise<unknown> =>
  getJSON('Binance futures', `${ENDPOINTS.FAPI}${path}`, undefined, undefined, undefined, TIMEOUT_MS);

async function fetchText(symbol: string): Promise<string | undefined> {
  try {
    const sym = encodeURIComponent(symbol); // throws on a lone surrogate; the badge must not
    const [premium, ratios] = await Promise.all([
      getFapi(`/fapi/v1/premiumIndex?symbol=${sym}`),
      getFapi(`/futures/data/globalLongShortAccountRatio?symbol=${sym}&period=1h&limit=1`),
    ]);
    const funding = num((premium as { lastFundingRate?: unknown } | null)?.lastFundingRate) * 100;
    const first: unknown = Array.isArray(ratios) ? ratios[0] : undefined;
    const ratio = num((first as { longShortRatio?: unknown } | null | undefined)?.longShortRatio);
    if (!Number.isFinite(funding) || !Number.isFinite(ratio)) return undefined;
    return `funding ${funding >= 0 ? '+' : ''}${funding.toFixed(3)}% · L/S ${ratio.toFixed(2)}`;
  } catch {
    return undefined;
  }
}

/**
 * The badge of a setup on `futuresSymbol`, or undefined when the futures data can't be had.
 * Never throws. Warnings judge the rounded figures the text shows.
 */
export async function derivsBadge(futuresSymbol: string, side: Side, now: number = Date.now()):
  Promise<string | undefined> {
  const hit = cache.get(futuresSymbol);
  let text: string | undefined;
  if (hit && now - hit.at < CACHE_MS) {
    text = hit.text;
  } else {
    text = await fetchText(futuresSymbol);
    cache.set(futuresSymbol, { text, at: now });
  }
  if (text === undefined) return undefined;

  const funding = num(/funding ([^%]*)%/.exec(text)?.[1]);
  const ratio = num(/L\/S (\S+)/.exec(text)?.[1]);
  const f = Number.isFinite(funding) ? funding : 0;
  const r = Number.isFinite(ratio) ? ratio : 1;
  if (side === 'BUY' && (f > 0.03 || r > 2)) return `${text} · ⚠ longs crowded`;
  if (side === 'SELL' && (f < -0.03 || r < 0.6)) return `${text} · ⚠ shorts crowded`;
  return text;
}
