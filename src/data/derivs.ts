// Futures-crowding badge for crypto setups: funding rate and long/short account ratio of the
// matching USD-margined contract. Optional by nature: any failure just means no badge.
import type { Side } from '../engine/types';
import type { ServiceAccess } from './access';
import { getJSON, num } from './series';

export const CACHE_MS = 300_000;
const TIMEOUT_MS = 8_000;

/** Funding in percent and the long/short ratio, as the service gave them. */
interface Crowding {
  funding: number;
  ratio: number;
}

const getFapi = (access: ServiceAccess, path: string): Promise<unknown> =>
  getJSON(access.gates, 'Binance futures', `${access.endpoints.FAPI}${path}`, undefined, undefined, undefined, TIMEOUT_MS);

async function fetchCrowding(access: ServiceAccess, symbol: string): Promise<Crowding | undefined> {
  try {
    const sym = encodeURIComponent(symbol); // throws on a lone surrogate; the badge must not
    const [premium, ratios] = await Promise.all([
      getFapi(access, `/fapi/v1/premiumIndex?symbol=${sym}`),
      getFapi(access, `/futures/data/globalLongShortAccountRatio?symbol=${sym}&period=1h&limit=1`),
    ]);
    const funding = num((premium as { lastFundingRate?: unknown } | null)?.lastFundingRate) * 100;
    const first: unknown = Array.isArray(ratios) ? ratios[0] : undefined;
    const ratio = num((first as { longShortRatio?: unknown } | null | undefined)?.longShortRatio);
    if (!Number.isFinite(funding) || !Number.isFinite(ratio)) return undefined;
    return { funding, ratio };
  } catch {
    return undefined;
  }
}

const badgeText = (c: Crowding): string =>
  `funding ${c.funding >= 0 ? '+' : ''}${c.funding.toFixed(3)}% · L/S ${c.ratio.toFixed(2)}`;

/** The badges of one worker's run: each contract's figures are kept CACHE_MS, failures too. */
export class FuturesBadges {
  private readonly kept = new Map<string, { figures: Crowding | undefined; at: number }>();

  constructor(private readonly access: ServiceAccess) {}

  /**
   * The badge of a setup on `futuresSymbol`, or undefined when the futures data can't be had.
   * Never throws.
   */
  async badge(futuresSymbol: string, side: Side, now: number = Date.now()): Promise<string | undefined> {
    const hit = this.kept.get(futuresSymbol);
    let figures: Crowding | undefined;
    if (hit && now - hit.at < CACHE_MS) {
      figures = hit.figures;
    } else {
      figures = await fetchCrowding(this.access, futuresSymbol);
      this.kept.set(futuresSymbol, { figures, at: now });
    }
    if (figures === undefined) return undefined;
    const text = badgeText(figures);
    // The warnings judge the rounded figures the text shows.
    const f = Number(figures.funding.toFixed(3));
    const r = Number(figures.ratio.toFixed(2));
    if (side === 'BUY' && (f > 0.03 || r > 2)) return `${text} · ⚠ longs crowded`;
    if (side === 'SELL' && (f < -0.03 || r < 0.6)) return `${text} · ⚠ shorts crowded`;
    return text;
  }
}
