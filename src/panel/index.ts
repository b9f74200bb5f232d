// The main panel's start: wire the sections once, then render whatever the scanner service holds.
import { $ } from '../ui/dom';
import { pageRuntime } from '../ui/runtime';
import { send } from './messaging';
import { renderFilterBar, restoreFilters, wireFilterBar } from './filters';
import { renderHistory } from './history';
import { renderLevelWatch } from './levelwatch';
import { renderPatterns } from './patterns';
import { refresh } from './refresh';
import { renderSetups } from './setups';
import { resetPanel } from './state';
import { renderStatus, showScanning } from './status';
import { renderStrategies } from './strategies';
import { renderTfs } from './timeframes';
import { watchlistSave } from './watchlist';

export { $ } from '../ui/dom';

const STATUS_TICK_MS = 15_000;
/** The settings and the ledger arrive as several local writes; one refresh serves them all. */
const LOCAL_BURST_MS = 250;

/** Every section from the state held, in page order. */
function renderAll(): void {
  renderStatus();
  renderFilterBar();
  renderSetups();
  renderPatterns();
  renderHistory();
  renderStrategies(save);
  renderLevelWatch(save);
  renderTfs(save);
}

const refreshAll = (): Promise<void> => refresh(renderAll);

// An edit shows at once in the sections it changes; Fib Level Watch follows with the refresh.
const save = watchlistSave(() => {
  renderStrategies(save);
  renderTfs(save);
}, refreshAll);

export function runPanel(): void {
  resetPanel();
  const chrome = pageRuntime();

  wireFilterBar(() => {
    renderSetups();
    renderHistory();
  });

  $('scanNow').addEventListener('click', () => {
    showScanning();
    void send({ type: 'scanNow' });
  });
  const openOptions = (): void => chrome.runtime.openOptionsPage?.();
  $('headerSettings').addEventListener('click', openOptions);
  $('openOptions').addEventListener('click', openOptions);

  chrome.storage.session.onChanged.addListener(() => { void refreshAll(); });
  let localBurst: ReturnType<typeof setTimeout> | undefined;
  chrome.storage.local.onChanged.addListener(() => {
    if (localBurst !== undefined) return;
    localBurst = setTimeout(() => {
      localBurst = undefined;
      void refreshAll();
    }, LOCAL_BURST_MS);
  });

  restoreFilters();
  void refreshAll();
  setInterval(renderStatus, STATUS_TICK_MS);
}
