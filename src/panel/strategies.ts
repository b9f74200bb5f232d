// Strategies: one row per strategy with its on switch and badges, and the market list it opens.
import { PATTERN_WATCH_TITLE, STRATEGY_WORDS, type Settings } from '../core/records';
import { MARKETS, type Market } from '../data/registry';
import { $, el, fill } from '../ui/dom';
import { changedSig, panel } from './state';
import type { SaveConfig } from './watchlist';

export const GROUPS = ['Crypto', 'Gold', 'FX', 'Indices', 'Commodities', 'ETFs', 'US Equities'];

type OnField = 'fibOn' | 'breakoutOn' | 'engulfOn';
type MarketField = 'markets' | 'breakoutMarkets' | 'engulfMarkets';

interface StratRow {
  key: string;
  label: string;
  on: OnField;
  list: MarketField;
  badges(s: Settings): Array<[string, string]>;
}

const STRATS: StratRow[] = [
  {
    key: 'fib', label: STRATEGY_WORDS.fib.title, on: 'fibOn', list: 'markets',
    badges: (s) => [['≥' + s.fibMinTf, 'Fib signals run on ' + s.fibMinTf + " and above — the strategy's own timeframe floor (change it in Settings → Fib 50% Retracement). Faster TFs showed no out-of-sample edge, so they're opt-in. The TIMEFRAMES chips below still apply to the other strategies."]],
  },
  {
    key: 'bo', label: STRATEGY_WORDS.breakout.title, on: 'breakoutOn', list: 'breakoutMarkets',
    badges: () => [['≥4h', 'Backtest: sub-4h breakouts are net losers; the edge lives on 4h and above']],
  },
  {
    key: 'eng', label: PATTERN_WATCH_TITLE, on: 'engulfOn', list: 'engulfMarkets',
    badges: (s) => [
      ['notifier', 'Pattern heads-up only — engulfings, hammers/shooting stars, big dojis (pick which in Settings). No trade plan, no score: our backtests found no standalone trading edge, so this reports the pattern and its trend context for YOUR read.'],
      ['≥' + s.patternMinTf, 'Pattern watch runs on ' + s.patternMinTf + ' and above — its own floor, set in Settings → Pattern watch.'],
    ],
  },
];

/** The row of a key; any key that is not fib or breakout means the pattern strategy. */
function stratRow(strat: string): StratRow {
  return STRATS.find((r) => r.key === strat) ?? STRATS[2]!;
}

const badge = (text: string, tip: string) => el('span', { class: 'badge', title: tip, text });

export function marketBadges(m: Market): HTMLElement[] {
  const out: HTMLElement[] = [];
  if (m.synthetic) out.push(badge('synthetic', 'Derived/oracle proxy — tracks the underlying, is not the underlying'));
  if (m.delayedMin) out.push(badge('~' + m.delayedMin + 'm delay', 'Free delayed feed — only higher timeframes are enabled, where the delay is irrelevant'));
  if (m.usHours) out.push(badge('session', 'Exchange-session market — weekends suppressed'));
  if (m.thin) out.push(badge('thin', 'Lower liquidity — expect rougher structure'));
  if (m.minTf !== '1m') out.push(badge('≥' + m.minTf, 'Timeframes below ' + m.minTf + ' are suppressed for this market'));
  return out;
}

export function renderStrategies(save: SaveConfig): void {
  const st = panel.state;
  if (!st) return;
  const c = st.config;
  const open = STRATS.filter((r) => panel.expandedStrats.has(r.key)).map((r) => r.key);
  const sig = JSON.stringify([c.fibOn, c.breakoutOn, c.engulfOn, c.markets, c.breakoutMarkets, c.engulfMarkets,
    st.settings.fibMinTf, st.settings.patternMinTf, open]);
  if (!changedSig('strategies', sig)) return;

  // A tick while the user types in a search box must not take the caret away.
  const active = document.activeElement;
  const typing = active instanceof HTMLInputElement && active.classList.contains('mfilter')
    ? { strat: active.dataset.strat, start: active.selectionStart, end: active.selectionEnd } : null;

  const box = $('strategies');
  fill(box);
  for (const row of STRATS) {
    const on = c[row.on] === true;
    const ids = c[row.list];
    const isOpen = panel.expandedStrats.has(row.key);
    const idle = on && ids.length === 0;

    const check = el('input', { type: 'checkbox' });
    check.checked = on;
    check.addEventListener('change', () => void setStratOn(row.key, check.checked, save));

    const count = el('button', {
      class: 'btn small countBtn' + (idle ? ' zero' : ''), type: 'button',
      title: idle ? 'Strategy is ON but scanning nothing — pick at least one market' : 'Choose which markets this strategy scans',
      text: `${ids.length}/${MARKETS.length} markets ${isOpen ? '▴' : '▾'}`,
    });
    count.addEventListener('click', () => {
      if (isOpen) panel.expandedStrats.delete(row.key);
      else panel.expandedStrats.add(row.key);
      renderStrategies(save);
    });

    box.append(el('div', { class: 'stratHead' },
      el('label', { class: 'mrow stratMain' }, check, el('span', { class: 'mlabel', text: row.label }),
        ...row.badges(st.settings).map(([t, tip]) => badge(t, tip))),
      count));
    if (isOpen) box.append(marketList(row.key, ids, save));
  }

  if (typing) {
    const again = box.querySelector<HTMLInputElement>(`input.mfilter[data-strat="${typing.strat}"]`);
    if (again) {
      again.focus();
      again.setSelectionRange(typing.start, typing.end);
    }
  }
}

export function marketList(strat: string, selected: readonly string[], save: SaveConfig): HTMLElement {
  const ticked = new Set(selected);

  const all = el('button', { class: 'btn linklike toolBtn', type: 'button', text: 'select all' });
  all.addEventListener('click', () => void setStratMarkets(strat, MARKETS.map((m) => m.id), save));
  const none = el('button', { class: 'btn linklike toolBtn', type: 'button', text: 'clear' });
  none.addEventListener('click', () => void setStratMarkets(strat, [], save));

  const search = el('input', { type: 'search', placeholder: 'filter markets…', class: 'mfilter', 'data-strat': strat });
  search.value = panel.marketSearch.get(strat) ?? '';

  const block = el('div', { class: 'stratMarkets' }, el('div', { class: 'listTools' }, all, none), search);
  const groups: Array<{ title: HTMLElement; rows: Array<{ row: HTMLElement; hay: string }> }> = [];
  for (const g of GROUPS) {
    const members = MARKETS.filter((m) => m.group === g);
    if (!members.length) continue;
    const title = el('div', { class: 'groupTitle', text: g });
    block.append(title);
    const rows = members.map((m) => {
      const box = el('input', { type: 'checkbox' });
      box.checked = ticked.has(m.id);
      box.addEventListener('change', () => void toggleStratMarket(strat, m.id, box.checked, save));
      const row = el('label', { class: 'mrow' }, box, el('span', { class: 'mlabel', text: m.label }), ...marketBadges(m));
      block.append(row);
      return { row, hay: `${m.id} ${m.label} ${m.group}`.toLowerCase() };
    });
    groups.push({ title, rows });
  }

  const apply = () => {
    const q = search.value.trim().toLowerCase();
    for (const g of groups) {
      let shown = 0;
      for (const r of g.rows) {
        r.row.hidden = q !== '' && !r.hay.includes(q);
        if (!r.row.hidden) shown++;
      }
      g.title.hidden = shown === 0;
    }
  };
  search.addEventListener('input', () => {
    panel.marketSearch.set(strat, search.value);
    apply();
  });
  apply();
  return block;
}

export function stratMarketsOf(strat: string): string[] {
  return panel.state ? panel.state.config[stratRow(strat).list] : [];
}

export function setStratOn(strat: string, on: boolean, save: SaveConfig): Promise<void> {
  const c = panel.state?.config;
  return c ? save({ ...c, [stratRow(strat).on]: on }) : Promise.resolve();
}

export function setStratMarkets(strat: string, ids: string[], save: SaveConfig): Promise<void> {
  const c = panel.state?.config;
  return c ? save({ ...c, [stratRow(strat).list]: ids }) : Promise.resolve();
}

export function toggleStratMarket(strat: string, id: string, on: boolean, save: SaveConfig): Promise<void> {
  const cur = stratMarketsOf(strat);
  const next = on ? [...new Set([...cur, id])] : cur.filter((x) => x !== id);
  return setStratMarkets(strat, next, save);
}
