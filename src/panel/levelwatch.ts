// Fib Level Watch: the form that pins a swing, and the pinned swings, each removable.
import { fmtPrice } from '../core/format';
import { MARKETS } from '../data/registry';
import type { WatchedFib } from '../engine/types';
import { $, el, fill } from '../ui/dom';
import { parseAmount } from '../ui/numbers';
import { changedSig, panel } from './state';
import type { SaveConfig } from './watchlist';

export function renderLevelWatch(save: SaveConfig): void {
  const st = panel.state;
  if (!st) return;
  const pins = st.config.watchedFibs;
  if (!changedSig('levelWatch', JSON.stringify(pins))) return;

  const pick = el('select', { class: 'fsel' }, ...MARKETS.map((m) => el('option', { value: m.id, text: m.id })));
  const hi = el('input', { type: 'text', inputmode: 'decimal', placeholder: 'High', class: 'levelInput' });
  const lo = el('input', { type: 'text', inputmode: 'decimal', placeholder: 'Low', class: 'levelInput' });
  const pin = el('button', { class: 'btn small', type: 'button', text: 'Pin' });
  const go = () => void addWatchedFib(pick.value, hi.value, lo.value, hi, lo, save);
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
    remove.addEventListener('click', () => void removeWatchedFib(w.id, save));
    list.append(el('div', { class: 'levelRow' },
      el('span', { class: 'mlabel', title: '0.5 = ' + fmtPrice((w.high + w.low) / 2), text: `${w.marketId} ${fmtPrice(w.high)} → ${fmtPrice(w.low)}` }),
      remove));
  }
  fill($('levelBody'), el('div', { class: 'levelForm' }, pick, hi, lo, pin), list);
}

export const BAD_SWING = 'Write prices as 2000, 2 000 or 1950.5 — High above Low, both above 0';

/** The how-to line under the form while a refused swing is on screen; it goes at the next pin. */
function showRefusal(form: Element | null, text: string): void {
  form?.parentElement?.querySelector('.levelMsg')?.remove();
  if (text) form?.after(el('div', { class: 'levelMsg', text }));
}

function flagInvalid(input: HTMLElement): void {
  clearTimeout(panel.redTimers.get(input));
  input.style.borderColor = 'var(--red)';
  panel.redTimers.set(input, setTimeout(() => { input.style.borderColor = ''; }, 1500));
}

export async function addWatchedFib(marketId: string, hiStr: string, loStr: string,
  hiEl: HTMLInputElement, loEl: HTMLInputElement, save: SaveConfig): Promise<void> {
  const c = panel.state?.config;
  if (!c) return;
  const high = parseAmount(hiStr);
  const low = parseAmount(loStr);
  const form = hiEl.closest('.levelForm');
  if (high === null || low === null || !(high > low) || !(low > 0)) {
    flagInvalid(hiEl);
    flagInvalid(loEl);
    showRefusal(form, BAD_SWING);
    return;
  }
  showRefusal(form, '');
  const pin: WatchedFib = { id: crypto.randomUUID(), marketId, high, low };
  await save({ ...c, watchedFibs: [...c.watchedFibs, pin] });
  hiEl.value = '';
  loEl.value = '';
}

export function removeWatchedFib(id: string, save: SaveConfig): Promise<void> {
  const c = panel.state?.config;
  return c ? save({ ...c, watchedFibs: c.watchedFibs.filter((w) => w.id !== id) }) : Promise.resolve();
}
