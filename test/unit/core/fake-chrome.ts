// A stand-in for the worker bridge's `chrome`: JSON-copying storage areas with an async hop per
// request (so concurrent callers interleave as they do over the real proxy), recorded alarms,
// messages and notifications, and hooks to fail requests.
import { clockNow } from '../../../src/core/clock';

type Listener = (msg: any, sender: Record<string, never>, sendResponse: (r?: unknown) => void) => unknown;

const hop = () => new Promise<void>((r) => setImmediate(r));

export interface FakeArea {
  data: Map<string, string>;
  writes: Record<string, unknown>[];
  /** Throw from the next matching request when this returns an error. */
  failOn: ((op: 'get' | 'set' | 'remove', arg: unknown) => Error | null) | null;
  get(keys: string | string[]): Promise<Record<string, unknown>>;
  set(items: Record<string, unknown>): Promise<void>;
  remove(key: string): Promise<void>;
  onChanged: { addListener(fn: () => void): void };
  peek(key: string): any;
  put(key: string, value: unknown): void;
  /** Store this text as it stands, JSON or not. */
  putRaw(key: string, text: string): void;
}

function makeArea(): FakeArea {
  const listeners: (() => void)[] = [];
  const area: FakeArea = {
    data: new Map(),
    writes: [],
    failOn: null,
    async get(keys) {
      await hop();
      const err = area.failOn?.('get', keys);
      if (err) throw err;
      const out: Record<string, unknown> = {};
      for (const k of Array.isArray(keys) ? keys : [keys]) {
        const v = area.data.get(k);
        if (v === undefined) continue;
        try {
          out[k] = JSON.parse(v);
        } catch { /* as in the page bridge, text that is not JSON reads as absent */ }
      }
      return out;
    },
    async set(items) {
      await hop();
      const err = area.failOn?.('set', items);
      if (err) throw err;
      area.writes.push(JSON.parse(JSON.stringify(items)));
      for (const [k, v] of Object.entries(items)) area.data.set(k, JSON.stringify(v));
      listeners.forEach((l) => l());
    },
    async remove(key) {
      await hop();
      area.data.delete(key);
      listeners.forEach((l) => l());
    },
    onChanged: { addListener: (fn) => void listeners.push(fn) },
    peek: (k) => (area.data.has(k) ? JSON.parse(area.data.get(k)!) : undefined),
    put: (k, v) => void area.data.set(k, JSON.stringify(v)),
    putRaw: (k, text) => void area.data.set(k, text),
  };
  return area;
}

export interface CreatedAlarm {
  name: string;
  info: { periodInMinutes?: number; when?: number };
  at: number;
}

export function makeFakeChrome() {
  const local = makeArea();
  const session = makeArea();
  const msgListeners: Listener[] = [];
  const alarmListeners: ((a: { name: string }) => void)[] = [];
  const alarms = new Map<string, CreatedAlarm>();
  const created: CreatedAlarm[] = [];
  const sent: any[] = [];
  const notes: Record<string, any>[] = [];
  const chrome = {
    storage: { local, session, onChanged: { addListener() {} } },
    runtime: {
      lastError: undefined,
      getURL: (p: string) => p.replace(/^\//, ''),
      sendMessage(msg: unknown, cb?: (r?: unknown) => void) {
        sent.push(msg);
        cb?.();
      },
      onMessage: { addListener: (fn: Listener) => void msgListeners.push(fn) },
    },
    alarms: {
      create(name: string, info: { periodInMinutes?: number; when?: number }) {
        const a = { name, info, at: clockNow() };
        alarms.set(name, a);
        created.push(a);
      },
      async get(name: string) {
        const a = alarms.get(name);
        return a ? { name, ...(a.info.periodInMinutes ? { periodInMinutes: a.info.periodInMinutes } : {}) } : undefined;
      },
      onAlarm: { addListener: (fn: (a: { name: string }) => void) => void alarmListeners.push(fn) },
    },
    notifications: {
      create(opts: Record<string, unknown>, cb?: () => void) {
        notes.push(opts);
        cb?.();
      },
    },
  };
  const defaultCreate = chrome.notifications.create;
  return {
    chrome,
    local,
    session,
    alarms,
    created,
    sent,
    notes,
    fireAlarm(name: string) {
      alarmListeners.forEach((l) => l({ name }));
    },
    /** Dispatch like the bridge; resolves with the reply, or 'no reply' when none came in time. */
    send(msg: unknown, waitMs = 2000): Promise<unknown> {
      return new Promise((resolve) => {
        let done = false;
        const reply = (r?: unknown) => { if (!done) { done = true; resolve(r); } };
        let claimed = false;
        for (const l of msgListeners) {
          try { if (l(msg, {}, reply) === true) claimed = true; } catch { /* swallowed like the bridge */ }
        }
        if (!claimed && !done) return resolve('no reply');
        setTimeout(() => reply('no reply'), waitMs);
      });
    },
    install() {
      (globalThis as any).chrome = chrome;
    },
    /** Forget stored data and recorded calls but keep the listeners the service registered. */
    reset() {
      for (const a of [local, session]) {
        a.data.clear();
        a.writes.length = 0;
        a.failOn = null;
      }
      alarms.clear();
      created.length = 0;
      sent.length = 0;
      notes.length = 0;
      chrome.notifications.create = defaultCreate;
    },
  };
}

export type FakeChrome = ReturnType<typeof makeFakeChrome>;
