// The filter and sort bar: what it reads, how items pass and order, and the set kept across starts.
import { MARKET_BY_ID } from '../data/registry';
import { $ } from '../ui/dom';
import { FILTER_KEY, panel } from './state';

export interface FilterSet {
  group: string;
  tf: string;
  strat: string;
  time: string;
  score: string;
  sort: string;
}

const SELECTS = ['fSort', 'fGroup', 'fTf', 'fStrat', 'fTime', 'fScore'];

/** The five selects that narrow the lists; the sort only orders them. */
const NARROWING = [
  ['group', 'fGroup'],
  ['tf', 'fTf'],
  ['strat', 'fStrat'],
  ['time', 'fTime'],
  ['score', 'fScore'],
] as const;

const HOUR_MS = 3_600_000;

function select(id: string): HTMLSelectElement {
  return $<HTMLSelectElement>(id);
}

export function readFilters(): FilterSet {
  return {
    group: select('fGroup').value,
    tf: select('fTf').value,
    strat: select('fStrat').value,
    time: select('fTime').value,
    score: select('fScore').value,
    sort: select('fSort').value,
  };
}

/** Earliest time an item may carry, in epoch ms; 0 for no limit. */
export function timeCutoff(f: FilterSet, now: number = Date.now()): number {
  if (f.time === 'today') {
    const d = new Date(now);
    d.setHours(0, 0, 0, 0);
    return d.getTime();
  }
  const h = Number(f.time);
  return f.time !== '' && Number.isFinite(h) && h > 0 ? now - h * HOUR_MS : 0;
}

export function passesFilters(
  f: FilterSet, cutoff: number, marketId: string, tf: string, strategy: string, score: number, when: number,
): boolean {
  if (f.group && MARKET_BY_ID[marketId]?.group !== f.group) return false;
  if (f.tf && tf !== f.tf) return false;
  if (f.strat && strategy !== f.strat) return false;
  if (cutoff !== 0 && when < cutoff) return false;
  if (f.score && score < Number(f.score)) return false;
  return true;
}

/** A card carries `foundAt`, an alert `firedAt`; either is the item's time. */
export type Sortable = { marketId: string; score: number; rr: number } & ({ foundAt: number } | { firedAt: number });

function timeOf(x: Sortable): number {
  return 'firedAt' in x ? x.firedAt : x.foundAt;
}

type Cmp = (a: Sortable, b: Sortable) => number;

const newest: Cmp = (a, b) => timeOf(b) - timeOf(a);
const oldest: Cmp = (a, b) => timeOf(a) - timeOf(b);
const byScore: Cmp = (a, b) => b.score - a.score;
const byRr: Cmp = (a, b) => b.rr - a.rr;
const byMarket: Cmp = (a, b) => a.marketId.localeCompare(b.marketId);

function then(first: Cmp, second: Cmp): Cmp {
  return (a, b) => first(a, b) || second(a, b);
}

/** Comparator for `Array.prototype.sort`, which is stable: full ties keep the incoming order. */
export function sortBy(f: FilterSet): Cmp {
  switch (f.sort) {
    case 'old': return then(oldest, byScore);
    case 'score': return then(byScore, newest);
    case 'rr': return then(byRr, newest);
    case 'market': return then(byMarket, newest);
    default: return then(newest, byScore);
  }
}

/** Marks the bar for the set `f`: the narrowing selects in use, and the reset while any is. */
export function syncFilterUi(f: FilterSet): void {
  let any = false;
  for (const [key, id] of NARROWING) {
    const on = f[key] !== '';
    any ||= on;
    select(id).classList.toggle('active', on);
  }
  $('fReset').hidden = !any;
}

/** The bar's marks, once a state is shown: until then the page stays as loaded. */
export function renderFilterBar(): void {
  if (panel.state) syncFilterUi(readFilters());
}

/** Keeps the set for the next start. */
export function saveFilters(f: FilterSet): void {
  try {
    localStorage.setItem(FILTER_KEY, JSON.stringify({ ...f, sort: f.sort || 'new' }));
  } catch {
    /* a full or closed storage only loses the choice for the next start */
  }
}

/**
 * Every change of the bar, and its reset (which keeps the sort), is kept for the next start and
 * then shown by `onChange`.
 */
export function wireFilterBar(onChange: () => void): void {
  const changed = (): void => {
    saveFilters(readFilters());
    renderFilterBar();
    onChange();
  };
  for (const id of SELECTS) $(id).addEventListener('change', changed);
  $('fReset').addEventListener('click', () => {
    for (const [, id] of NARROWING) select(id).value = '';
    changed();
  });
}

/** Sets the bar from the stored set; anything unreadable leaves the bar as loaded. */
export function restoreFilters(): void {
  let stored: Record<string, unknown>;
  try {
    const raw = localStorage.getItem(FILTER_KEY);
    if (raw === null) return;
    const parsed: unknown = JSON.parse(raw);
    if (!parsed || typeof parsed !== 'object') return;
    stored = parsed as Record<string, unknown>;
  } catch {
    return;
  }
  const text = (v: unknown, missing: string): string => (v === undefined || v === null ? missing : String(v));
  for (const [key, id] of NARROWING) select(id).value = text(stored[key], '');
  select('fSort').value = text(stored.sort, 'new');
}
