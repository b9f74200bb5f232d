// A scanner worker caught in an endless loop, in the real program: the page's heartbeat ends it
// and starts another, while the panel and what was stored carry on.
import { readdirSync, readFileSync } from 'node:fs';
import type { Server } from 'node:http';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Candle } from '../../src/engine/types';
import { binanceKlines } from '../fixtures/payloads';
import { legAndHammer } from '../unit/core/sweep-kit';
import { launch, serveJson, serveQuietFeeds, rendererPids, startNotifyServer, teardown, waitFor, type App, type NotifyServer, type Page } from './harness';
import { PORTS } from './markets';

const M15 = 900_000;
/** Just after a bar close a sweep begun before it would take the signal bar for a forming one. */
const AMBIGUOUS_MS = 10_000;
const SUMMARY = 'Kestrova — BUY BTC · 15m · Fib 50% · score 76';
const HUNG = 'scanner worker gave no sign of life for 60 s';

const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms));

/** Seconds of CPU the web view's renderers use over `ms` of wall time. */
async function rendererCpu(app: App, ms: number): Promise<number> {
  const ticks = () => rendererPids(app.proc.pid!).reduce((sum, pid) => {
    try {
      const f = readFileSync(`/proc/${pid}/stat`, 'utf8');
      const [utime, stime] = f.slice(f.lastIndexOf(')') + 2).split(' ').slice(11, 13).map(Number);
      return sum + utime! + stime!;
    } catch {
      return sum;
    }
  }, 0);
  const t0 = ticks();
  await sleep(ms);
  return (ticks() - t0) / 100;
}

/** Every thread of the web view's renderers: its scheduler state letter and CPU ticks so far. */
function rendererThreads(app: App): Map<string, { state: string; ticks: number }> {
  const out = new Map<string, { state: string; ticks: number }>();
  for (const pid of rendererPids(app.proc.pid!)) {
    let tids: string[] = [];
    try {
      tids = readdirSync(`/proc/${pid}/task`);
    } catch {
      continue;
    }
    for (const tid of tids) {
      try {
        const f = readFileSync(`/proc/${pid}/task/${tid}/stat`, 'utf8');
        const fields = f.slice(f.lastIndexOf(')') + 2).split(' ');
        out.set(`${pid}/${tid}`, { state: fields[0]!, ticks: Number(fields[11]) + Number(fields[12]) });
      } catch {
        /* the thread ended */
      }
    }
  }
  return out;
}

/**
 * The busiest renderer thread over about `ms`: the share of looks that found it runnable, and the
 * share of a core it used. A spinning thread is runnable at every look however loaded the machine
 * is (it waits for a core, never for work), while the share of a core is what the load leaves it.
 */
async function busiestThread(app: App, ms: number): Promise<{ runnable: number; cores: number }> {
  const start = rendererThreads(app);
  const t0 = Date.now();
  const seen = new Map<string, number>();
  const looks = Math.round(ms / 100);
  for (let i = 0; i < looks; i++) {
    await sleep(100);
    for (const [id, t] of rendererThreads(app)) if (t.state === 'R') seen.set(id, (seen.get(id) ?? 0) + 1);
  }
  const end = rendererThreads(app);
  const wall = (Date.now() - t0) / 1000;
  const [id, runs] = [...seen].sort((a, b) => b[1] - a[1])[0] ?? ['', 0];
  const cpu = ((end.get(id)?.ticks ?? 0) - (start.get(id)?.ticks ?? 0)) / 100;
  return { runnable: runs / looks, cores: cpu / wall };
}

describe('a stuck scanner worker in the desktop program', () => {
  const servers: Server[] = [];
  /** The signal bar, fixed at the first answer so that a bar closing mid-test brings no second setup. */
  let signal: number | undefined;
  let app: App;
  let page: Page;
  let notifyd: NotifyServer;

  const getState = () => page.evaluate<Record<string, any> | undefined>(`new Promise((r) => chrome.runtime.sendMessage({ type: 'getState' }, r))`);
  const stored = () => page.evaluate<Record<string, string>>(
    `Object.fromEntries(Object.keys(localStorage).filter((k) => k.startsWith('cs_')).map((k) => [k, localStorage.getItem(k)]))`);
  const crashes = () => page.evaluate<string[]>(
    `JSON.parse(localStorage.getItem('__kestro_err_log') || '[]').filter((e) => e.where === 'scanner-worker-crash').map((e) => e.msg)`);
  const shownCards = () => page.evaluate<string[]>(
    `Array.from(document.querySelectorAll('#setups .card .cardHead'), (h) => Array.from(h.children, (c) => c.textContent).join(' '))`);

  beforeAll(async () => {
    notifyd = await startNotifyServer();
    await serveJson(servers, PORTS.binance, (u) => {
      if (`${u.searchParams.get('symbol')}|${u.searchParams.get('interval')}` !== 'BTCUSDT|15m') return { status: 200, body: [] };
      const now = Date.now();
      // Failing keeps the cell due; its retry 8 s on comes from a sweep begun inside the bar.
      if (signal === undefined && now % M15 < AMBIGUOUS_MS) return { status: 503, body: { code: -1, msg: 'busy' } };
      const last = Math.floor(now / M15) * M15 - M15;
      signal ??= last;
      const bars: Candle[] = legAndHammer(signal);
      // Quiet bars after it: small alternating bodies short of the entry, no new signal.
      for (let t = signal + M15, i = 0; t <= last; t += M15, i++) {
        bars.push({ time: t, open: 105.6 + (i % 2 ? 0.02 : -0.02), high: 105.65, low: 105.55, close: 105.6 + (i % 2 ? -0.02 : 0.02), volume: 5 });
      }
      return { status: 200, body: binanceKlines(bars, M15) };
    });
    await serveQuietFeeds(servers);
    app = await launch();
    page = await app.page('/panel.html');
  });

  afterAll(() => teardown({ page, app, notifyd, servers }));

  it('is ended within about a minute and another one sweeps again; the panel keeps working and nothing stored is lost', async () => {
    const first = await waitFor('the setup on the board', async () => {
      const s = await getState();
      return s?.live?.length && s.status.lastTick > 0 ? s : undefined;
    }, 60000);
    await waitFor('the setup notification', () => notifyd.records().some((r) => r.summary === SUMMARY), 20000);
    await waitFor('the setup card', async () => (await shownCards()).length > 0);
    const cardsBefore = await shownCards();
    const before = await stored();
    await page.evaluate(`window.__samePage = 1`);

    await page.evaluateInWorker(`setTimeout(() => { for (;;) {} }, 0), 1`);
    const stuckAt = Date.now();
    // Busy, not idle: one thread runnable at every look and really run, on whatever share of a
    // core the load leaves it (6 % at a load of 50). Idle, the busiest was runnable at 7 % of looks.
    const spin = await busiestThread(app, 3000);
    expect(spin.runnable, 'the worker spins').toBeGreaterThanOrEqual(0.9);
    expect(spin.cores, 'the worker spins').toBeGreaterThan(0.02);

    // The page itself still answers the trader: a filter hides the card and brings it back.
    const filterTf = (tf: string) => page.evaluate(`(() => {
      const s = document.getElementById('fTf');
      s.value = ${JSON.stringify(tf)};
      s.dispatchEvent(new Event('change'));
      return document.querySelectorAll('#setups .card').length;
    })()`);
    expect(await filterTf('1h')).toBe(0);
    expect(await filterTf('')).toBe(1);

    await waitFor('the stuck worker ended', async () => (await crashes()).length > 0, 75000);
    const endedAfter = Date.now() - stuckAt;
    expect(endedAfter).toBeGreaterThan(55000);
    expect(endedAfter).toBeLessThan(70000);
    expect(await crashes()).toEqual([HUNG]);

    // The new worker answers, and sweeps again unasked.
    const back = await waitFor('a sweep by the new worker', async () => {
      const s = await getState();
      return s && s.status.lastTick > first.status.lastTick ? s : undefined;
    }, 20000);
    expect(Date.now() - stuckAt).toBeLessThan(85000);
    expect(back.config).toEqual(first.config);
    expect(back.live).toEqual([expect.objectContaining({ marketId: 'BTC', tf: '15m', strategy: 'fib', side: 'BUY' })]);
    expect(await stored()).toEqual(before);
    expect(await page.evaluate('window.__samePage')).toBe(1);
    expect(await shownCards()).toEqual(cardsBefore);

    // The panel's own button drives it through every cell; the seen setup is not notified again.
    // A timed sweep of the due cells alone may end between the click and the forced one: the
    // forced sweep is the one through all eight cells of the default watchlist.
    await page.evaluate(`document.getElementById('scanNow').click(), 1`);
    const swept = await waitFor('the forced sweep', async () => {
      const s = await getState();
      return s && s.status.lastTick > back.status.lastTick && s.status.cellsScanned === 8 ? s : undefined;
    }, 30000);
    expect(swept.status.cellsScanned).toBe(8);
    await sleep(1000);
    expect(notifyd.records().filter((r) => r.summary === SUMMARY)).toHaveLength(1);
    expect(await rendererCpu(app, 3000), 'the stuck worker is gone').toBeLessThan(1);
  }, 150000);
});
