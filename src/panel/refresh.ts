// One refresh: ask for the whole state, and render it only while it is the latest asked for.
import type { StateReply } from '../core/records';
import { send } from '../ui/send';
import { panel } from './state';
import { UNAVAILABLE_TEXT, showStatus } from './status';

function isObject(x: unknown): x is Record<string, unknown> {
  return typeof x === 'object' && x !== null && !Array.isArray(x);
}

/** Only a whole reply counts as the state; a refusal or a torn reply is a missing one. */
export function isStateReply(r: unknown): r is StateReply {
  return isObject(r) && r.ok !== false &&
    isObject(r.config) && isObject(r.settings) && isObject(r.status) &&
    Array.isArray(r.live) && Array.isArray(r.history) && Array.isArray(r.patterns);
}

/** Asks for the state and, while no newer refresh has started, keeps it and renders every section. */
export async function refresh(renderAll: () => void): Promise<void> {
  const seq = ++panel.refreshSeq;
  const reply = await send({ type: 'getState' });
  if (seq !== panel.refreshSeq) return;
  if (!isStateReply(reply)) {
    showStatus(UNAVAILABLE_TEXT, 'err');
    return;
  }
  panel.state = reply;
  renderAll();
}
