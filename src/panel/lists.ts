// Pattern watch and recent alerts. Each list is rebuilt only when what it shows has changed, so a
// tooltip being read or a click in progress outlives a refresh; the ages move on in place.
import { historyStats } from '../core/history';
import { fmtAgo, fmtDateTime, fmtPrice } from '../core/format';
import type { HistoryEntry, PatternAlert } from '../core/records';
import { $, el, fill } from '../ui/dom';
import { openLargeChart } from './cardcharts';
import { passesFilters, readFilters, sortBy, timeCutoff } from './filters';
import { badgeOf, isChartable, reopenedSetup, statsText } from './ledger';
import { stratTagOf } from './plan';
import { changedSig, panel } from './state';

const HISTORY_ROWS = 12;
const PATTERN_ROWS = 10;

const dateFormat = () => panel.state?.settings?.dateFormat ?? 'uk';

/** The age texts of the rows on screen, by list, with the times they count from. */
const ages = new Map<string, Array<{ span: HTMLElement; t: number }>>();

function ageSpan(list: string, title: string, t: number): HTMLElement {
  const span = el('span', { class: 'histWhen', title, text: fmtAgo(t) });
  ages.get(list)?.push({ span, t });
  return span;
}

function updateAges(list: string): void {
  for (const { span, t } of ages.get(list) ?? []) {
    const text = fmtAgo(t);
    if (span.textContent !== text) span.textContent = text;
  }
}

function setText(e: HTMLElement, text: string): void {
  if (e.textContent !== text) e.textContent = text;
}

function sideGlyph(side: string): HTMLElement {
  if (side === 'BUY' || side === 'bullish') return el('span', { class: 'histSide buy', text: '▲' });
  if (side === 'SELL' || side === 'bearish') return el('span', { class: 'histSide sell', text: '▼' });
  return el('span', { class: 'histSide', text: '◆' });
}

export function renderHistory(): void {
  const state = panel.state;
  if (!state) return;
  const f = readFilters();
  const cutoff = timeCutoff(f);
  const rows = state.history
    .filter((e) => passesFilters(f, cutoff, e.marketId, e.tf, e.strategy, e.score, e.firedAt))
    .sort(sortBy(f));

  const note = $('noHistory');
  note.hidden = rows.length > 0;
  setText(note, state.history.length ? `${state.history.length} alert(s) hidden by filters.` : 'No alerts fired yet.');
  setText($('histStats'), statsText(historyStats(rows)));
  // The whole rows go in: a click reopens a setup built from every field of its row.
  const shown = rows.slice(0, HISTORY_ROWS);
  if (changedSig('history', JSON.stringify([dateFormat(), shown]))) {
    ages.set('history', []);
    fill($('history'), ...shown.map(historyRow));
  }
  updateAges('history');
}

export function historyRow(e: HistoryEntry): HTMLElement {
  const [tag, tagClass] = stratTagOf(e.strategy);
  const [badge, badgeClass] = badgeOf(e.outcome);
  const row = el('div', { class: 'histRow' },
    sideGlyph(e.side),
    el('span', { class: 'histLabel', text: `${e.marketId} ${e.tf}` }),
    el('span', { class: `stratTag ${tagClass}`, text: tag }),
    ageSpan('history', fmtDateTime(e.firedAt, dateFormat()), e.firedAt),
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
    ageSpan('patterns', fmtDateTime(p.barTime, dateFormat()), p.foundAt));
}

export function renderPatterns(): void {
  const state = panel.state;
  if (!state) return;
  const section = $('patternSection');
  const rows = state.patterns;
  section.hidden = !(state.config?.engulfOn || rows.length > 0);
  if (section.hidden) return;
  const shown = rows.slice(0, PATTERN_ROWS);
  if (changedSig('patterns', JSON.stringify([dateFormat(), shown]))) {
    ages.set('patterns', []);
    const list = $('patterns');
    if (!shown.length) {
      fill(list, el('div', { class: 'empty', text: 'No patterns yet — decisive engulfing candles on your watchlist appear here.' }));
    } else {
      fill(list, ...shown.map(patternRow));
    }
  }
  updateAges('patterns');
}
