// The `local` and `session` areas over page storage. Nothing is cached: every read parses.

import { LS_PREFIX, SS_PREFIX, state } from './state';
import type { ChangeListener, StorageArea } from './types';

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
  return {
    async get(keys) {
      const out: Record<string, unknown> = {};
      for (const k of keyList(keys)) {
        const v = lsGet(prefix, k);
        if (v !== undefined) out[k] = v;
      }
      return out;
    },
    async set(items) {
      if (!items || typeof items !== 'object') throw new TypeError('storage set needs a record');
      for (const [k, v] of Object.entries(items)) localStorage.setItem(prefix + k, JSON.stringify(v));
      callChanged(cbs);
    },
    async remove(key) {
      localStorage.removeItem(prefix + String(key));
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
