// Watchlist editors: strategies with their market lists, pinned swings, timeframes. Every edit
// sends the whole watchlist; the service's stored copy comes back with the next refresh.
import { fmtPrice } from '../core/format';
import type { ScanConfig, Settings } from '../core/records';
import { MARKETS, type Market } from '../data/registry';
import { TFS, type TF } from '../data/timeframes';
import type { WatchedFib } from '../engine/types';
import { $, el, fill } from '../ui/dom';
import { parseAmount } from '../ui/numbers';
import { send } from '../ui/send';
import { refresh } from './refresh';
import { changedSig, panel } from './state';

export const GROUPS = ['Crypto', 'Gold', 'FX', 'Indices', 'Commodities', 'ETFs', 'US Equities'];

/** Strategies whose market list is open. */
export const expandedStrats = new Set<string>();
/** What was typed in each strategy's market search; a rebuild of the list keeps it. */
const marketSearch = new Map<string, string>();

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
    key: 'fib', label: 'Fib 50% Retracement', on: 'fibOn', list: 'markets',
    badges: (s) => [['≥' + s.fibMinTf, 'Fib signals run on ' + s.fibMinTf + " and above — the strategy's own timeframe floor (change it in Settings → Fib 50% Retracement). Faster TFs showed no out-of-sample edge, so they're opt-in. The TIMEFRAMES chips below still apply to the other strategies."]],
  },
  {
    key: 'bo', label: 'Range Breakout', on: 'breakoutOn', list: 'breakoutMarkets',
    badges: () => [['≥4h', 'Backtest: sub-4h breakouts are net losers; the edge lives on 4h and above']],
  },
  {
    key: 'eng', label: 'Candlestick Patterns', on: 'engulfOn', list: 'engulfMarkets',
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

// ---- Strategies ----

export function renderStrategies(): void {
  const st = panel.state;
  if (!st) return;
  const c = st.config;
  const open = STRATS.filter((r) => expandedStrats.has(r.key)).map((r) => r.key);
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
    const isOpen = expandedStrats.has(row.key);
    const idle = on && ids.length === 0;

    const check = el('input', { type: 'checkbox' });
    check.checked = on;
    check.addEventListener('change', () => void setStratOn(row.key, check.checked));

    const count = el('button', {
      class: 'btn small countBtn' + (idle ? ' zero' : ''), type: 'button',
      title: idle ? 'Strategy is ON but scanning nothing — pick at least one market' : 'Choose which markets this strategy scans',
      text: `${ids.length}/${MARKETS.length} markets ${isOpen ? '▴' : '▾'}`,
    });
    count.addEventListener('click', () => {
      if (isOpen) expandedStrats.delete(row.key);
      else expandedStrats.add(row.key);
      renderStrategies();
    });

    box.append(el('div', { class: 'stratHead' },
      el('label', { class: 'mrow stratMain' }, check, el('span', { class: 'mlabel', text: row.label }),
        ...row.badges(st.settings).map(([t, tip]) => badge(t, tip))),
      count));
    if (isOpen) box.append(marketList(row.key, ids));
  }

  if (typing) {
    const again = box.querySelector<HTMLInputElement>(`input.mfilter[data-strat="${typing.strat}"]`);
    if (again) {
      again.focus();
      again.setSelectionRange(typing.start, typing.end);
    }
  }
}

export function marketList(strat: string, selected: readonly string[]): HTMLElement {
  const ticked = new Set(selected);

  const all = el('button', { class: 'btn linklike toolBtn', type: 'button', text: 'select all' });
  all.addEventListener('click', () => void setStratMarkets(strat, MARKETS.map((m) => m.id)));
  const none = el('button', { class: 'btn linklike toolBtn', type: 'button', text: 'clear' });
  none.addEventListener('click', () => void setStratMarkets(strat, []));

  const search = el('input', { type: 'search', placeholder: 'filter markets…', class: 'mfilter', 'data-strat': strat });
  search.value = marketSearch.get(strat) ?? '';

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
      box.addEventListener('change', () => void toggleStratMarket(strat, m.id, box.checked));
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
    marketSearch.set(strat, search.value);
    apply();
  });
  apply();
  return block;
}

export function stratMarketsOf(strat: string): string[] {
  return panel.state ? panel.state.config[stratRow(strat).list] : [];
}

export function setStratOn(strat: string, on: boolean): Promise<void> {
  const c = panel.state?.config;
  return c ? saveConfig({ ...c, [stratRow(strat).on]: on }) : Promise.resolve();
}

export function setStratMarkets(strat: string, ids: string[]): Promise<void> {
  const c = panel.state?.config;
  return c ? saveConfig({ ...c, [stratRow(strat).list]: ids }) : Promise.resolve();
}

export function toggleStratMarket(strat: string, id: string, on: boolean): Promise<void> {
  const cur = stratMarketsOf(strat);
  const next = on ? [...new Set([...cur, id])] : cur.filter((x) => x !== id);
  return setStratMarkets(strat, next);
}

// ---- Fib Level Watch ----

export function renderLevelWatch(): void {
  const st = panel.state;
  if (!st) return;
  const pins = st.config.watchedFibs;
  if (!changedSig('levelWatch', JSON.stringify(pins))) return;

  const pick = el('select', { class: 'fsel' }, ...MARKETS.map((m) => el('option', { value: m.id, text: m.id })));
  const hi = el('input', { type: 'text', inputmode: 'decimal', placeholder: 'High', class: 'levelInput' });
  const lo = el('input', { type: 'text', inputmode: 'decimal', placeholder: 'Low', class: 'levelInput' });
  const pin = el('button', { class: 'btn small', type: 'button', text: 'Pin' });
  const go = () => void addWatchedFib(pick.value, hi.value, lo.value, hi, lo);
  pin.addEventListener('click', go);
  for (const input of [hi, lo]) {
    input.addEventListener('keydown', (e) => {
      if (e.key === 'Enter') go();
    });
  }

  const list = el('div', { class: 'levelList' });
  if (!pins.length) {
    list.append(el('div', { class: 'empty' }, 'No pinned swings yet.', el('br'),
      el('span', { class: 'dim', text: "Enter a market, the swing high and low — you'll be alerted on rejections off its 0.236–0.786 levels, on your selected timeframes." })));
  }
  for (const w of pins) {
    const remove = el('button', { class: 'btn linklike', type: 'button', title: 'Remove this pinned swing', text: '✕' });
    remove.addEventListener('click', () => void removeWatchedFib(w.id));
    list.append(el('div', { class: 'levelRow' },
      el('span', { class: 'mlabel', title: '0.5 = ' + fmtPrice((w.high + w.low) / 2), text: `${w.marketId} ${fmtPrice(w.high)} → ${fmtPrice(w.low)}` }),
      remove));
  }
  fill($('levelBody'), el('div', { class: 'levelForm' }, pick, hi, lo, pin), list);
}

const redTimers = new WeakMap<HTMLElement, ReturnType<typeof setTimeout>>();

function flagInvalid(input: HTMLElement): void {
  clearTimeout(redTimers.get(input));
  input.style.borderColor = 'var(--red)';
  redTimers.set(input, setTimeout(() => { input.style.borderColor = ''; }, 1500));
}

export async function addWatchedFib(marketId: string, hiStr: string, loStr: string,
  hiEl: HTMLInputElement, loEl: HTMLInputElement): Promise<void> {
  const c = panel.state?.config;
  if (!c) return;
  const high = parseAmount(hiStr);
  const low = parseAmount(loStr);
  if (high === null || low === null || !(high > low)) {
    flagInvalid(hiEl);
    flagInvalid(loEl);
    return;
  }
  const pin: WatchedFib = { id: crypto.randomUUID(), marketId, high, low };
  await saveConfig({ ...c, watchedFibs: [...c.watchedFibs, pin] });
  hiEl.value = '';
  loEl.value = '';
}

export function removeWatchedFib(id: string): Promise<void> {
  const c = panel.state?.config;
  return c ? saveConfig({ ...c, watchedFibs: c.watchedFibs.filter((w) => w.id !== id) }) : Promise.resolve();
}

// ---- Timeframes ----

export function renderTfs(): void {
  const st = panel.state;
  if (!st) return;
  // The chips ask the state for the watchlist when clicked, so only which are on counts here.
  if (!changedSig('tfs', JSON.stringify(st.config.tfs))) return;
  fill($('tfs'), ...TFS.map((tf) => {
    const chip = el('button', { class: 'tf' + (st.config.tfs.includes(tf) ? ' on' : ''), type: 'button', text: tf });
    chip.addEventListener('click', () => void toggleTf(tf));
    return chip;
  }));
}

export function toggleTf(tf: TF): Promise<void> {
  const c = panel.state?.config;
  if (!c) return Promise.resolve();
  const next = c.tfs.includes(tf) ? c.tfs.filter((x) => x !== tf) : [...c.tfs, tf];
  if (!next.length) return Promise.resolve();
  return saveConfig({ ...c, tfs: TFS.filter((x) => next.includes(x)) });
}

// ---- Saving ----

export async function saveConfig(config: ScanConfig): Promise<void> {
  const st = panel.state;
  if (!st) return;
  st.config = config;
  // A refresh already in flight may carry the old watchlist: its reply must not be rendered.
  panel.refreshSeq++;
  renderStrategies();
  renderTfs();
  await send({ type: 'setConfig', config });
  void refresh();
}
