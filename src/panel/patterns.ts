// Pattern watch: the pattern hits as they came, newest first; informational, so never filtered.
import { fmtDateTime } from '../core/format';
import type { PatternAlert } from '../core/records';
import { $, el, fill } from '../ui/dom';
import { ageSpan, dateFormat, resetAges, sideGlyph, updateAges } from './rows';
import { changedSig, panel } from './state';

const PATTERN_ROWS = 10;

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
    resetAges('patterns');
    const list = $('patterns');
    if (!shown.length) {
      fill(list, el('div', { class: 'empty', text: 'No patterns yet — decisive engulfing candles on your watchlist appear here.' }));
    } else {
      fill(list, ...shown.map(patternRow));
    }
  }
  updateAges('patterns');
}
