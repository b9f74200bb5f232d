// The breakout, pattern and level steps of a cell, and the higher-timeframe trend filter.
import type { Market } from '../data/registry';
import type { TF } from '../data/timeframes';
import type { Route } from '../data/series';
import { fetchCandles } from '../data/venues';
import { DEFAULT_BREAKOUT, scanBreakout } from '../engine/breakout';
import { DEFAULT_PATTERNS, detectPattern } from '../engine/engulf';
import { adxLast, ema } from '../engine/indicators';
import { DEFAULT_CONFIG as ENGINE_CONFIG } from '../engine/kestrova';
import { detectLevelRejection } from '../engine/levelwatch';
import type { Candle, FibEngineConfig } from '../engine/types';
import { clockNow } from './clock';
import { isSeen, markSeen, record, type CellCtx } from './record';
import { PATTERN_CAP, boLiveKey, levelLiveKey, patternKey } from './store';

export interface TrendReading {
  dir: 'up' | 'down' | 'none';
  strong: boolean;
}

export const HTF_MAP: Readonly<Partial<Record<TF, TF>>> = {
  '1m': '15m', '5m': '1h', '15m': '4h', '1h': '1d', '4h': '1d', '1d': '1w',
};
export const HTF_ADX_MIN = 22;
export const HTF_CACHE_MS = 300_000;

export const _htfCache = new Map<string, { t: TrendReading; at: number }>();

const NO_TREND: TrendReading = { dir: 'none', strong: false };

function lastEmas(candles: readonly Candle[]): [number, number] {
  const closes = candles.map((c) => c.close);
  return [ema(closes, 50).at(-1) ?? NaN, ema(closes, 200).at(-1) ?? NaN];
}

function cachedTrend(mk: Market, htf: TF): TrendReading | undefined {
  const hit = _htfCache.get(`${mk.id}|${htf}`);
  if (!hit) return undefined;
  const age = clockNow() - hit.at;
  // A reading stamped ahead of the clock (a clock set back) is not trusted.
  return age >= 0 && age < HTF_CACHE_MS ? hit.t : undefined;
}

/** The market's trend on `htf` is at hand: `htfTrend` will ask for no candles. */
export function trendKnown(mk: Market, htf: TF): boolean {
  return cachedTrend(mk, htf) !== undefined;
}

export async function htfTrend(mk: Market, tf: TF, route?: Route): Promise<TrendReading> {
  const htf = HTF_MAP[tf];
  if (!htf) return { ...NO_TREND };
  const key = `${mk.id}|${htf}`;
  const hit = cachedTrend(mk, htf);
  if (hit) return hit;
  try {
    const candles = await fetchCandles(mk, htf, clockNow(), route);
    const [e50, e200] = lastEmas(candles);
    const adx = adxLast(candles, 14);
    const t: TrendReading = {
      dir: !Number.isFinite(e50) || !Number.isFinite(e200) ? 'none' : e50 > e200 ? 'up' : 'down',
      strong: Number.isFinite(adx) && adx >= HTF_ADX_MIN,
    };
    _htfCache.set(key, { t, at: clockNow() });
    return t;
  } catch {
    // Not stored: the next call tries again.
    return { ...NO_TREND };
  }
}

export async function breakoutStep(ctx: CellCtx): Promise<void> {
  const s = ctx.st.settings;
  let bo = scanBreakout(ctx.candles, {
    ...DEFAULT_BREAKOUT, minScore: s.boMinScore, minTouches: s.boMinTouches, minRr: s.boMinRr,
  });
  if (bo && s.boTrendFilter) {
    const [e50, e200] = lastEmas(ctx.candles);
    if (Number.isFinite(e50) && Number.isFinite(e200)) {
      if ((bo.side === 'BUY' && e50 <= e200) || (bo.side === 'SELL' && e50 >= e200)) bo = null;
    }
    if (bo) {
      const t = await htfTrend(ctx.cell.mk, ctx.cell.tf, ctx.st.share.filter);
      if (t.strong && ((bo.side === 'BUY' && t.dir === 'down') || (bo.side === 'SELL' && t.dir === 'up'))) bo = null;
    }
  }
  await record(ctx, boLiveKey(ctx.cell.mk.id, ctx.cell.tf), bo);
}

export async function patternStep(ctx: CellCtx): Promise<void> {
  const { st, cell } = ctx;
  const s = st.settings;
  const hit = detectPattern(ctx.candles, {
    ...DEFAULT_PATTERNS,
    engulf: s.patternEngulf, hammer: s.patternHammer, doji: s.patternDoji, withTrendOnly: s.patternWithTrend,
  });
  if (!hit) return;
  const key = patternKey(cell.mk.id, cell.tf, hit.pattern, hit.barTime);
  if (isSeen(st, key)) return;
  markSeen(st, key);
  // The list is saved even when the seen keys could not be: a row already listed is not new.
  if (st.patterns.some((p) => p.marketId === cell.mk.id && p.tf === cell.tf && p.pattern === hit.pattern &&
    p.barTime === hit.barTime)) return;
  st.patterns.unshift({
    marketId: cell.mk.id,
    label: cell.mk.label,
    tf: cell.tf,
    pattern: hit.pattern,
    side: hit.side,
    sizeAtr: hit.sizeAtr,
    withTrend: hit.withTrend,
    barTime: hit.barTime,
    foundAt: st.now,
  });
  if (st.patterns.length > PATTERN_CAP) st.patterns.length = PATTERN_CAP;
  st.patternsDirty = true;
  if (ctx.fresh && s.chromeNotifications && s.patternNotify) {
    const trend = hit.withTrend === null ? '' : hit.withTrend ? ' · with trend' : ' · against trend';
    st.alerts.push(() => ctx.cb.notify(
      `Kestrova 🕯 pattern — ${cell.mk.id} ${cell.tf}`,
      `${hit.pattern} (${hit.sizeAtr.toFixed(1)}×ATR)${trend}\nPattern watch — informational, not a trade signal.`,
      s.soundMode !== 'system',
    ));
  }
}

export async function levelStep(ctx: CellCtx): Promise<void> {
  const cfg = { ...ENGINE_CONFIG, minScore: 0, minRr: 0 } as FibEngineConfig;
  for (const wf of ctx.st.config.watchedFibs) {
    if (wf.marketId !== ctx.cell.mk.id) continue;
    const setup = detectLevelRejection(ctx.candles, wf, cfg);
    await record(ctx, levelLiveKey(ctx.cell.mk.id, ctx.cell.tf, wf.id), setup);
  }
}
