// One refresh: ask for the whole state, and render it only while it is the latest asked for.
import { send } from './messaging';
import { panel } from './state';
import { UNAVAILABLE_TEXT, showStatus } from './status';

/** Asks for the state and, while no newer refresh has started, keeps it and renders every section. */
export async function refresh(renderAll: () => void): Promise<void> {
  const seq = ++panel.refreshSeq;
  const reply = await send({ type: 'getState' });
  if (seq !== panel.refreshSeq) return;
  if (!reply) {
    showStatus(UNAVAILABLE_TEXT, 'err');
    return;
  }
  panel.state = reply;
  renderAll();
}
