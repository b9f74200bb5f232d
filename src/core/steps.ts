// The strategy steps of a cell, and the filters they read: the market's daily bias and the higher
// timeframe's trend, each kept for a while so that the cells of a market ask for them once.
import type { ServiceAccess } from '../data/access';
import type { Market } from '../data/registry';
import type { TF } from '../data/timeframes';
import type { Route } from '../data/series';
import { fetchCandles } from '../data/venues';
import { FuturesBadges } from '../data/derivs';
import { DEFAULT_BREAKOUT, scanBreakout } from '../engine/breakout';
import { DEFAULT_PATTERNS, detectPattern } from '../engine/engulf';
import { DEFAULT_HUMANFIB, SIGNAL_RATIOS, scanHumanFib } from '../engine/humanfib';
import { adxLast, ema } from '../engine/indicators';
import { DEFAULT_CONFIG as ENGINE_CONFIG } from '../engine/kestrova';
import { detectLevelRejection } from '../engine/levelwatch';
import type { Candle, FibEngineConfig, HumanFibConfig } from '../engine/types';
import { dispatchPatternAlert } from './alerts';
import { clockNow } from './clock';
import {
  RunMemory, alertOnce, dropPending, isSeen, markDirty, markSeen, queueAlert, record, settleCell, type CellCtx, type SweepState,
} from './record';
import { TRIGGERED_PREFIX, type PatternAlert, type PendingFib } from './records';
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

const NO_TREND: TrendReading = { dir: 'none', strong: false };

type Bias = 'green' | 'red' | null;

const today = (): number => Math.floor(clockNow() / 86_400_000);

function lastEmas(candles: readonly Candle[]): [number, number] {
  const closes = candles.map((c) => c.close);
  return [ema(closes, 50).at(-1) ?? NaN, ema(closes, 200).at(-1) ?? NaN];
}

/**
 * What one worker's run has read of the markets and keeps across its sweeps: each market's daily
 * bias for the day, the higher timeframe's trend for a while, and the futures badges. `access` is
 * how the run reaches the services.
 */
export class Readings {
  private readonly trends = new Map<string, { t: TrendReading; at: number }>();
  private readonly biases = new Map<string, { day: number; color: Bias }>();
  // Loops that ask for the same market's bias at once share one request.
  private readonly biasInflight = new Map<string, Promise<Bias>>();

  /** What the run remembers of its own sweeps: alerted keys, bars evaluated, saves unanswered, symbols refused. */
  readonly memory = new RunMemory();

  readonly badges: FuturesBadges;

  constructor(readonly access: ServiceAccess) {
    this.badges = new FuturesBadges(access);
  }

  /** The market's bias is read for today: `dailyBias` will ask for no candles. */
  biasKnown(mk: Market): boolean {
    return this.biases.get(mk.id)?.day === today();
  }

  async dailyBias(mk: Market, route?: Route): Promise<Bias> {
    const day = today();
    const hit = this.biases.get(mk.id);
    if (hit && hit.day === day) return hit.color;
    const flightKey = `${mk.id}|${day}`;
    let flight = this.biasInflight.get(flightKey);
    if (!flight) {
      flight = (async () => {
        let color: Bias = null;
        try {
          const last = (await fetchCandles(this.access, mk, '1d', clockNow(), route)).at(-1);
          if (last) color = last.close > last.open ? 'green' : last.close < last.open ? 'red' : null;
        } catch {
          color = null;
        }
        this.biases.set(mk.id, { day, color });
        return color;
      })().finally(() => this.biasInflight.delete(flightKey));
      this.biasInflight.set(flightKey, flight);
    }
    return flight;
  }

  private cachedTrend(mk: Market, htf: TF): TrendReading | undefined {
    const hit = this.trends.get(`${mk.id}|${htf}`);
    if (!hit) return undefined;
    const age = clockNow() - hit.at;
    // A reading stamped ahead of the clock (a clock set back) is not trusted.
    return age >= 0 && age < HTF_CACHE_MS ? hit.t : undefined;
  }

  /** The market's trend on `htf` is at hand: `htfTrend` will ask for no candles. */
  trendKnown(mk: Market, htf: TF): boolean {
    return this.cachedTrend(mk, htf) !== undefined;
  }

  async htfTrend(mk: Market, tf: TF, route?: Route): Promise<TrendReading> {
    const htf = HTF_MAP[tf];
    if (!htf) return { ...NO_TREND };
    const key = `${mk.id}|${htf}`;
    const hit = this.cachedTrend(mk, htf);
    if (hit) return hit;
    try {
      const candles = await fetchCandles(this.access, mk, htf, clockNow(), route);
      const [e50, e200] = lastEmas(candles);
      const adx = adxLast(candles, 14);
      const t: TrendReading = {
        dir: !Number.isFinite(e50) || !Number.isFinite(e200) ? 'none' : e50 > e200 ? 'up' : 'down',
        strong: Number.isFinite(adx) && adx >= HTF_ADX_MIN,
      };
      this.trends.set(key, { t, at: clockNow() });
      return t;
    } catch {
      // Not stored: the next call tries again.
      return { ...NO_TREND };
    }
  }
}

/** Bars of a timeframe in which the Fibonacci scan looks for its swing; others take the engine's default. */
export const FIB_LOOKBACK: Readonly<Partial<Record<TF, number>>> = {
  '1m': 96,
  '5m': 96,
  '15m': 96,
  '1h': 48,
  '4h': 90,
  '1d': 90,
};

const stillOpen = (st: SweepState, id: string): boolean =>
  st.history.some((r) => r.id === id && r.outcome === 'open');

export async function fibStep(ctx: CellCtx, readings: Readings): Promise<void> {
  const { st, cell, candles } = ctx;
  const key = cell.key;
  const drop = () => dropPending(st, key);
  let pend: PendingFib | undefined = st.pending[key];
  if (pend && !SIGNAL_RATIOS.includes(pend.levelRatio as number)) {
    drop();
    pend = undefined;
  }
  let handled = false;
  if (pend) {
    const first = candles[0];
    // Its signal bar is gone from the series, or lies ahead of the clock (a clock set back), so
    // its life can't be counted: treat as expired.
    if ((first && pend.barTime < first.time) || pend.barTime > st.now) {
      drop();
    } else {
      const buy = pend.side === 'BUY';
      let i = 0;
      for (const c of candles) {
        if (c.time <= pend.barTime) continue;
        const trig = pend.trigger as number;
        const ext = pend.signalExtreme as number;
        if (buy ? c.high >= trig : c.low <= trig) {
          // A trigger on an older candle (the cell went unscanned for a while) is settled on the
          // candles after it first; only a trade one scan late and still open is news.
          const late = c !== candles[candles.length - 1];
          const got = await record(late ? { ...ctx, fresh: false } : ctx, key, {
            ...pend, entry: trig, barTime: c.time, confirm: TRIGGERED_PREFIX + pend.confirm,
          }, { trigger: true });
          if (late) {
            settleCell(st, cell, candles);
            if (got?.first && ctx.fresh && c === candles[candles.length - 2] && stillOpen(st, got.key)) {
              got.card.fresh = true;
              queueAlert(ctx, got.card, got.key);
            }
          }
          drop();
          handled = true;
          break;
        }
        if ((buy ? c.close < ext : c.close > ext) || i === (pend.expiryBars as number) - 1) {
          drop();
          break;
        }
        i++;
      }
    }
  }
  const bias = st.settings.fibDirection === 'bias' ? await readings.dailyBias(cell.mk, st.share.filter) : null;
  const s = st.settings;
  const cfg: HumanFibConfig = {
    ...DEFAULT_HUMANFIB,
    lookbackBars: FIB_LOOKBACK[cell.tf] ?? DEFAULT_HUMANFIB.lookbackBars,
    minScore: s.fibMinScore,
    adxMin: s.fibAdxMin,
    minRr: s.fibMinRr,
  };
  if (bias) cfg.sideLock = bias === 'green' ? 'BUY' : 'SELL';
  const sig = scanHumanFib(candles, cfg);
  const cur = st.pending[key];
  if (sig && (!cur || sig.barTime > cur.barTime)) {
    const suffix = bias === 'green' ? ' · day-bias ↑' : bias === 'red' ? ' · day-bias ↓' : '';
    st.pending[key] = { ...sig, confirm: sig.confirm + suffix };
    markDirty(st, 'pending');
  }
  if (!handled) await record(ctx, key, st.pending[key] ?? null, { ledger: false });
}

export async function breakoutStep(ctx: CellCtx, readings: Readings): Promise<void> {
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
      const t = await readings.htfTrend(ctx.cell.mk, ctx.cell.tf, ctx.st.share.filter);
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
  const row: PatternAlert = {
    marketId: cell.mk.id,
    label: cell.mk.label,
    tf: cell.tf,
    pattern: hit.pattern,
    side: hit.side,
    sizeAtr: hit.sizeAtr,
    withTrend: hit.withTrend,
    barTime: hit.barTime,
    foundAt: st.now,
  };
  st.patterns.unshift(row);
  if (st.patterns.length > PATTERN_CAP) st.patterns.length = PATTERN_CAP;
  markDirty(st, 'patterns');
  if (ctx.fresh) alertOnce(st, key, () => dispatchPatternAlert(row, s, ctx.cb));
}

export async function levelStep(ctx: CellCtx): Promise<void> {
  const cfg = { ...ENGINE_CONFIG, minScore: 0, minRr: 0 } as FibEngineConfig;
  for (const wf of ctx.st.config.watchedFibs) {
    if (wf.marketId !== ctx.cell.mk.id) continue;
    const setup = detectLevelRejection(ctx.candles, wf, cfg);
    await record(ctx, levelLiveKey(ctx.cell.mk.id, ctx.cell.tf, wf.id), setup);
  }
}
