// The desktop program's figures, measured in the real program over the local market services
// (under Xvfb): prints them, asserts nothing.
//   npm run bench:app
import { readFileSync, readdirSync } from 'node:fs';
import { createRequire } from 'node:module';
import { DEFAULT_SETTINGS } from '../src/core/records';
import { MARKETS, isWeekendUTC } from '../src/data/registry';
import { TF_MS, type TF } from '../src/data/timeframes';
import { legAndHammer } from '../test/unit/core/sweep-kit';
import { frameDoc, inFrame, openDesk, shiftPastHour, sweepsDone, type Desk } from '../test/e2e/desk';
import { startNotifyServer, teardown, waitFor, type Page } from '../test/e2e/harness';
import { Markets, walk, type Series } from '../test/e2e/markets';

const DAY = 86_400_000;
const TFS: TF[] = ['15m', '1h', '4h', '1d'];
const SWEEPS = 10;

/** Each service's own symbol for a market, as the fixture keys its series. */
const symbolOf = (m: (typeof MARKETS)[number]) => m.venueSymbol;

const mb = (kb: number) => `${(kb / 1024).toFixed(1)} MB`;
const ms = (x: number) => `${x.toFixed(1)} ms`;
const median = (xs: number[]) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)]!;

/** Resident memory of the host and of its web-view processes, by kind. */
function memory(host: number): Record<string, number> {
  const parent = new Map<number, number>();
  for (const d of readdirSync('/proc')) {
    if (!/^\d+$/.test(d)) continue;
    try {
      const stat = readFileSync(`/proc/${d}/stat`, 'utf8');
      parent.set(Number(d), Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]));
    } catch { /* gone */ }
  }
  const out: Record<string, number> = {};
  const visit = (pid: number) => {
    let kind = 'host';
    if (pid !== host) {
      const cmd = readFileSync(`/proc/${pid}/cmdline`, 'utf8');
      kind = /--type=([\w-]+)/.exec(cmd)?.[1] ?? 'other';
    }
    const rss = Number(/VmRSS:\s+(\d+)/.exec(readFileSync(`/proc/${pid}/status`, 'utf8'))?.[1] ?? 0);
    out[kind] = (out[kind] ?? 0) + rss;
    for (const [child, p] of parent) if (p === pid) visit(child);
  };
  visit(host);
  return out;
}

async function printMemory(when: string, desk: Desk): Promise<void> {
  const m = memory(desk.app.proc.pid!);
  const total = Object.values(m).reduce((a, b) => a + b, 0);
  const parts = Object.entries(m).map(([k, v]) => `${k} ${mb(v)}`).join(', ');
  const page = (await heap(desk.page)).used / 1024;
  const worker = (await workerHeap(desk)) / 1024;
  console.log(`resident memory ${when}: ${mb(total)} in all (${parts}); script heaps: panel ${mb(page)}, scanner worker ${mb(worker)}`);
}

type Cdp = { send(m: string, p?: object, s?: string): Promise<any>; on(e: string, f: (p: any) => void): void; close(): Promise<void> };
const CDP = createRequire(import.meta.url)('chrome-remote-interface') as (o: object) => Promise<Cdp>;

/** The scanner worker's script heap, read over the debugging protocol (the worker has no performance.memory). */
async function workerHeap(desk: Desk): Promise<number> {
  const target = (await desk.app.pages()).find((p) => p.type === 'page' && p.url.endsWith('/panel.html')) as { id?: string } | undefined;
  const client = await CDP({ host: '127.0.0.1', port: desk.app.port, target: target!.id });
  try {
    const session = new Promise<string>((r) => client.on('Target.attachedToTarget', (p) => p.targetInfo?.type === 'worker' && r(p.sessionId)));
    await client.send('Target.setAutoAttach', { autoAttach: true, waitForDebuggerOnStart: false, flatten: true });
    return (await client.send('Runtime.getHeapUsage', {}, await session)).usedSize as number;
  } finally {
    await client.close();
  }
}

const heap = (page: Page) => page.evaluate<{ used: number; limit: number }>(
  `({ used: performance.memory.usedJSHeapSize, limit: performance.memory.jsHeapSizeLimit })`);

async function sweep(desk: Desk, mk: Markets, shiftMs: number): Promise<number> {
  const done = await sweepsDone(desk.page);
  const t0 = Date.now();
  mk.shift += shiftMs;
  await desk.page.evaluateInWorker(`globalThis.__kestrovaClockShift = ${mk.shift}; chrome.alarms.create('kestro-next', { when: 0 }); 1`);
  await waitFor('the sweep', async () => (await sweepsDone(desk.page)) > done, 600_000);
  return Date.now() - t0;
}

const send = (page: Page, msg: object) =>
  page.evaluate(`new Promise((r) => chrome.runtime.sendMessage(${JSON.stringify(msg)}, r))`);

const mk = await Markets.start();
const notifyd = await startNotifyServer();
let desk: Desk | undefined;
try {
  mk.shift = shiftPastHour();
  while (isWeekendUTC(mk.now())) mk.shift += DAY;
  const quiet = (seed: number, step: number): Series => walk(seed, 100, step);
  MARKETS.forEach((m, i) => TFS.forEach((tf) => mk.series.set(`${symbolOf(m)}|${tf}`, quiet(i * 31 + TF_MS[tf] / 60_000, TF_MS[tf]))));

  const t0 = Date.now();
  desk = await openDesk(mk);
  const { page } = desk;
  await waitFor('the first sweep', async () => (await sweepsDone(page)) > 0, 120_000);
  const first = (await page.evaluate<number[]>('window.__sweepEnds'))[0]! - t0;
  console.log(`launch to the end of the first sweep (default watchlist): ${ms(first)}`);
  await new Promise((r) => setTimeout(r, 10_000));
  await printMemory('idle after start', desk);

  // The whole catalogue on four timeframes, quietly: no notifications, no sound.
  await send(page, { type: 'setSettings', settings: { ...DEFAULT_SETTINGS, chromeNotifications: false, soundMode: 'none' } });
  const config = {
    markets: MARKETS.map((m) => m.id), tfs: TFS, fibOn: true, breakoutOn: false, breakoutMarkets: [],
    engulfOn: false, engulfMarkets: [], watchedFibs: [],
  };
  const before = await sweepsDone(page);
  await send(page, { type: 'setConfig', config });
  await waitFor('the sweep of the new watchlist', async () => (await sweepsDone(page)) > before, 600_000);
  const times: number[] = [];
  // A week on each time: every cell's bar has closed, and the weekday stays the same.
  for (let i = 0; i < SWEEPS; i++) times.push(await sweep(desk, mk, 7 * DAY));
  const st = (await send(page, { type: 'getState' })) as { status: { cellsScanned: number; lastErrors: string[] } };
  console.log(`${SWEEPS} sweeps of ${MARKETS.length} markets on ${TFS.join(', ')}: ${st.status.cellsScanned} cells each; ` +
    `median ${ms(median(times))}, slowest ${ms(Math.max(...times))}`);
  if (st.status.lastErrors.length) console.log(`  the last sweep's first errors: ${st.status.lastErrors.join(' | ')}`);
  await new Promise((r) => setTimeout(r, 5_000));
  await printMemory(`after ${SWEEPS} sweeps`, desk);
  // What stays once the page and the worker have collected their garbage.
  await page.evaluate('gc(), 1');
  await page.evaluateInWorker('gc(), 1');
  await new Promise((r) => setTimeout(r, 2_000));
  await printMemory(`after ${SWEEPS} sweeps and a collection`, desk);

  // A bar on which every 15-minute and hourly cell signals fills the board past 120 cards.
  for (const m of MARKETS) for (const tf of ['15m', '1h'] as TF[]) {
    mk.series.set(`${symbolOf(m)}|${tf}`, (now) => legAndHammer(Math.floor(now / TF_MS[tf]) * TF_MS[tf] - TF_MS[tf])
      .map((b, i, all) => ({ ...b, time: all[all.length - 1]!.time - (all.length - 1 - i) * TF_MS[tf] })));
  }
  await sweep(desk, mk, 7 * DAY);
  const board = ((await send(page, { type: 'getState' })) as { live: unknown[] }).live.length;
  await waitFor('the cards', () => page.evaluate<boolean>(`document.querySelectorAll('#setups .card').length === ${Math.min(120, board)}`), 30_000);
  const renders = await page.evaluate<number[]>(`(async () => {
    const sel = document.getElementById('fSort');
    const out = [];
    for (let i = 0; i < 6; i++) {
      const t0 = performance.now();
      sel.value = i % 2 ? 'new' : 'score';
      sel.dispatchEvent(new Event('change'));
      document.body.offsetHeight;
      await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
      out.push(performance.now() - t0);
    }
    return out;
  })()`);
  const cards = await page.evaluate<number>(`document.querySelectorAll('#setups .card').length`);
  console.log(`panel render of ${cards} cards (board of ${board}), to the next frame: median ${ms(median(renders))}, ` +
    `slowest ${ms(Math.max(...renders))}`);

  await page.evaluate(`window.scrollTo(0, 0), 1`);
  await waitFor('a card chart', () => page.evaluate<boolean>(`!!document.querySelector('#setups .card .chartWrap canvas')`), 30_000);
  await page.evaluate(`document.querySelector('#setups .card .chartWrap canvas').click(), 1`);
  await frameDoc(page, 'chart.html', `!d.getElementById('bigChart').hidden`, 30_000);
  const draws = await page.evaluate<number[]>(`(() => {
    const d = ${inFrame('chart.html')};
    const w = d.defaultView;
    const c = d.getElementById('bigChart');
    const out = [];
    for (let i = 0; i < 30; i++) {
      const t0 = w.performance.now();
      w.dispatchEvent(new w.Event('resize'));
      c.getContext('2d').getImageData(0, 0, 1, 1);
      out.push(w.performance.now() - t0);
    }
    return out;
  })()`);
  const size = await page.evaluate<string>(`(() => { const c = ${inFrame('chart.html')}.getElementById('bigChart'); return c.width + '×' + c.height; })()`);
  console.log(`large chart view, one redraw (sizing and drawChart, painted) at ${size} device pixels: ` +
    `median ${ms(median(draws))}, slowest ${ms(Math.max(...draws))}`);
} finally {
  await teardown({ page: desk?.page, app: desk?.app, notifyd });
  await mk.close();
}
