// Pattern watch and recent alerts. Neither has a signature: both are rebuilt on every call.
import { historyStats } from '../core/history';
import { fmtAgo, fmtDateTime, fmtPrice } from '../core/format';
import type { HistoryEntry, PatternAlert } from '../core/records';
import { $, el, fill } from '../ui/dom';
import { openLargeChart } from './cardcharts';
import { passesFilters, readFilters, sortBy, timeCutoff } from './filters';
import { badgeOf, isChartable, reopenedSetup, statsText } from './ledger';
import { stratTagOf } from './plan';
import { panel } from './state';

const HISTORY_ROWS = 12;
const PATTERN_ROWS = 10;

const dateFormat = () => panel.state?.settings?.dateFormat ?? 'uk';

function sideGlyph(side: string): HTMLElement {
  if (side === 'BUY' || side === 'bullish') return el('span', { class: 'histSide buy', text: '▲' });
  if (side === 'SELL' || side === 'bearish') return el('span', { class: 'histSide sell', text: '▼' });
  return el('span', { class: 'histSide', text: '◆' });
}

export function renderHistory(): void {
  const state = panel.state;
  if (!state) return;
  const list = $('history');
  list.replaceChildren();
  const f = readFilters();
  const cutoff = timeCutoff(f);
  const rows = state.history
    .filter((e) => passesFilters(f, cutoff, e.marketId, e.tf, e.strategy, e.score, e.firedAt))
    .sort(sortBy(f));

  const note = $('noHistory');
  note.hidden = rows.length > 0;
  note.textContent = state.history.length ? `${state.history.length} alert(s) hidden by filters.` : 'No alerts fired yet.';
  $('histStats').textContent = statsText(historyStats(rows));
  for (const e of rows.slice(0, HISTORY_ROWS)) list.append(historyRow(e));
}

export function historyRow(e: HistoryEntry): HTMLElement {
  const [tag, tagClass] = stratTagOf(e.strategy);
  const [badge, badgeClass] = badgeOf(e.outcome);
  const row = el('div', { class: 'histRow' },
    sideGlyph(e.side),
    el('span', { class: 'histLabel', text: `${e.marketId} ${e.tf}` }),
    el('span', { class: `stratTag ${tagClass}`, text: tag }),
    el('span', { class: 'histWhen', title: fmtDateTime(e.firedAt, dateFormat()), text: fmtAgo(e.firedAt) }),
    el('span', {
      class: `histBadge ${badgeClass}`,
      title: `entry ${fmtPrice(e.entry)} · SL ${fmtPrice(e.sl)} · TP1 ${fmtPrice(e.tp1)} · score ${e.score}`,
      text: badge,
    }));
  if (isChartable(e)) {
    row.classList.add('clickable');
    row.title = "Open this alert's chart";
    row.addEventListener('click', () => void openLargeChart(reopenedSetup(e)));
  }
  return row;
}

function trendBadge(p: PatternAlert): string {
  if (p.side === 'neutral') return 'indecision';
  if (p.withTrend === null || p.withTrend === undefined) return 'trend n/a';
  return p.withTrend ? 'with trend' : 'against trend';
}

function patternRow(p: PatternAlert): HTMLElement {
  const size = Number.isFinite(p.sizeAtr) ? p.sizeAtr.toFixed(1) : '—';
  return el('div', { class: 'histRow' },
    sideGlyph(p.side),
    el('span', { class: 'histLabel', text: `${p.marketId} ${p.tf} — ${p.pattern}` }),
    el('span', {
      class: 'badge',
      title: `${size}×ATR · pattern watch is informational — not a trade signal`,
      text: trendBadge(p),
    }),
    el('span', { class: 'histWhen', title: fmtDateTime(p.barTime, dateFormat()), text: fmtAgo(p.foundAt) }));
}

export function renderPatterns(): void {
  const state = panel.state;
  if (!state) return;
  const section = $('patternSection');
  const rows = state.patterns;
  section.hidden = !(state.config?.engulfOn || rows.length > 0);
  if (section.hidden) return;
  const list = $('patterns');
  if (!rows.length) {
    fill(list, el('div', { class: 'empty', text: 'No patterns yet — decisive engulfing candles on your watchlist appear here.' }));
    return;
  }
  fill(list, ...rows.slice(0, PATTERN_ROWS).map(patternRow));
}
