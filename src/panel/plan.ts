// The texts of a setup card and its copied plan. Pure apart from reading the settings last shown.
import { fmtPct, fmtPrice, precisionOf } from '../core/format';
import { fmtRr, strategyWords, type LiveSetup, type Settings } from '../core/records';
import { MARKET_BY_ID } from '../data/registry';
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

const SIGNS: Readonly<Record<string, string>> = { USD: '$', EUR: '€', GBP: '£', JPY: '¥' };

/** "$100", "£100", or "100 CHF" where no sign is common. */
const money = (amount: number, currency: string): string => {
  const sign = SIGNS[currency];
  return sign ? sign + amount : `${amount} ${currency}`;
};

/**
 * A stop distance is money of the currency the price is in. A pair based on the dollar converts it
 * back at the stop, where the loss is taken; any other market's size is the risk amount counted in
 * its own currency, and says so, rather than claim a dollar risk it does not carry.
 */
export function sizeText(accountSize: number, riskPct: number, entry: number, sl: number,
  currency = 'USD', dollarBase = false): string | null {
  const dist = Math.abs(entry - sl);
  if (!(accountSize > 0) || !(dist > 0) || !Number.isFinite(riskPct)) return null;
  const risk = (accountSize * riskPct) / 100;
  const inDollars = currency === 'USD' || dollarBase;
  if (dollarBase && !(sl > 0)) return null;
  const units = dollarBase ? (risk * sl) / dist : risk / dist;
  if (!Number.isFinite(units)) return null;
  return `${units.toPrecision(4)} (≈${money(Math.round(risk), inDollars ? 'USD' : currency)} risk)`;
}

const accountOf = (st: Sizing) => (typeof st.accountSize === 'number' ? st.accountSize : 0);
const riskOf = (st: Sizing) => (typeof st.riskPct === 'number' ? st.riskPct : 1);

export function positionSize(s: LiveSetup, settings: Sizing = shownSettings()): string | null {
  const mk = MARKET_BY_ID[s.marketId];
  const currency = mk?.currency ?? 'USD';
  const dollarBase = mk?.group === 'FX' && mk.id.startsWith('USD') && currency !== 'USD';
  return sizeText(accountOf(settings), riskOf(settings), s.entry, s.sl, currency, dollarBase);
}

export function sentimentVsSide(s: Pick<LiveSetup, 'sentiment' | 'side'>): string {
  const v = s.sentiment;
  if (typeof v !== 'number' || Math.abs(v) < 20) return '';
  const withTrade = v >= 20 ? s.side === 'BUY' : s.side === 'SELL';
  return `${withTrade ? ' — with this ' : ' — against this '}${s.side}`;
}

export function tradePlanText(s: LiveSetup, settings: Sizing = shownSettings()): string {
  const d = precisionOf(s);
  const lines = [
    `Kestrova — ${s.side} ${s.marketId} ${s.tf} (${strategyWords(s.strategy).name}) score ${s.score}`,
    `Entry ${fmtPrice(s.entry, d)} | SL ${fmtPrice(s.sl, d)} | TP1 ${fmtPrice(s.tp1, d)} | TP2 ${fmtPrice(s.tp2, d)} | R:R ${fmtRr(s.rr)}`,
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
