// What the panel keeps while the page lives: the last rendered state and its view choices.
import type { StateReply } from '../core/records';

export const FILTER_KEY = 'kestrova.filters';

export const panel = {
  /** The last "getState" reply rendered; null until one arrives. */
  state: null as StateReply | null,
  /** Number of the latest refresh; an older reply is dropped. */
  refreshSeq: 0,
  renderSigs: new Map<string, string>(),
};

/** True, and `sig` stored, when it differs from the last one stored for `section`. */
export function changedSig(section: string, sig: string): boolean {
  if (panel.renderSigs.get(section) === sig) return false;
  panel.renderSigs.set(section, sig);
  return true;
}
