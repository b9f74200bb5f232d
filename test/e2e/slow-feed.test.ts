// A market-data service that answers with its headers and then a byte a second, in the real
// program: the host ends each such exchange at its deadline, the service is left alone for a
// while after each, and once it recovers the requests after that wait reach it and are answered.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { FIRST_DELAY_MS } from '../../src/data/backoff';
import { currentBarOpen } from '../../src/data/timeframes';
import { getState, openDesk, wakeAt, type Desk } from './desk';
import { removeProfile, waitFor } from './harness';
import { H1, Markets, walk } from './markets';

/** The worker's own wait for an answer, which the host's client keeps as well. */
const DEADLINE_MS = 12_000;
/** The connections the host's network stack opens to one service at most. */
const CONNECTIONS = 6;

describe('a trickling market-data service in the desktop program', () => {
  let mk: Markets;
  let desk: Desk;

  /** Yahoo's index futures: no weekend pause, their hourly bars ready 15 minutes after the open. */
  const FUTURES = { US100F: 'NQ=F', SPX500F: 'ES=F', US30F: 'YM=F', US2000F: 'RTY=F' };
  const laneEnds = () => desk.page.evaluateInWorker<number>('globalThis.__laneEnds');
  const yahooErrors = async () => ((await getState(desk.page)).status.lastErrors as string[])
    .filter((e) => Object.keys(FUTURES).some((id) => e.startsWith(`${id} `)));

  beforeAll(async () => {
    mk = await Markets.start();
    // Half past the hour on the scanner's clock: the hourly bar's data is in, no close is near.
    const now = Date.now();
    mk.shift = currentBarOpen('1h', now) + H1 / 2 - now;
    Object.values(FUTURES).forEach((sym, i) => {
      for (const [tf, step] of [['1h', H1], ['1d', 24 * H1]] as const) mk.series.set(`${sym}|${tf}`, walk(i + 1, 18_000, step));
    });
    mk.faults.set('yahoo', { trickle: true });
    desk = await openDesk(mk);
    const cfg = (await getState(desk.page)).config;
    await desk.page.evaluate(`new Promise((r) => chrome.runtime.sendMessage({ type: 'setConfig', config: ${JSON.stringify({ ...cfg, markets: Object.keys(FUTURES) })} }, r))`);
  });

  afterAll(async () => {
    await desk?.page.close().catch(() => {});
    await desk?.app.stop();
    if (desk) removeProfile(desk.app.profile);
    await mk?.close();
  });

  /**
   * Puts the scanner's clock past the service's wait and lets its alarm fall due: after a wait
   * one request alone tries the service, and the waits double, so without this the slow answers
   * would come minutes apart.
   */
  const skipWait = async () => {
    const waits = ((await getState(desk.page)).status.waits ?? []) as { service: string; until: number }[];
    const until = waits.find((w) => w.service === 'Yahoo Finance')?.until;
    const ahead = until === undefined ? 0 : until - (Date.now() + mk.shift);
    if (ahead <= 0) return;
    mk.shift += ahead + 1000;
    await wakeAt(desk.page, mk.shift);
  };

  it('ends every slow answer at the deadline, freeing its connection, and the service is asked again after its wait once it recovers', async () => {
    // More slow answers than the host has connections to the service: each new one can only be
    // sent once an earlier one has been let go.
    await waitFor('more slow answers than connections', async () => {
      if (mk.trickles.length > CONNECTIONS) return true;
      await skipWait();
      return undefined;
    }, 200_000);
    await waitFor('the slow answers so far let go', () => mk.trickles.slice(0, CONNECTIONS + 1).every((t) => t.end) || undefined, 20_000);
    for (const t of mk.trickles.filter((x) => x.end)) {
      const held = t.end! - t.start;
      expect(held, t.key).toBeGreaterThan(DEADLINE_MS - 500);
      expect(held, t.key).toBeLessThan(DEADLINE_MS + 2500);
    }
    const errors = await waitFor('the time-outs on the status', async () => {
      const e = await yahooErrors();
      return e.length ? e : undefined;
    }, 30_000);
    // The worker and the host keep the same deadline; whichever ends the wait, it reads the same.
    expect(errors.every((e) => / [0-9a-zA-Z]+: Yahoo Finance did not answer in 12 s$/.test(e)), errors.join('; ')).toBe(true);

    // Each lane of sweeps schedules the next alarm as it ends: counted in the worker, that is a
    // sweep's end however few saves it made.
    await desk.page.evaluateInWorker(`(() => {
      const alarms = chrome.alarms;
      const create = alarms.create.bind(alarms);
      globalThis.__laneEnds = 0;
      alarms.create = (name, info) => {
        if (name === 'kestro-next') globalThis.__laneEnds++;
        return create(name, info);
      };
    })()`);

    // The service recovers: once its wait has run out, the requests reach it and are answered.
    mk.faults.delete('yahoo');
    const asked = mk.asked.length;
    const fresh = () => mk.asked.slice(asked).filter((k) => Object.values(FUTURES).some((sym) => k.startsWith(`${sym}|`)));
    await waitFor('the service asked again after its wait', async () => {
      if (fresh().length > 0) return true;
      await skipWait();
      return undefined;
    }, 60_000);
    // Slow answers sent before the recovery still run to their deadline, and one that ends after
    // the first success leaves the service alone for a first delay again.
    await waitFor('the slow answers sent before the recovery let go', () => mk.trickles.every((t) => t.end) || undefined, DEADLINE_MS + 5000);
    const lastEnd = Math.max(...mk.trickles.map((t) => t.end!));
    await new Promise((r) => setTimeout(r, Math.max(0, lastEnd + FIRST_DELAY_MS + 1000 - Date.now())));

    // A forced sweep from here starts clean. It may queue behind the sweep still under way, so
    // its end is the lane's end whose status carries a start after the click: a quick sweep
    // writes its status once, which the page alone cannot tell from a save in mid-sweep.
    const ends = await laneEnds();
    const clicked = Date.now() + mk.shift;
    await desk.page.evaluate(`document.getElementById('scanNow').click(), 1`);
    await waitFor('a sweep after the recovery', async () =>
      (await laneEnds()) > ends && (await getState(desk.page)).status.lastTick >= clicked || undefined, 60_000);
    expect(await yahooErrors()).toEqual([]);
    expect(mk.trickles.every((t) => t.end), 'every slow answer let go').toBe(true);
  }, 600_000);
});
