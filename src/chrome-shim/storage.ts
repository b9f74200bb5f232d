// The `local` and `session` areas over page storage. Nothing is cached: every read parses.
// On the main page every write of the kept area also goes to the host's journal.

import { LS_PREFIX, SS_PREFIX, state } from './state';
import type { ChangeListener, StorageArea } from '../runtime/types';

export function lsGet(prefix: string, key: string): unknown {
  const raw = localStorage.getItem(prefix + key);
  if (raw === null) return undefined;
  try {
    return JSON.parse(raw);
  } catch {
    return undefined;
  }
}

export function callChanged(cbs: readonly ChangeListener[]): void {
  for (const cb of cbs.slice()) {
    try {
      cb();
    } catch (e) {
      // The write itself succeeded; the listener's fault goes to the page's error handler.
      setTimeout(() => { throw e; }, 0);
    }
  }
}

function keyList(keys: unknown): string[] {
  if (typeof keys === 'string') return [keys];
  if (Array.isArray(keys)) return keys.map(String);
  throw new TypeError('storage keys must be a key or a list of keys');
}

function makeArea(prefix: string, cbs: ChangeListener[]): StorageArea {
  const journal = () => (prefix === LS_PREFIX ? state.journal : null);
  return {
    async get(keys) {
      const list = keyList(keys);
      await state.storageReady;
      const out: Record<string, unknown> = {};
      for (const k of list) {
        const v = lsGet(prefix, k);
        if (v !== undefined) out[k] = v;
      }
      return out;
    },
    async set(items) {
      if (!items || typeof items !== 'object') throw new TypeError('storage set needs a record');
      await state.storageReady;
      const written: Record<string, string> = {};
      let refused: unknown;
      for (const [k, v] of Object.entries(items)) {
        const text = String(JSON.stringify(v));
        try {
          localStorage.setItem(prefix + k, text);
        } catch (e) {
          refused = e;
          break;
        }
        written[prefix + k] = text;
      }
      await journal()?.write(written, [], refused);
      if (refused !== undefined) throw refused;
      callChanged(cbs);
    },
    async remove(key) {
      await state.storageReady;
      localStorage.removeItem(prefix + String(key));
      await journal()?.write({}, [prefix + String(key)]);
      callChanged(cbs);
    },
    onChanged: { addListener: (cb) => { cbs.push(cb); } },
  };
}

export const localArea = makeArea(LS_PREFIX, state.localChangedCbs);
export const sessionArea = makeArea(SS_PREFIX, state.sessionChangedCbs);

/** "local" selects the kept area; every other name the session area. */
export function areaFor(name: unknown): StorageArea {
  return name === 'local' ? localArea : sessionArea;
}

export function clearSession(): void {
  const doomed: string[] = [];
  for (let i = 0; i < localStorage.length; i++) {
    const k = localStorage.key(i);
    if (k !== null && k.startsWith(SS_PREFIX)) doomed.push(k);
  }
  for (const k of doomed) localStorage.removeItem(k);
}

/** Writes by other pages of the origin reach this page's listeners through storage events. */
export function listenForOtherPages(): void {
  window.addEventListener('storage', (ev) => {
    const k = ev.key;
    if (k === null) return;
    if (k.startsWith(LS_PREFIX)) callChanged(state.localChangedCbs);
    else if (k.startsWith(SS_PREFIX)) callChanged(state.sessionChangedCbs);
  });
}
