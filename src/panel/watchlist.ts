// The watchlist's save. Every edit sends the whole watchlist; the service's stored copy comes back
// with the next refresh.
import type { ScanConfig } from '../core/records';
import { send } from './messaging';
import { panel } from './state';

export type SaveConfig = (config: ScanConfig) => Promise<void>;

/**
 * The save that the editing sections are given. `showEdit` renders the sections that show an edit
 * at once; `refresh` asks for the state once the service has stored it.
 */
export function watchlistSave(showEdit: () => void, refresh: () => Promise<void>): SaveConfig {
  return async (config) => {
    const st = panel.state;
    if (!st) return;
    st.config = config;
    // A refresh already in flight may carry the old watchlist: its reply must not be rendered.
    panel.refreshSeq++;
    showEdit();
    await send({ type: 'setConfig', config });
    void refresh();
  };
}
