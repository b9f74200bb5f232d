// The scanner service: alarms become sweeps, sweeps schedule the next alarm, and the pages'
// messages are answered. Storage, alarms, messages and notifications come only through `chrome`.
import { errorText } from './runtime/errors';
import { MARKET_BY_ID, weekAnchorFor } from './data/registry';
import { cellDueAt } from './data/release';
import { currentBarOpen, nextBarClose, type TF } from './data/timeframes';
import { ServiceAccess } from './data/access';
import { fetchCandles } from './data/venues';
import { clockNow } from './core/clock';
import { rt } from './core/runtime';
import type { AlertCallbacks } from './core/alerts';
import { isServiceType, type Handlers, type PageMessage } from './core/messages';
import type { ScanConfig, Settings } from './core/records';
import { isRecord } from './core/shapes';
import { laneBusy, startLanes, wantedCells } from './core/scanner';
import { Readings } from './core/steps';
import { heldUntil } from './core/waiting';
import {
  getConfig, getHistory, getLastBars, getLiveSetups, getPatternAlerts, getSettings, getStatus, getStorageFault,
  setConfig, setSettings,
} from './core/store';

export const WATCHDOG_ALARM = 'kestro-watchdog';
export const NEXT_ALARM = 'kestro-next';
export const BOOT_RETRY_MS = 2000;

function notify(title: string, message: string, silent: boolean): void {
  try {
    const c = rt();
    const r = c.notifications.create({
      type: 'basic', iconUrl: c.runtime.getURL('icons/icon128.png'), title, message, priority: 1, silent,
    }, () => undefined) as Promise<unknown> | undefined;
    if (r && typeof r.catch === 'function') r.catch(() => undefined);
  } catch { /* ignored: an alert never fails the sweep */ }
}

export function playAlertSound(s: Settings): void {
  try {
    // "system" leaves the sound to the notification itself.
    if (s.soundMode === 'none' || s.soundMode === 'system') return;
    const c = rt();
    const src = s.soundMode === 'custom' ? s.customSound : c.runtime.getURL(`sounds/${s.soundMode}.wav`);
    if (!src) return;
    const msg: PageMessage<'playSound'> = { type: 'playSound', src };
    c.runtime.sendMessage(msg, () => undefined);
  } catch { /* ignored */ }
}

export const callbacks: AlertCallbacks = { notify, sound: playAlertSound };

export async function boot(step: () => Promise<void>): Promise<void> {
  try {
    await step();
  } catch {
    await new Promise((r) => setTimeout(r, BOOT_RETRY_MS));
    try {
      await step();
    } catch { /* given up: later ticks come from messages and "kestro-next" */ }
  }
}

export async function ensureAlarms(): Promise<void> {
  const a = rt().alarms;
  if (!(await a.get(WATCHDOG_ALARM))) await a.create(WATCHDOG_ALARM, { periodInMinutes: 5 });
}

export async function scheduleNextTick(run: Readings = readings): Promise<void> {
  const [config, lastBars, settings] = await Promise.all([getConfig(), getLastBars(), getSettings()]);
  const now = clockNow();
  const ranBars = run.memory.scanned;
  const cells = wantedCells(config, now, settings.patternMinTf, settings.fibMinTf);
  if (!cells.length) return;
  let overdue = false;
  let earliest = Infinity;
  for (const c of cells) {
    // A running lane's cells are scheduled when it ends.
    if (laneBusy(c.mk.venue)) continue;
    const anchor = weekAnchorFor(c.mk);
    const t = currentBarOpen(c.tf, now, anchor);
    const due = cellDueAt(c.mk, c.tf, t);
    // A bar evaluated in this run whose findings storage did not take is not retried every 8 s.
    if (lastBars[c.key] !== t && ranBars[c.key] !== t) {
      // A cell left alone for now is due when its wait ends, not every 8 s meanwhile.
      const held = heldUntil(run, c, t, now);
      if (held !== undefined) earliest = Math.min(earliest, Math.max(held, due));
      else if (now >= due) overdue = true;
      else earliest = Math.min(earliest, due);
    }
    earliest = Math.min(earliest, cellDueAt(c.mk, c.tf, nextBarClose(c.tf, now, anchor)));
  }
  if (!overdue && earliest === Infinity) return;
  const when = overdue ? now + 8000 : Math.max(earliest + 2000, now + 5000);
  await rt().alarms.create(NEXT_ALARM, { when });
}

export interface ServiceHooks {
  /** After every sweep: its answers and bars are garbage now; left alone they would wait for the next timer. */
  afterSweep?: () => void;
  /** What the run reads of the markets and keeps across sweeps; a fresh set when none is given. */
  readings?: Readings;
}

let afterSweep: () => void = () => undefined;
let readings = new Readings(new ServiceAccess({ clock: clockNow }));

/**
 * Sweeps in every lane with work, each followed by the scheduling of the next alarm when it
 * ends, so that a venue still at work never delays another venue's next scan. `run` is what the
 * run has read so far: the service's own unless another is handed in.
 */
export async function tick(force: boolean, run: Readings = readings): Promise<void> {
  let lanes: Promise<void>[];
  try {
    lanes = await startLanes(force, callbacks, run);
  } catch (e) {
    lanes = [Promise.reject(e)];
  }
  if (!lanes.length) lanes = [Promise.resolve()];
  const ends = await Promise.allSettled(lanes.map(async (lane) => {
    try {
      await lane;
    } finally {
      await scheduleNextTick(run);
    }
  }));
  afterSweep();
  const failed = ends.find((e): e is PromiseRejectedResult => e.status === 'rejected');
  if (failed) throw failed.reason;
}

const failText = (e: unknown): string => errorText(e).slice(0, 200);

/** The service's answer to each message the pages send. */
export const handlers: Handlers = {
  async getState() {
    const [config, settings, live, status, history, patterns, storageFault] = await Promise.all([
      getConfig(), getSettings(), getLiveSetups(), getStatus(), getHistory(), getPatternAlerts(), getStorageFault(),
    ]);
    return {
      config,
      settings: { ...settings, customSound: '' },
      live,
      status,
      history: history.slice(-50).reverse(),
      patterns,
      ...(storageFault ? { storageFault } : {}),
    };
  },
  getSettings,
  async setConfig(msg) {
    // A message without a watchlist would store nothing, which reads back as the defaults:
    // the user's markets would be gone.
    if (!isRecord(msg.config)) return { ok: false, error: 'setConfig needs a config object' };
    // Stored as it came: every read checks it field by field.
    await setConfig(msg.config as unknown as ScanConfig);
    tick(false).catch(() => undefined);
    return { ok: true };
  },
  async setSettings(msg) {
    if (!isRecord(msg.settings)) return { ok: false, error: 'setSettings needs a settings object' };
    await setSettings(msg.settings as unknown as Settings);
    return { ok: true };
  },
  async scanNow() {
    tick(true).catch(() => undefined);
    return { ok: true };
  },
  async getCandles(msg) {
    try {
      const mk = typeof msg.marketId === 'string' ? MARKET_BY_ID[msg.marketId] : undefined;
      if (!mk) throw new Error(`unknown market ${String(msg.marketId)}`);
      const candles = await fetchCandles(readings.access, mk, msg.tf as TF, clockNow());
      return { ok: true, candles: candles.slice(-140) };
    } catch (e) {
      return { ok: false, error: failText(e) };
    }
  },
};

function handle(msg: unknown): Promise<unknown> {
  const fields = isRecord(msg) ? msg : {};
  const type = fields.type;
  // Answered at once rather than leaving the sender to its time-out.
  if (!isServiceType(type, handlers)) return Promise.resolve({ ok: false, error: failText(`unknown message type ${String(type)}`) });
  const answer: (m: typeof fields) => Promise<unknown> = handlers[type];
  return answer(fields);
}

let started = false;

export async function startBackground(hooks: ServiceHooks = {}): Promise<void> {
  // Hooks handed in again take the place of the earlier ones; the listeners are added once.
  if (hooks.afterSweep) afterSweep = hooks.afterSweep;
  if (hooks.readings) readings = hooks.readings;
  if (started) return;
  started = true;
  const c = rt();
  c.alarms.onAlarm.addListener((alarm) => {
    if (alarm?.name === WATCHDOG_ALARM || alarm?.name === NEXT_ALARM) tick(false).catch(() => undefined);
  });
  c.runtime.onMessage.addListener((msg, _sender, sendResponse) => {
    handle(msg).then(sendResponse, (e) => {
      try {
        sendResponse({ ok: false, error: failText(e) });
      } catch { /* the sender is gone */ }
    });
    return true;
  });
  await boot(ensureAlarms);
}
