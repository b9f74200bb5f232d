// The desktop program's figures, measured in the real program over the local market services
// (under Xvfb): prints them, asserts nothing.
//   npm run bench:app [-- --first-sweep]
import { execFileSync } from 'node:child_process';
import { closeSync, openSync, readFileSync, readSync, readdirSync } from 'node:fs';
import { loadavg } from 'node:os';
import { createRequire } from 'node:module';
import { DEFAULT_SETTINGS } from '../src/core/records';
import { MARKETS, isWeekendUTC } from '../src/data/registry';
import { TFS as ALL_TFS, TF_MS, type TF } from '../src/data/timeframes';
import { legAndHammer } from '../test/unit/core/sweep-kit';
import { frameDoc, inFrame, openDesk, shiftPastHour, sweepsDone, type Desk } from '../test/e2e/desk';
import { startNotifyServer, teardown, waitFor, type Page } from '../test/e2e/harness';
import { Markets, PORTS, walk, type Feed, type Series, type Served } from '../test/e2e/markets';
import { slotLimitMs } from './slots';

const DAY = 86_400_000;
const TFS: TF[] = ['15m', '1h', '4h', '1d'];
const SWEEPS = 10;
/** Extra environment of the program, to measure it with a lever undone: KESTROVA_BENCH_ENV='{"QT_QUICK_BACKEND":"rhi"}'. */
/** `npm run bench:app -- --first-sweep` measures only the first sweep with held answers. */
const FIRST_SWEEP_ONLY = process.argv.includes('--first-sweep');
const PROGRAM_ENV = JSON.parse(process.env.KESTROVA_BENCH_ENV ?? '{}') as Record<string, string>;

/** Each service's own symbol for a market, as the fixture keys its series. */
const symbolOf = (m: (typeof MARKETS)[number]) => m.venueSymbol;

const mb = (kb: number) => `${(kb / 1024).toFixed(1)} MB`;
const ms = (x: number) => `${x.toFixed(1)} ms`;
const median = (xs: number[]) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)]!;

/** The program's processes: the host and everything below it, each with its kind. */
function tree(host: number): Array<{ pid: number; kind: string }> {
  const parent = new Map<number, number>();
  for (const d of readdirSync('/proc')) {
    if (!/^\d+$/.test(d)) continue;
    try {
      const stat = readFileSync(`/proc/${d}/stat`, 'utf8');
      parent.set(Number(d), Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]));
    } catch { /* gone */ }
  }
  const out: Array<{ pid: number; kind: string }> = [];
  const visit = (pid: number) => {
    let kind = 'host';
    if (pid !== host) {
      try {
        const cmd = readFileSync(`/proc/${pid}/cmdline`, 'utf8');
        kind = /--type=([\w-]+)/.exec(cmd)?.[1] ?? 'other';
      } catch { return; }
    }
    out.push({ pid, kind });
    for (const [child, p] of parent) if (p === pid) visit(child);
  };
  visit(host);
  return out;
}

/** A figure of each of the program's processes, summed by kind; processes that end meanwhile count nothing. */
function byKind(host: number, read: (pid: number) => number): Record<string, number> {
  const out: Record<string, number> = {};
  for (const { pid, kind } of tree(host)) {
    let v = 0;
    try { v = read(pid); } catch { /* gone */ }
    out[kind] = (out[kind] ?? 0) + v;
  }
  return out;
}

/** Resident memory of the host and of its web-view processes, by kind. */
const memory = (host: number) =>
  byKind(host, (pid) => Number(/VmRSS:\s+(\d+)/.exec(readFileSync(`/proc/${pid}/status`, 'utf8'))?.[1] ?? 0));

/**
 * Proportional memory (kB) by kind: shared pages are split between the processes that map them,
 * so the sum over the program counts each of its pages once, as long as no other copy runs.
 */
const pss = (host: number) =>
  byKind(host, (pid) => Number(/^Pss:\s+(\d+)/m.exec(readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8'))?.[1] ?? 0));

/** How many times each present page of these processes is mapped by them, by frame number (needs root). */
function frames(pids: number[], only?: Map<number, number>): Map<number, number> {
  const out = new Map<number, number>();
  const buf = Buffer.alloc(8 * 4096);
  for (const pid of pids) {
    let smaps: string;
    let fd: number;
    try {
      smaps = readFileSync(`/proc/${pid}/smaps`, 'utf8');
      fd = openSync(`/proc/${pid}/pagemap`, 'r');
    } catch { continue; }
    try {
      for (const m of smaps.matchAll(/^([0-9a-f]+)-([0-9a-f]+) [^\n]*\n(?:(?!Rss:)[^\n]*\n)*Rss:\s+(\d+)/gm)) {
        if (m[3] === '0') continue;
        const end = parseInt(m[2]!, 16) / 4096;
        for (let page = parseInt(m[1]!, 16) / 4096; page < end; page += 4096) {
          const got = readSync(fd, buf, 0, Math.min(4096, end - page) * 8, page * 8);
          for (let i = 0; i + 8 <= got; i += 8) {
            const e = buf.readBigUInt64LE(i);
            if (!(e >> 63n)) continue;
            const pfn = Number(e & ((1n << 55n) - 1n));
            if (only && !only.has(pfn)) continue;
            out.set(pfn, (out.get(pfn) ?? 0) + 1);
          }
        }
      }
    } catch { /* gone */ } finally {
      closeSync(fd);
    }
  }
  return out;
}

/**
 * The program's PSS (kB) as if no other copy ran: each page's share leaves out the other copies'
 * mappings of it. Null when it cannot be told (no root) or no other copy runs.
 */
function alone(host: number): number | null {
  const roots = otherCopies(host).map((l) => Number(l.split(' ')[0]));
  if (!roots.length) return null;
  const mine = frames(tree(host).map((p) => p.pid));
  if (mine.size && [...mine.keys()].every((f) => f === 0)) return null;
  const others = frames([...new Set(roots.flatMap((r) => tree(r).map((p) => p.pid)))], mine);
  const counts = new Map<number, number>();
  const fd = openSync('/proc/kpagecount', 'r');
  try {
    const CHUNK = 1 << 17;
    const buf = Buffer.alloc(CHUNK * 8);
    const byChunk = new Map<number, number[]>();
    for (const f of mine.keys()) {
      const c = Math.floor(f / CHUNK);
      (byChunk.get(c) ?? byChunk.set(c, []).get(c)!).push(f);
    }
    for (const [c, fs] of byChunk) {
      readSync(fd, buf, 0, buf.length, c * CHUNK * 8);
      for (const f of fs) counts.set(f, Number(buf.readBigUInt64LE((f - c * CHUNK) * 8)));
    }
  } finally {
    closeSync(fd);
  }
  let kb = 0;
  for (const [f, n] of mine) kb += (4 * n) / Math.max(n, (counts.get(f) ?? n) - (others.get(f) ?? 0));
  return kb;
}

const sum = (m: Record<string, number>) => Object.values(m).reduce((a, b) => a + b, 0);
const mib = (kb: number) => (kb / 1024).toFixed(0);

/** Other copies of the program on this machine, which would take a share of the shared pages. */
function otherCopies(host: number): string[] {
  const mine = new Set(tree(host).map((p) => p.pid));
  let lines: string[] = [];
  try {
    lines = execFileSync('pgrep', ['-a', 'kestrova'], { encoding: 'utf8' }).split('\n').filter(Boolean);
  } catch { /* none */ }
  return lines.filter((l) => !mine.has(Number(l.split(' ')[0])) && !/notifyd/.test(l));
}

function printPss(label: string, host: number, m: Record<string, number>, solo: number | null): void {
  const parts = Object.entries(m).map(([k, v]) => `${k} ${mib(v)}`).join(', ');
  console.log(`${label}: ${mib(solo ?? sum(m))} MiB PSS`);
  console.log(`  by process kind (MiB): ${parts}`);
  const others = otherCopies(host);
  if (solo !== null) {
    console.log(`  other copies of the program ran, sharing its pages (${others.join(' | ')}): ` +
      `${mib(sum(m))} MiB as read, ${mib(solo)} MiB with their mappings left out`);
  }
}

/** CPU time (ms) of every thread of the program, keyed by process kind and thread name. */
function threadCpu(host: number): Map<string, number> {
  const out = new Map<string, number>();
  for (const { pid, kind } of tree(host)) {
    let tids: string[] = [];
    try { tids = readdirSync(`/proc/${pid}/task`); } catch { continue; }
    for (const tid of tids) {
      try {
        const name = readFileSync(`/proc/${pid}/task/${tid}/comm`, 'utf8').trim();
        // Nanoseconds on a processor: far finer than the clock ticks of stat.
        const ns = Number(readFileSync(`/proc/${pid}/task/${tid}/schedstat`, 'utf8').split(' ')[0]);
        out.set(`${kind}/${name}#${tid}`, ns / 1e6);
      } catch { /* gone */ }
    }
  }
  return out;
}

/** CPU time spent by each thread between two readings, by kind and thread name (threads of a name summed). */
function cpuBetween(a: Map<string, number>, b: Map<string, number>): Map<string, number> {
  const out = new Map<string, number>();
  for (const [k, v] of b) {
    const d = v - (a.get(k) ?? 0);
    if (d <= 0) continue;
    const name = k.slice(0, k.lastIndexOf('#'));
    out.set(name, (out.get(name) ?? 0) + d);
  }
  return out;
}

const topThreads = (m: Map<string, number>, n = 8) =>
  [...m].sort((x, y) => y[1] - x[1]).slice(0, n).map(([k, v]) => `${k} ${v.toFixed(0)}`).join(', ');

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

/** Runs `fn` with a debugging client of the main page and the session of its scanner worker. */
async function withPanel<T>(desk: Desk, fn: (client: Cdp, worker: string) => Promise<T>): Promise<T> {
  const target = (await desk.app.pages()).find((p) => p.type === 'page' && p.url.endsWith('/panel.html')) as { id?: string } | undefined;
  const client = await CDP({ host: '127.0.0.1', port: desk.app.port, target: target!.id });
  try {
    const session = new Promise<string>((r) => client.on('Target.attachedToTarget', (p) => p.targetInfo?.type === 'worker' && r(p.sessionId)));
    await client.send('Target.setAutoAttach', { autoAttach: true, waitForDebuggerOnStart: false, flatten: true });
    return await fn(client, await session);
  } finally {
    await client.close();
  }
}

/** The scanner worker's script heap, read over the debugging protocol (the worker has no performance.memory). */
const workerHeap = (desk: Desk) =>
  withPanel(desk, async (client, worker) => (await client.send('Runtime.getHeapUsage', {}, worker)).usedSize as number);

/** Script time (ms) of the main page over `ms`, from the page's own counters. */
const pageScriptOver = (desk: Desk, ms: number) => withPanel(desk, async (client) => {
  await client.send('Performance.enable', {});
  const script = async () => ((await client.send('Performance.getMetrics', {})).metrics as Array<{ name: string; value: number }>)
    .find((m) => m.name === 'ScriptDuration')!.value * 1000;
  const a = await script();
  await new Promise((r) => setTimeout(r, ms));
  return (await script()) - a;
});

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

type JournalStats = { records: number; syncs: number; windowMaxMs: number; windowMaxCpuMs?: number };
const journalStats = (desk: Desk) => desk.app.control('journal-stats') as Promise<JournalStats>;

const send = (page: Page, msg: object) =>
  page.evaluate(`new Promise((r) => chrome.runtime.sendMessage(${JSON.stringify(msg)}, r))`);

const mk = await Markets.start();
const notifyd = await startNotifyServer();
let desk: Desk | undefined;
try {
  mk.shift = shiftPastHour();
  while (isWeekendUTC(mk.now())) mk.shift += DAY;
  if (!FIRST_SWEEP_ONLY) await desktopFigures();
  await firstSweepHeld();
} finally {
  await teardown({ page: desk?.page, app: desk?.app, notifyd });
  await mk.close();
}

/** Start, idle, ten whole-catalogue sweeps, the board and the large chart. */
async function desktopFigures(): Promise<void> {
  const quiet = (seed: number, step: number): Series => walk(seed, 100, step);
  MARKETS.forEach((m, i) => TFS.forEach((tf) => mk.series.set(`${symbolOf(m)}|${tf}`, quiet(i * 31 + TF_MS[tf] / 60_000, TF_MS[tf]))));

  const t0 = Date.now();
  desk = await openDesk(mk, undefined, PROGRAM_ENV);
  const { page } = desk;
  await waitFor('the first sweep', async () => (await sweepsDone(page)) > 0, 120_000);
  const first = (await page.evaluate<number[]>('window.__sweepEnds'))[0]! - t0;
  console.log(`launch to the end of the first sweep (default watchlist): ${ms(first)}`);
  await new Promise((r) => setTimeout(r, 10_000));
  await printMemory('idle after start', desk);
  const host = desk.app.proc.pid!;
  printPss('memory idle', host, pss(host), alone(host));

  // An idle minute. The scanner worker's thread runs only the program's timers when idle (its
  // collections and alarms, its answers to the page's heartbeat); the page's share is its script time.
  const cpu0 = threadCpu(host);
  const pageScript = await pageScriptOver(desk, 60_000);
  const idle = cpuBetween(cpu0, threadCpu(host));
  const idleMs = [...idle.values()].reduce((a, b) => a + b, 0);
  const workerMs = idle.get('renderer/DedicatedWorker') ?? 0;
  console.log(`idle CPU: ${idleMs.toFixed(0)} ms per minute`);
  console.log(`  the program's own timers: ${(workerMs + pageScript).toFixed(0)} ms, ${((100 * (workerMs + pageScript)) / idleMs).toFixed(0)}% ` +
    `(scanner worker ${workerMs.toFixed(0)} ms, panel scripts ${pageScript.toFixed(0)} ms); busiest threads (ms): ${topThreads(idle)}`);

  // The whole catalogue on four timeframes, quietly: no notifications, no sound.
  await send(page, { type: 'setSettings', settings: { ...DEFAULT_SETTINGS, chromeNotifications: false, soundMode: 'none' } });
  const config = {
    markets: MARKETS.map((m) => m.id), tfs: TFS, fibOn: true, breakoutOn: false, breakoutMarkets: [],
    engulfOn: false, engulfMarkets: [], watchedFibs: [],
  };
  const before = await sweepsDone(page);
  let peak: Record<string, number> = {};
  const sampler = setInterval(() => {
    const m = pss(host);
    if (sum(m) > sum(peak)) peak = m;
  }, 500);
  await send(page, { type: 'setConfig', config });
  await waitFor('the sweep of the new watchlist', async () => (await sweepsDone(page)) > before, 600_000);
  const times: number[] = [];
  // The host's journal counts since the start; the window thread's longest journal call since the last reading.
  const journal0 = await journalStats(desk);
  // A week on each time: every cell's bar has closed, and the weekday stays the same.
  for (let i = 0; i < SWEEPS; i++) times.push(await sweep(desk, mk, 7 * DAY));
  clearInterval(sampler);
  const journal1 = await journalStats(desk);
  const st = (await send(page, { type: 'getState' })) as { status: { cellsScanned: number; lastErrors: string[] } };
  console.log(`${SWEEPS} sweeps of ${MARKETS.length} markets on ${TFS.join(', ')}: ${st.status.cellsScanned} cells each; ` +
    `median ${ms(median(times))}, slowest ${ms(Math.max(...times))}`);
  if (st.status.lastErrors.length) console.log(`  the last sweep's first errors: ${st.status.lastErrors.join(' | ')}`);
  console.log(`journal: ${((journal1.records - journal0.records) / SWEEPS).toFixed(1)} records and ` +
    `${((journal1.syncs - journal0.syncs) / SWEEPS).toFixed(1)} syncs per sweep; window thread held at most ${journal1.windowMaxMs.toFixed(2)} ms` +
    (journal1.windowMaxCpuMs === undefined ? '' : ` (${journal1.windowMaxCpuMs.toFixed(2)} ms of it on the processor)`));
  await new Promise((r) => setTimeout(r, 5_000));
  await printMemory(`after ${SWEEPS} sweeps`, desk);
  const later = pss(host);
  const laterSolo = alone(host);
  // The other copies share library pages, loaded long before: their share hardly moves.
  printPss('memory peak during sweeps', host, peak, laterSolo === null ? null : sum(peak) + laterSolo - sum(later));
  printPss(`memory ${SWEEPS} sweeps later, 5 s idle`, host, later, laterSolo);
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

  await teardown({ page: desk.page, app: desk.app });
  desk = undefined;
}

/**
 * A fresh start whose first sweep takes the whole catalogue on every timeframe with every
 * strategy, every answer held as a distant service would, set beside what Yahoo's request slots
 * allow for that sweep's Yahoo requests.
 */
async function firstSweepHeld(): Promise<void> {
  const HOLD_MS = 150;
  mk.faults.clear();
  for (const feed of Object.keys(PORTS) as Feed[]) mk.faults.set(feed, { delayMs: HOLD_MS });
  MARKETS.forEach((m, i) => ALL_TFS.forEach((tf) =>
    mk.series.set(`${symbolOf(m)}|${tf}`, walk(i * 31 + TF_MS[tf] / 60_000, 100, TF_MS[tf]))));
  const yahoo = new Set(MARKETS.filter((m) => m.venue === 'yahoo').map(symbolOf));
  const from = mk.asked.length;
  const servedFrom = mk.served.length;
  desk = await openDesk(mk, undefined, PROGRAM_ENV);
  const { page } = desk;
  const ids = MARKETS.map((m) => m.id);
  const config = {
    markets: ids, tfs: [...ALL_TFS], fibOn: true, breakoutOn: true, breakoutMarkets: ids, engulfOn: true,
    engulfMarkets: ids, watchedFibs: [],
  };
  const settings = { ...DEFAULT_SETTINGS, fibMinTf: '1m', patternMinTf: '1m', boTrendFilter: true, patternNotify: false,
    chromeNotifications: false, soundMode: 'none' };
  // Straight into storage, before the worker's own first sweep: only the forced sweep asks.
  await page.evaluate(`chrome.storage.local.set(${JSON.stringify({ config, settings })}).then(() => 1)`);
  if (mk.asked.length !== from) throw new Error('a sweep began before the watchlist was set');
  const load = loadavg()[0]!;
  const t0 = Date.now();
  const p0 = performance.now();
  await send(page, { type: 'scanNow' });
  await waitFor('the first sweep', async () => (await sweepsDone(page)) > 0, 600_000);
  const took = (await page.evaluate<number[]>('window.__sweepEnds'))[0]! - t0;
  const asked = mk.asked.slice(from);
  const limit = slotLimitMs(asked.filter((k) => yahoo.has(k.slice(0, k.lastIndexOf('|')))).length, HOLD_MS);
  const st = (await send(page, { type: 'getState' })) as { status: { cellsScanned: number; lastErrors: string[] } };
  console.log(`first sweep, answers held ${HOLD_MS} ms: ${(took / 1000).toFixed(2)} s; Yahoo limit ${(limit / 1000).toFixed(2)} s; ` +
    `ratio ${(took / limit).toFixed(3)}`);
  console.log(`  ${st.status.cellsScanned} cells, ${asked.length} requests of which ${asked.filter((k) => yahoo.has(k.slice(0, k.lastIndexOf('|')))).length} to Yahoo, ` +
    `${st.status.lastErrors.length ? `errors e.g. ${st.status.lastErrors[0]}` : 'no errors'}; load average ${load.toFixed(1)} at the start, ${loadavg()[0]!.toFixed(1)} at the end`);
  const atYahoo = mk.served.slice(servedFrom).filter((s) => s.feed === 'yahoo');
  const idle = slotsIdle(atYahoo, p0);
  const late = atYahoo.map((s) => (s.left ?? s.came) - s.came - HOLD_MS);
  console.log(`  Yahoo's slots at the service until its last answer at ${((idle.end - p0) / 1000).toFixed(2)} s: both idle ` +
    `${(idle.none / 1000).toFixed(2)} s, one idle ${(idle.one / 1000).toFixed(2)} s; a slot waits ` +
    `${((2 * idle.none + idle.one) / atYahoo.length).toFixed(1)} ms a request on average from an answer to the next request ` +
    `(answers left ${median(late).toFixed(1)} ms after their hold, median)`);
}

/**
 * From `t0` to the last answer: the time with no request at the service, and with one; what the
 * program's round trip between an answer and the next request costs the two slots.
 */
function slotsIdle(served: Served[], t0: number): { none: number; one: number; end: number } {
  const edges = served.flatMap((s) => [[s.came, 1], [s.left ?? s.came, -1]] as const)
    .sort((x, y) => x[0] - y[0] || x[1] - y[1]);
  const idle = { none: 0, one: 0, end: t0 };
  let out = 0;
  for (const [t, d] of edges) {
    if (out === 0) idle.none += t - idle.end;
    else if (out === 1) idle.one += t - idle.end;
    out += d;
    idle.end = t;
  }
  return idle;
}
