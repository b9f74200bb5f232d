// Evaluation of one due cell: fetch, mark, settle, then the strategy steps.
import type { Market } from '../data/registry';
import { TF_MS, type TF } from '../data/timeframes';
import { errorText } from '../runtime/errors';
import type { Route } from '../data/series';
import { fetchCandles } from '../data/venues';
import { DEFAULT_HUMANFIB, SIGNAL_RATIOS, scanHumanFib } from '../engine/humanfib';
import type { HumanFibConfig } from '../engine/types';
import { clockNow } from './clock';
import { resolveCell } from './history';
import { record, type AlertCallbacks, type CellCtx, type DueCell, type SweepState } from './record';
import { TRIGGERED_PREFIX } from './records';
import { boLiveKey, type PendingFib } from './store';
import { breakoutStep, levelStep, patternStep } from './steps';

/** Bar length for the freshness test; a month counts as 31 days. */
export function approxTfMs(tf: TF): number {
  return TF_MS[tf];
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

export type Bias = 'green' | 'red' | null;

export const biasCache = new Map<string, { day: number; color: Bias }>();

// Loops that ask for the same market's bias at once share one request.
const biasInflight = new Map<string, Promise<Bias>>();

const today = (): number => Math.floor(clockNow() / 86_400_000);

/** The market's bias is read for today: `dailyBias` will ask for no candles. */
export function biasKnown(mk: Market): boolean {
  return biasCache.get(mk.id)?.day === today();
}

export async function dailyBias(mk: Market, route?: Route): Promise<Bias> {
  const day = today();
  const hit = biasCache.get(mk.id);
  if (hit && hit.day === day) return hit.color;
  const flightKey = `${mk.id}|${day}`;
  let flight = biasInflight.get(flightKey);
  if (!flight) {
    flight = (async () => {
      let color: Bias = null;
      try {
        const last = (await fetchCandles(mk, '1d', clockNow(), route)).at(-1);
        if (last) color = last.close > last.open ? 'green' : last.close < last.open ? 'red' : null;
      } catch {
        color = null;
      }
      biasCache.set(mk.id, { day, color });
      return color;
    })().finally(() => biasInflight.delete(flightKey));
    biasInflight.set(flightKey, flight);
  }
  return flight;
}


async function fibStep(ctx: CellCtx): Promise<void> {
  const { st, cell, candles } = ctx;
  const key = cell.key;
  const drop = () => {
    delete st.pending[key];
    st.pendingDirty = true;
  };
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
          // A trigger on an older candle (the cell went unscanned for a while) is history: the
          // candles after it may already have stopped it, so it is settled now and not alerted.
          const late = c !== candles[candles.length - 1];
          await record(late ? { ...ctx, fresh: false } : ctx, key, {
            ...pend, entry: trig, barTime: c.time, confirm: TRIGGERED_PREFIX + pend.confirm,
          });
          if (late && resolveCell(st.history, cell.mk.id, cell.tf, candles, st.now)) {
            st.historyDirty = true;
            st.historyFlushDirty = true;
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
  const bias = st.settings.fibDirection === 'bias' ? await dailyBias(cell.mk, st.share.filter) : null;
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
    st.pendingDirty = true;
  }
  if (!handled) await record(ctx, key, st.pending[key] ?? null, { ledger: false });
}

/** The body of a cell loop; never raises. */
export async function evaluateCell(cell: DueCell, st: SweepState, cb: AlertCallbacks): Promise<void> {
  const { mk, tf } = cell;
  let fetched = false;
  try {
    const candles = await fetchCandles(mk, tf, st.now, st.share.cell);
    fetched = true;
    const newest = candles.at(-1)?.time ?? 0;
    const fresh = cell.barOpen - newest <= 1.5 * approxTfMs(tf);
    if (resolveCell(st.history, mk.id, tf, candles, st.now)) {
      st.historyDirty = true;
      st.historyFlushDirty = true;
    }
    const ctx: CellCtx = { cell, candles, fresh, st, cb };
    if (cell.wantFib) await fibStep(ctx);
    else {
      if (st.live.delete(cell.key)) st.liveDirty = true;
      if (st.pending[cell.key]) {
        delete st.pending[cell.key];
        st.pendingDirty = true;
      }
    }
    if (cell.wantBo) await breakoutStep(ctx);
    else if (st.live.delete(boLiveKey(mk.id, tf))) st.liveDirty = true;
    if (cell.wantEng) await patternStep(ctx);
    if (cell.wantLevel) await levelStep(ctx);
  } catch (e) {
    st.errors.push(`${mk.id} ${tf}: ${errorText(e)}`.slice(0, 200));
  }
  // Only now, with what the bar gave in the sweep's state: a save made by another loop while
  // this cell was still at work must not store its bar as scanned without its findings.
  if (fetched && cell.dataReady) st.lastBars[cell.key] = cell.barOpen;
}
