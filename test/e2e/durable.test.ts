// What an alert stands on outlives the program: a kill of the host soon after an alert, or a
// scanner worker stuck in the save of its key, neither loses the trade nor alerts it twice.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { currentBarOpen } from '../../src/data/timeframes';
import type { Candle } from '../../src/engine/types';
import { legAndHammer } from '../unit/core/sweep-kit';
import { afterSweep, openDesk, shiftPastHour, wakeAt, type Desk } from './desk';
import { removeProfile, startNotifyServer, teardown, waitFor, type NotifyServer } from './harness';
import { M15, Markets, designed } from './markets';

const SIGNAL = 'Kestrova — BUY BTC · 15m · Fib 50% · score 76';
const TRIGGERED = '▲ entry triggered · hammer off the 50.0% · entry on break of 105.80';
const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms));

describe('the desktop program killed or stuck right after an alert', () => {
  let mk: Markets;
  let notifyd: NotifyServer;
  let desk: Desk | undefined;
  const profiles: string[] = [];
  /** The signal bar of the current case. */
  let S = 0;

  const kept = async (d: Desk) => d.page.evaluate<{ seen: string[]; pending: Record<string, { barTime: number }>; ledger: any[] }>(`({
    seen: JSON.parse(localStorage.getItem('cs_seenAlerts') || '[]'),
    pending: JSON.parse(localStorage.getItem('cs_pendingFib') || '{}'),
    ledger: JSON.parse(localStorage.getItem('cs_alertHistory') || '[]'),
  })`);

  async function kill(d: Desk): Promise<void> {
    d.app.proc.kill('SIGKILL');
    await d.app.exited;
    await d.page.close().catch(() => {});
  }

  /** A fresh profile whose BTC hammer closed a moment ago; the next bar trades through its trigger. */
  async function freshDesk(): Promise<Desk> {
    mk.shift = shiftPastHour();
    S = currentBarOpen('15m', mk.now()) - M15;
    const trigger: Candle = { time: S + M15, open: 105.6, high: 105.9, low: 105.3, close: 105.85, volume: 5 };
    mk.series.set('BTCUSDT|15m', designed([...legAndHammer(S), trigger], M15));
    const d = await openDesk(mk);
    profiles.push(d.app.profile);
    return d;
  }

  beforeAll(async () => {
    notifyd = await startNotifyServer();
    mk = await Markets.start();
  });

  afterAll(async () => {
    await teardown({ page: desk?.page, app: desk?.app, notifyd });
    for (const p of profiles) removeProfile(p);
    await mk?.close();
  });

  it.each([0, 100, 1000])('SIGKILL %i ms after a new alert and after its entry triggers loses nothing and repeats nothing', async (ms) => {
    const before = notifyd.records().length;
    const fresh = () => notifyd.records().slice(before).filter((r) => r.summary === SIGNAL).map((r) => String(r.body).split('\n')[1]);
    desk = await freshDesk();
    const profile = desk.app.profile;
    await waitFor('the alert', () => fresh().length >= 1 || undefined, 60000);
    await sleep(ms);
    await kill(desk);

    desk = await openDesk(mk, profile);
    await afterSweep(desk.page, 0, 'the first sweep after the kill');
    const seenKey = `fib|BTC|15m||BUY|${S}`;
    expect(fresh()).toHaveLength(1);
    let k = await kept(desk);
    expect(k.seen).toContain(seenKey);
    expect(k.pending['BTC|15m']?.barTime).toBe(S);

    mk.shift += M15;
    await wakeAt(desk.page, mk.shift);
    await waitFor('the trigger alert', () => fresh().length >= 2 || undefined, 60000);
    await sleep(ms);
    await kill(desk);

    desk = await openDesk(mk, profile);
    await afterSweep(desk.page, 0, 'the first sweep after the second kill');
    k = await kept(desk);
    const rowId = `fib|BTC|15m||BUY|${S + M15}|trig`;
    expect(k.ledger.map((r) => `${r.id} ${r.outcome}`)).toEqual([`${rowId} open`]);
    expect(k.pending['BTC|15m']).toBeUndefined();
    expect(k.seen).toEqual(expect.arrayContaining([seenKey, rowId]));
    await sleep(1000);
    expect(fresh()).toEqual(['hammer off the 50.0% · entry on break of 105.80', TRIGGERED]);
    await desk.page.close();
    await desk.app.stop();
    desk = undefined;
  }, 150000);

  it('a worker stuck in the save of a new alert\'s key: the new worker alerts it once in all', async () => {
    const before = notifyd.records().length;
    desk = await freshDesk();
    // The first worker spins as it posts the save that carries the key; its successor is left alone.
    let workers = 0;
    await desk.page.onWorker(() => (workers++ === 0 ? `(() => {
      const post = self.postMessage.bind(self);
      self.postMessage = (m, ...rest) => {
        if (m && m.kind === 'proxy' && m.op === 'storageSet' && m.args[0] === 'local' && m.args[1] && 'seenAlerts' in m.args[1]) {
          for (;;) {}
        }
        return post(m, ...rest);
      };
      return 1;
    })()` : '1'));
    const crashes = () => desk!.page.evaluate<string[]>(
      `JSON.parse(localStorage.getItem('__kestro_err_log') || '[]').filter((e) => e.where === 'scanner-worker-crash').map((e) => e.msg)`);
    await waitFor('the stuck worker replaced', async () => (await crashes()).length > 0 || undefined, 90000);
    expect(await crashes()).toEqual(['scanner worker gave no sign of life for 60 s']);
    await waitFor('the alert of the new worker', () => notifyd.records().slice(before).some((r) => r.summary === SIGNAL) || undefined, 30000);
    await waitFor('the key stored', async () => (await kept(desk!)).seen.includes(`fib|BTC|15m||BUY|${S}`) || undefined);
    await sleep(1500);
    expect(notifyd.records().slice(before).filter((r) => r.summary === SIGNAL)).toHaveLength(1);
  }, 150000);
});
