// Timeframes: one chip per timeframe; the chosen ones apply to every strategy.
import { TFS, type TF } from '../data/timeframes';
import { $, el, fill } from '../ui/dom';
import { changedSig, panel } from './state';
import type { SaveConfig } from './watchlist';

export function renderTfs(save: SaveConfig): void {
  const st = panel.state;
  if (!st) return;
  // The chips ask the state for the watchlist when clicked, so only which are on counts here.
  if (!changedSig('tfs', JSON.stringify(st.config.tfs))) return;
  fill($('tfs'), ...TFS.map((tf) => {
    const chip = el('button', { class: 'tf' + (st.config.tfs.includes(tf) ? ' on' : ''), type: 'button', text: tf });
    chip.addEventListener('click', () => void toggleTf(tf, save));
    return chip;
  }));
}

export function toggleTf(tf: TF, save: SaveConfig): Promise<void> {
  const c = panel.state?.config;
  if (!c) return Promise.resolve();
  const next = c.tfs.includes(tf) ? c.tfs.filter((x) => x !== tf) : [...c.tfs, tf];
  if (!next.length) return Promise.resolve();
  return save({ ...c, tfs: TFS.filter((x) => next.includes(x)) });
}
