// The main panel's start: wire the page once, then render whatever the scanner service holds.
import type { ExtensionRuntime } from '../chrome-shim/types';
import { $ } from '../ui/dom';
import { readFilters, restoreFilters } from './filters';
import { renderHistory } from './lists';
import { send } from '../ui/send';
import { refresh } from './refresh';
import { renderSetups } from './setups';
import { panel } from './state';
import { renderStatus } from './status';

export { $ } from '../ui/dom';

declare const chrome: ExtensionRuntime;

const FILTER_SELECTS = ['fSort', 'fGroup', 'fTf', 'fStrat', 'fTime', 'fScore'];
const CLEARED_BY_RESET = ['fGroup', 'fTf', 'fStrat', 'fTime', 'fScore'];
const STATUS_TICK_MS = 15_000;
/** The settings and the ledger arrive as several local writes; one refresh serves them all. */
const LOCAL_BURST_MS = 250;

function renderFiltered(): void {
  renderSetups();
  renderHistory();
}

export function runPanel(): void {
  panel.state = null;
  panel.refreshSeq = 0;
  panel.renderSigs.clear();

  for (const id of FILTER_SELECTS) $(id).addEventListener('change', renderFiltered);
  $('fReset').addEventListener('click', () => {
    for (const id of CLEARED_BY_RESET) $<HTMLSelectElement>(id).value = '';
    renderFiltered();
  });

  $('scanNow').addEventListener('click', () => {
    $('statusText').textContent = 'scanning…';
    void send({ type: 'scanNow' });
  });
  const openOptions = (): void => chrome.runtime.openOptionsPage?.();
  $('headerSettings').addEventListener('click', openOptions);
  $('openOptions').addEventListener('click', openOptions);

  chrome.storage.session.onChanged.addListener(() => { void refresh(); });
  let localBurst: ReturnType<typeof setTimeout> | undefined;
  chrome.storage.local.onChanged.addListener(() => {
    if (localBurst !== undefined) return;
    localBurst = setTimeout(() => {
      localBurst = undefined;
      void refresh();
    }, LOCAL_BURST_MS);
  });

  restoreFilters();
  void refresh();
  setInterval(renderStatus, STATUS_TICK_MS);
}
