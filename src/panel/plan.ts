// The texts of a setup card and its copied plan. Pure apart from reading the settings last shown.
import { fmtPct, fmtPrice } from '../core/format';
import { fmtRr, strategyWords, type LiveSetup, type Settings } from '../core/records';
import { sentimentLabel } from '../engine/sentiment';
import { panel } from './state';

type Sizing = Partial<Pick<Settings, 'accountSize' | 'riskPct'>>;

const shownSettings = (): Sizing => panel.state?.settings ?? {};

/** Tag text and tag class of a strategy; anything unknown reads as a Fibonacci setup. */
export function stratTagOf(strategy: string): [string, string] {
  const w = strategyWords(strategy);
  return [w.tag, w.tagClass];
}

/** A depth as a whole per cent; a reopened ledger row carries none, so no "NaN%". */
export const retraceText = (v: number | null | undefined): string =>
  typeof v === 'number' && Number.isFinite(v) ? fmtPct(v) : '—';

export const signed = (v: number): string => (v > 0 ? `+${v}` : String(v));

export function sizeText(accountSize: number, riskPct: number, entry: number, sl: number): string | null {
  const dist = Math.abs(entry - sl);
  if (!(accountSize > 0) || !(dist > 0) || !Number.isFinite(riskPct)) return null;
  const risk = (accountSize * riskPct) / 100;
  const units = risk / dist;
  if (!Number.isFinite(units)) return null;
  return `${units.toPrecision(4)} (≈$${Math.round(risk)} risk)`;
}

const accountOf = (st: Sizing) => (typeof st.accountSize === 'number' ? st.accountSize : 0);
const riskOf = (st: Sizing) => (typeof st.riskPct === 'number' ? st.riskPct : 1);

export function positionSize(s: LiveSetup, settings: Sizing = shownSettings()): string | null {
  return sizeText(accountOf(settings), riskOf(settings), s.entry, s.sl);
}

export function sentimentVsSide(s: Pick<LiveSetup, 'sentiment' | 'side'>): string {
  const v = s.sentiment;
  if (typeof v !== 'number' || Math.abs(v) < 20) return '';
  const withTrade = v >= 20 ? s.side === 'BUY' : s.side === 'SELL';
  return `${withTrade ? ' — with this ' : ' — against this '}${s.side}`;
}

export function tradePlanText(s: LiveSetup, settings: Sizing = shownSettings()): string {
  const lines = [
    `Kestrova — ${s.side} ${s.marketId} ${s.tf} (${strategyWords(s.strategy).name}) score ${s.score}`,
    `Entry ${fmtPrice(s.entry)} | SL ${fmtPrice(s.sl)} | TP1 ${fmtPrice(s.tp1)} | TP2 ${fmtPrice(s.tp2)} | R:R ${fmtRr(s.rr)}`,
  ];
  const size = positionSize(s, settings);
  if (size) lines.push(`Size: ${size} @ ${riskOf(settings)}% risk`);
  if (s.derivs) lines.push(`Derivs: ${s.derivs}`);
  if (typeof s.sentiment === 'number') {
    lines.push(`Sentiment: ${signed(s.sentiment)} (${sentimentLabel(s.sentiment)}${sentimentVsSide(s)})`);
  }
  lines.push('Not financial advice.');
  return lines.join('\n');
}
