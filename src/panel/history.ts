// Recent alerts: the ledger's newest rows through the filter bar, with the win/loss line. The list
// is rebuilt only when what it shows has changed, so a tooltip being read or a click in progress
// outlives a refresh.
import { historyStats } from '../core/history';
import { fmtDateTime, fmtPrice, precisionOf } from '../core/format';
import type { HistoryEntry } from '../core/records';
import { $, el, fill } from '../ui/dom';
import { openLargeChart } from './cardcharts';
import { passesFilters, readFilters, sortBy, timeCutoff } from './filters';
import { badgeOf, isChartable, reopenedSetup, statsText } from './ledger';
import { stratTagOf } from './plan';
import { ageSpan, dateFormat, resetAges, setText, sideGlyph, updateAges } from './rows';
import { changedSig, panel } from './state';

const HISTORY_ROWS = 12;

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
    resetAges('history');
    fill($('history'), ...shown.map(historyRow));
  }
  updateAges('history');
}

export function historyRow(e: HistoryEntry): HTMLElement {
  const [tag, tagClass] = stratTagOf(e.strategy);
  const [badge, badgeClass] = badgeOf(e.outcome);
  const d = precisionOf(e);
  const row = el('div', { class: 'histRow' },
    sideGlyph(e.side),
    el('span', { class: 'histLabel', text: `${e.marketId} ${e.tf}` }),
    el('span', { class: `stratTag ${tagClass}`, text: tag }),
    ageSpan('history', fmtDateTime(e.firedAt, dateFormat()), e.firedAt),
    el('span', {
      class: `histBadge ${badgeClass}`,
      title: `entry ${fmtPrice(e.entry, d)} · SL ${fmtPrice(e.sl, d)} · TP1 ${fmtPrice(e.tp1, d)} · score ${e.score}`,
      text: badge,
    }));
  if (isChartable(e)) {
    row.classList.add('clickable');
    row.title = "Open this alert's chart";
    row.addEventListener('click', () => void openLargeChart(reopenedSetup(e)));
  }
  return row;
}
