// Live setup cards: the trade plan, size, futures line, sentiment, chart and the three actions.
import { sharePageUrl } from '../core/branding';
import { fmtAgo, fmtDateTime, fmtPrice, precisionOf } from '../core/format';
import {
  DEFAULT_DATE_FORMAT, DEFAULT_SHARE_LAYOUT, fmtRr, strategyWords, type LiveSetup,
} from '../core/records';
import { renderSharePng, shareText } from '../core/sharecard';
import { sentimentLabel } from '../engine/sentiment';
import { holdCaption, flashCaption } from '../ui/caption';
import { $, el, fill } from '../ui/dom';
import { pageRuntime } from '../ui/runtime';
import { isChartHidden, shareCandles, toggleChart, unwatchChart, watchChart } from './cardcharts';
import { passesFilters, readFilters, sortBy, timeCutoff } from './filters';
import { positionSize, retraceText, sentimentVsSide, signed, stratTagOf, tradePlanText } from './plan';
import { changedSig, panel } from './state';

export const MAX_LIVE_CARDS = 120;
const COPY_RESET_MS = 1800;
const SHARE_RESET_MS = 2500;
const SENTI_TIP =
  'Reads the last ~12 candles (body conviction, close location, size vs ATR, volume). Informational — not a gate, not a win probability.';

export function renderSetups(): void {
  const state = panel.state;
  if (!state) return;
  const f = readFilters();
  const cutoff = timeCutoff(f);
  const shown = state.live
    .filter((s) => passesFilters(f, cutoff, s.marketId, s.tf, s.strategy, s.score, s.foundAt))
    .sort(sortBy(f));
  const st = state.settings;
  const sig = JSON.stringify([
    f,
    Math.floor(Date.now() / 60_000),
    state.live.length,
    // Size rows and dates follow a settings change at once.
    st?.accountSize ?? 0, st?.riskPct ?? 1, st?.dateFormat ?? DEFAULT_DATE_FORMAT,
    ...shown.map((s) => [s.marketId, s.tf, s.strategy, s.side, s.barTime, s.foundAt, s.score, s.fresh,
      s.derivs ?? '', s.sentiment ?? '', s.confirm]),
  ]);
  if (!changedSig('setups', sig)) return;

  const list = $('setups');
  for (const wrap of Array.from(list.querySelectorAll<HTMLElement>('.chartWrap'))) unwatchChart(wrap);
  list.replaceChildren();

  const note = $('noSetups');
  note.hidden = shown.length > 0;
  if (!shown.length) {
    if (state.live.length) {
      fill(note, `${state.live.length} setup(s) hidden by filters.`, el('br'),
        el('span', { class: 'dim', text: 'Adjust or ✕ clear the filter bar above.' }));
    } else {
      fill(note, 'No confirmed setups right now.', el('br'),
        el('span', { class: 'dim', text: 'Alerts fire when a scored setup confirms on a closed bar.' }));
    }
  }

  for (const s of shown.slice(0, MAX_LIVE_CARDS)) list.append(setupCard(s));
  const more = shown.length - MAX_LIVE_CARDS;
  if (more > 0) {
    list.append(el('div', { class: 'empty' },
      el('span', { class: 'dim', text: `+${more} more setups — tighten filters or raise the score floor to focus.` })));
  }
}

function sentimentRow(s: LiveSetup): HTMLElement {
  const v = s.sentiment as number;
  const needle = el('span', { class: 'sentiNeedle' });
  needle.style.left = `${Math.max(0, Math.min(100, 50 + v / 2))}%`;
  const tone = v >= 20 ? 'pos' : v <= -20 ? 'neg' : 'flat';
  return el('div', { class: 'sentiRow', title: SENTI_TIP },
    el('span', { text: '🧭 sentiment' }),
    el('span', { class: 'sentiTrack' }, needle),
    el('span', { class: `sentiVal ${tone}`, text: signed(v) }),
    el('span', { text: sentimentLabel(v) + sentimentVsSide(s) }));
}

function planGrid(s: LiveSetup): HTMLElement {
  const d = precisionOf(s);
  const rows: Array<[string, string]> = [
    ['Entry', fmtPrice(s.entry, d)],
    ['Stop', fmtPrice(s.sl, d)],
    ['Target 1', fmtPrice(s.tp1, d)],
    ['Target 2', fmtPrice(s.tp2, d)],
    ['R:R', fmtRr(s.rr)],
    s.strategy === 'breakout' ? ['Level', fmtPrice(s.fib50, d)] : ['Retrace', retraceText(s.retracePct)],
  ];
  const size = positionSize(s);
  if (size) rows.push(['Size', size]);
  const grid = el('div', { class: 'grid' });
  for (const [k, v] of rows) grid.append(el('span', { class: 'k', text: k }), el('span', { class: 'v', text: v }));
  return grid;
}

export function setupCard(s: LiveSetup): HTMLElement {
  const [tag, tagClass] = stratTagOf(s.strategy);
  const head = el('div', { class: 'cardHead' },
    el('span', { class: `side ${s.side === 'SELL' ? 'sell' : 'buy'}`, text: s.side }),
    el('span', { class: 'sym', text: s.marketId }),
    el('span', { class: 'tfchip', text: s.tf }),
    el('span', {
      class: `stratTag ${tagClass}`,
      title: strategyWords(s.strategy).title,
      text: tag,
    }),
    el('span', { class: 'score', text: String(Math.round(s.score)) }));

  const derivs = s.derivs ? el('div', { class: 'derivsLine', text: `📊 ${s.derivs}` }) : el('div');
  const senti = typeof s.sentiment === 'number' && Number.isFinite(s.sentiment) ? sentimentRow(s) : el('div');

  const wrap = el('div', { class: 'chartWrap' });
  const hidden = isChartHidden(s);
  const toggle = el('button', {
    type: 'button', class: 'btn linklike chartToggle', text: hidden ? '▾ show chart' : '▴ hide chart',
  });
  toggle.addEventListener('click', () => toggleChart(wrap, s, toggle));

  const copy = el('button', {
    type: 'button', class: 'btn linklike copyBtn', title: 'Copy entry / stop / targets to clipboard', text: '📋 copy plan',
  });
  copy.addEventListener('click', () => void copyPlan(s, copy));
  const share = el('button', {
    type: 'button', class: 'btn linklike copyBtn',
    title: 'Copy a branded setup image and open a pre-filled X post — paste the image in', text: '🔗 share',
  });
  share.addEventListener('click', () => void shareSetup(s, share));

  const fmt = panel.state?.settings?.dateFormat ?? DEFAULT_DATE_FORMAT;
  const foot = el('div', { class: 'cardFoot' },
    el('span', { text: s.confirm ?? '' }),
    copy,
    share,
    el('span', { class: 'cardWhen', text: `${fmtDateTime(s.foundAt, fmt)} · ${fmtAgo(s.foundAt)}` }));

  const card = el('div', { class: s.fresh ? 'card fresh' : 'card' }, head, planGrid(s), derivs, senti, wrap, toggle, foot);
  watchChart(wrap, s);
  return card;
}

async function copyPlan(s: LiveSetup, btn: HTMLElement): Promise<void> {
  try {
    await navigator.clipboard.writeText(tradePlanText(s));
  } catch {
    return;
  }
  flashCaption(btn, '✓ copied', '📋 copy plan', COPY_RESET_MS);
}

export async function shareSetup(s: LiveSetup, btn: HTMLElement): Promise<void> {
  holdCaption(btn, '…');
  let shown = 'share failed';
  try {
    const got = await shareCandles(s);
    if ('error' in got) throw new Error(got.error);
    const st = panel.state?.settings;
    const png = await renderSharePng(s, got.candles, st?.shareLayout ?? DEFAULT_SHARE_LAYOUT, st?.dateFormat ?? DEFAULT_DATE_FORMAT);
    await navigator.clipboard.write([new ClipboardItem({ 'image/png': png })]);
    btn.textContent = shown = '✓ image copied';
    await pageRuntime().tabs.create({ url: sharePageUrl(shareText(s)) });
  } catch {
    shown = 'share failed';
  }
  flashCaption(btn, shown, '🔗 share', SHARE_RESET_MS);
}
