// The chart view's texts, built from the stored setup. Pure.
import { chartTitle as setupChartTitle, strategyWords, type LiveSetup } from '../core/records';
import type { Candle } from '../engine/types';

const two = (n: number) => String(n).padStart(2, '0');

/** Text of the ledger outcome a reopened setup carries, or nothing. */
function outcomeOf(s: LiveSetup): string {
  return typeof s.outcomeTag === 'string' ? s.outcomeTag : '';
}

export function viewTitle(s: LiveSetup): string {
  const tag = outcomeOf(s);
  return `${s.marketId} · ${s.tf} · ${s.side} · ${strategyWords(s.strategy).title} · score ${s.score}` + (tag ? ` · ${tag}` : '');
}

export function documentTitle(s: LiveSetup): string {
  return `${s.marketId} ${s.tf} ${s.side} — Kestrova`;
}

/** The large view names the strategy in full where the cards show its tag. */
export const chartTitle = (s: LiveSetup): string => setupChartTitle(s, 'name');

/** 2026-12-14 08:00, in UTC. */
export function utcMinute(t: number): string {
  const d = new Date(t);
  if (!Number.isFinite(d.getTime())) return '—';
  return `${d.getUTCFullYear()}-${two(d.getUTCMonth() + 1)}-${two(d.getUTCDate())} ${two(d.getUTCHours())}:${two(d.getUTCMinutes())}`;
}

/** Spans every candle received, also those the chart leaves out. */
export function timesLabel(candles: readonly Candle[]): string {
  return `${utcMinute(candles[0]!.time)} → ${utcMinute(candles[candles.length - 1]!.time)} UTC`;
}

export function downloadName(s: LiveSetup, now: number): string {
  return `kestrova-${s.marketId || 'setup'}-${s.tf}-${now}.png`;
}

export const NO_SETUP = 'No setup selected — open a chart from the Kestrova panel.';

export function unavailableText(why: string): string {
  return `chart data unavailable (${why})`;
}
