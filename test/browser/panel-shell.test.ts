// The main panel's frame on the real page: status line, refresh cycle, filter bar and settings
// openers, against the scripted scanner worker.
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import type { BrowserContext, Page } from 'playwright-core';
import { DEFAULT_CONFIG, DEFAULT_SETTINGS, type LiveSetup, type ScanStatus, type StateReply } from '../../src/core/records';
import { errLog, startApp, type App } from './harness';
import { messages, openAppPage, scannerContext } from './scanner-script';

let app: App;
let ctx: BrowserContext | undefined;
let pageErrors: string[] = [];

beforeAll(async () => { app = await startApp(); });
afterAll(async () => { await app?.close(); });
afterEach(async () => {
  await ctx?.close();
  ctx = undefined;
});

function state(status: Partial<ScanStatus> = {}, over: Partial<StateReply> = {}): StateReply {
  return {
    config: { ...DEFAULT_CONFIG, markets: ['BTC'], tfs: ['15m', '1h'] },
    settings: { ...DEFAULT_SETTINGS },
    live: [],
    status: { lastTick: Date.now() - 5000, lastErrors: [], cellsScanned: 1, ...status },
    history: [],
    patterns: [],
    ...over,
  };
}

async function panel(getState: unknown, clock?: number): Promise<Page> {
  ctx = await scannerContext(app, { replies: { getState } });
  if (clock !== undefined) await ctx.clock.install({ time: clock });
  const page = await ctx.newPage();
  pageErrors = [];
  page.on('pageerror', (e) => pageErrors.push(e.message));
  await page.goto(`${app.origin}/app/panel.html`);
  await page.waitForFunction(() => !!(window as any).chrome?.tabs);
  return page;
}

const status = (page: Page) => page.evaluate(() => {
  const t = document.getElementById('statusText')!;
  return {
    text: t.textContent,
    dot: document.getElementById('statusDot')!.className,
    title: t.getAttribute('title'),
    cursor: getComputedStyle(t).cursor,
    children: t.childElementCount,
  };
});

const waitText = (page: Page, re: RegExp) =>
  page.waitForFunction((src) => new RegExp(src).test(document.getElementById('statusText')!.textContent ?? ''), re.source);

const setStanding = (page: Page, type: string, reply: unknown) =>
  page.evaluate(([t, r]) => { (window as any).__scanner.replies[t as string] = r; }, [type, reply] as const);

const plan = (page: Page, type: string, rules: unknown[]) =>
  page.evaluate(([t, r]) => (window as any).__scanner.plan(t, r), [type, rules] as const);

/** A session write, as the scanner makes when it sweeps: the panel refreshes. */
const sessionWrite = (page: Page) =>
  page.evaluate(() => (window as any).chrome.storage.session.set({ probe: Math.random() }));

const count = (page: Page, type: string) => page.evaluate((t) => (window as any).__scanner.count(t), type);

/** Answers the held message of that type at `index` (0 = oldest); `reply` undefined answers empty. */
const answerHeld = (page: Page, type: string, index: number, reply: unknown) =>
  page.evaluate(([t, i, r]) => {
    const s = (window as any).__scanner;
    const mine = s.held.filter((h: { type: string }) => h.type === t);
    const h = mine[i as number];
    s.held.splice(s.held.indexOf(h), 1);
    s.answer(h.id, r);
  }, [type, index, reply] as const);

/**
 * A round trip through the worker: a reply posted before it has reached the page once it returns,
 * so "nothing rendered" can be checked without sleeping.
 */
const drain = (page: Page) =>
  page.evaluate(() => new Promise((r) => (window as any).chrome.runtime.sendMessage({ type: 'ping' }, r)));

/** Everything below the header, to see that no section changed. */
const sections = (page: Page) => page.evaluate(() =>
  Array.from(document.body.children).filter((e) => !e.matches('header.top')).map((e) => e.outerHTML).join(''));

describe('status line', () => {
  it('moves from waiting to feed errors (texts as a tooltip, never as markup) to scanned cells', async () => {
    const page = await panel(state({ lastTick: 0, lastErrors: ['BTC 1h: early'], cellsScanned: 0 }));
    await waitText(page, /^waiting for first scan…$/);
    // even before the first scan the errors are on the tooltip; only the error text wears the help cursor
    expect(await status(page)).toMatchObject({ dot: 'dot', title: 'BTC 1h: early', cursor: 'default' });

    const hostile = 'ETH 4h: <img src=x onerror="window.__pwned=1"><b>bold</b>';
    await setStanding(page, 'getState', state({ lastTick: Date.now() - 5000, lastErrors: ['BTC 1h: HTTP 503', hostile] }));
    await sessionWrite(page);
    await waitText(page, /feed error/);
    const err = await status(page);
    expect(err).toEqual({
      text: expect.stringMatching(/^\d+s ago · 2 feed error\(s\)$/),
      dot: 'dot err',
      title: `BTC 1h: HTTP 503\n${hostile}`,
      cursor: 'help',
      children: 0,
    });
    expect(await page.evaluate(() => (window as any).__pwned)).toBeUndefined();

    await setStanding(page, 'getState', state({ lastTick: Date.now() - 65_000, cellsScanned: 12 }));
    await sessionWrite(page);
    await waitText(page, /^scanned/);
    expect(await status(page)).toEqual({ text: 'scanned 12 cell(s) 1m ago', dot: 'dot ok', title: null, cursor: 'default', children: 0 });
    expect(pageErrors).toEqual([]);
  });

  it('lists the services being waited for on the tooltip, under the errors, and leaves the text as it was', async () => {
    const noon = new Date();
    noon.setHours(12, 0, 0, 0);
    const at = (h: number, m: number) => new Date(noon).setHours(h, m);
    const waits: ScanStatus['waits'] = [
      { service: 'Binance', until: at(14, 32), cause: 'refused' },
      { service: 'Kraken', until: at(12, 5), cause: 'unreachable' },
    ];
    const page = await panel(state({ lastTick: noon.getTime() - 5000, cellsScanned: 4, waits }), noon.getTime());
    await waitText(page, /^scanned/);
    expect(await status(page)).toEqual({
      text: expect.stringMatching(/^scanned 4 cell\(s\) \d+s ago$/), dot: 'dot ok', cursor: 'default', children: 0,
      title: 'Binance asks to wait: next try 14:32\nKraken cannot be reached: next try 12:05',
    });
    await setStanding(page, 'getState', state({ lastTick: noon.getTime(), lastErrors: ['BTC 1h: HTTP 429 from api.binance.com'], waits }));
    await sessionWrite(page);
    await waitText(page, /feed error/);
    expect((await status(page)).title).toBe(
      'BTC 1h: HTTP 429 from api.binance.com\nBinance asks to wait: next try 14:32\nKraken cannot be reached: next try 12:05');
    expect(pageErrors).toEqual([]);
  });

  it('names a failure to save beside the scan, and drops it once saving works again', async () => {
    const detail = 'No space left on device: /home/t/.local/share/Kestrova/<b>store.journal</b>';
    const page = await panel(state({ lastTick: Date.now() - 5000, cellsScanned: 8 }, { storageFault: { reason: 'the disk is full', detail } }));
    await waitText(page, /^cannot save data/);
    // the scan was 5 s old when the state was made; a loaded machine may take seconds more to show it
    const s = await status(page);
    expect(s).toMatchObject({ text: expect.stringMatching(/^cannot save data: the disk is full · scanned 8 cell\(s\) \d+s ago$/), dot: 'dot err', cursor: 'help', children: 0 });
    expect(s.title).toBe(`Kestrova cannot save its data: the disk is full (${detail}). ` +
      'Scanning and alerts go on, but what is found meanwhile may be lost, or alerted again, after a restart.');

    await setStanding(page, 'getState', state({ lastTick: 0, lastErrors: ['BTC 1h: HTTP 503'], cellsScanned: 0 },
      { storageFault: { reason: 'the data folder is read-only', detail: '' } }));
    await sessionWrite(page);
    await waitText(page, /read-only/);
    expect(await status(page)).toMatchObject({
      text: 'cannot save data: the data folder is read-only · waiting for first scan…',
      title: expect.stringMatching(/^Kestrova cannot save its data: the data folder is read-only\. .*\nBTC 1h: HTTP 503$/),
    });

    await setStanding(page, 'getState', state({ cellsScanned: 8 }));
    await sessionWrite(page);
    await waitText(page, /^scanned 8/);
    expect(await status(page)).toMatchObject({ dot: 'dot ok', title: null, cursor: 'default' });
    expect(pageErrors).toEqual([]);
  });

  it('says how long saving has been held up, counting on in place, and names damage and little room as words of their own', async () => {
    const T0 = Date.UTC(2026, 0, 5, 9, 0, 0);
    const held = { reason: 'saving is held up', detail: 'the disk has not answered a save', kind: 'held' as const, since: T0 - 12_000 };
    const page = await panel(state({ lastTick: T0 - 5000, cellsScanned: 8 }, { storageFault: held }), T0);
    await waitText(page, /^saving held up/);
    // The page's own clock, stopped a moment after it showed; each second it moves on counts.
    await ctx!.clock.pauseAt(T0 + 19_000);
    await ctx!.clock.runFor(1000);
    await waitText(page, /^saving held up for 32s · scanned 8 cell\(s\) 25s ago$/);
    expect(await status(page)).toMatchObject({ dot: 'dot err', cursor: 'help' });
    await ctx!.clock.runFor(43_000);
    await waitText(page, /^saving held up for 1m 15s · /);
    expect(await status(page)).toMatchObject({ title: expect.stringMatching(/^The disk has not answered Kestrova's save for 1m 15s\./) });

    const cases = [
      [{ reason: 'the saved data was damaged', detail: '31 bytes at byte 40 of 400 skipped; a copy is kept at /d/store.journal.damaged-1', kind: 'damage' },
        /^the saved data was damaged · scanned 8 cell\(s\)/, 'dot warn', /^Kestrova found damage in its saved data and read all it could: 31 bytes at byte 40 of 400 skipped; a copy is kept at \/d\/store\.journal\.damaged-1\.$/],
      [{ reason: 'little room left on the disk', detail: '512 KiB left on the disk of /home/t/.local/share/Kestrova', bytes: 524_288, kind: 'warning' },
        /^little room left on the disk \(512 KiB\) · scanned 8 cell\(s\)/, 'dot warn', /^little room left on the disk \(512 KiB left on the disk of \/home\/t\/\.local\/share\/Kestrova\)\. Kestrova still saves/],
      // A record stored before there were kinds is a failed save.
      [{ reason: 'the disk is full', detail: '' }, /^cannot save data: the disk is full · /, 'dot err', /^Kestrova cannot save its data: the disk is full\. /],
    ] as const;
    for (const [storageFault, text, dot, title] of cases) {
      await setStanding(page, 'getState', state({ lastTick: Date.now() - 5000, cellsScanned: 8 }, { storageFault }));
      await sessionWrite(page);
      await waitText(page, text);
      expect(await status(page)).toMatchObject({ dot, title: expect.stringMatching(title), cursor: 'help' });
    }
    expect(pageErrors).toEqual([]);
  });
});

describe('refresh', () => {
  it.each(['older', 'newer'])('renders only the newer of two refreshes in flight when the %s reply comes first', async (first) => {
    const page = await panel(state({ cellsScanned: 1 }));
    await waitText(page, /^scanned 1 /);
    await plan(page, 'getState', [{ mode: 'hold' }, { mode: 'hold' }]);
    await sessionWrite(page);
    await sessionWrite(page);
    await page.waitForFunction(() => (window as any).__scanner.held.length === 2);

    const older = state({ cellsScanned: 2 });
    const newer = state({ cellsScanned: 3 });
    if (first === 'older') {
      await answerHeld(page, 'getState', 0, older);
      await drain(page);
      expect((await status(page)).text).toMatch(/^scanned 1 /);
      await answerHeld(page, 'getState', 0, newer);
    } else {
      await answerHeld(page, 'getState', 1, newer);
      await waitText(page, /^scanned 3 /);
      await answerHeld(page, 'getState', 0, older);
    }
    await drain(page);
    expect((await status(page)).text).toMatch(/^scanned 3 /);
  });

  const torn = (() => {
    const { history: _h, ...rest } = state();
    return rest;
  })();
  it.each<[string, unknown[], number]>([
    ['unanswered twice', [{ mode: 'drop' }, { mode: 'drop' }], 2],
    ['refused', [{ mode: 'refuse', error: 'store unreadable' }], 1],
    ['torn (no history list)', [{ mode: 'answer', reply: torn }], 1],
    ['not an object', [{ mode: 'answer', reply: 'busy' }], 1],
  ])('a reply %s shows the failure and keeps the last state', async (_name, rules, attempts) => {
    const page = await panel(state({ cellsScanned: 4 }));
    await waitText(page, /^scanned 4 /);
    const before = await sections(page);
    const asked = await count(page, 'getState');

    await plan(page, 'getState', rules);
    await sessionWrite(page);
    await waitText(page, /unavailable/);
    expect(await status(page)).toMatchObject({ text: 'scanner service unavailable — retrying…', dot: 'dot err' });
    expect(await count(page, 'getState')).toBe(asked + attempts);
    expect(await sections(page)).toBe(before);
    expect(pageErrors).toEqual([]);
    expect((await errLog(page)).filter((e) => e.where !== 'send-host-noreply')).toEqual([]);

    // the state held is still the last good one: the next good reply brings its status straight back
    await sessionWrite(page);
    await waitText(page, /^scanned 4 /);
  });

  it('refreshes once for a burst of local writes, so a settings change shows before the next sweep', async () => {
    const card = liveSetup();
    const page = await panel(state({ cellsScanned: 5 }, { live: [card] }));
    await waitText(page, /^scanned 5 /);
    await page.waitForSelector('#setups .card');
    const sizeRows = () => page.$$eval('#setups .card .grid .k', (ks) => ks.filter((k) => k.textContent === 'Size').length);
    expect(await sizeRows()).toBe(0);
    const asked = await count(page, 'getState');
    const sized = state({ cellsScanned: 6 }, { live: [card] });
    sized.settings.accountSize = 10_000;
    await setStanding(page, 'getState', sized);
    await page.evaluate(async () => {
      const local = (window as any).chrome.storage.local;
      await local.set({ cs_settings: { accountSize: 10_000 } });
      await local.set({ cs_other: 1 });
      await local.remove('cs_other');
    });
    await waitText(page, /^scanned 6 /);
    // same board, same minute: only the settings in the cards' signature rebuild them
    expect(await sizeRows()).toBe(1);
    // twice the 250 ms a burst is gathered for: a second refresh for the same burst would show by then
    await page.waitForTimeout(500);
    expect(await count(page, 'getState')).toBe(asked + 1);
    await page.evaluate(() => (window as any).chrome.storage.local.set({ cs_settings: { accountSize: 0 } }));
    await page.waitForFunction((n) => (window as any).__scanner.count('getState') === n, asked + 2);
  });
});

describe('timers and buttons', () => {
  it('the 15 s tick only moves the age on, before and after the first state, and sends nothing', async () => {
    const T0 = Date.UTC(2026, 2, 10, 12, 0, 0);
    ctx = await scannerContext(app, { replies: { getState: state() } });
    await ctx.clock.install({ time: T0 });
    // Held still, so that only runFor moves it: where the 15 s tick falls must not depend on how
    // long a loaded machine takes between the steps.
    await ctx.clock.pauseAt(T0 + 1000);
    // no state yet: a failed first refresh stays on screen through the tick
    await ctx.addInitScript(() => (window as any).__scanner?.plan('getState', [{ mode: 'drop' }, { mode: 'drop' }]));
    const page = await openAppPage(ctx, app, 'panel.html');
    // the installed clock also runs on its own, so the retry may be out already
    await page.waitForFunction(() => (window as any).__scanner.count('getState') >= 1);
    // the empty answer must have been taken before the clock moves, or the retry's timer is set too late
    await drain(page);
    await ctx.clock.runFor(500);
    await waitText(page, /unavailable/);
    await ctx.clock.runFor(15_500);
    expect((await status(page)).text).toBe('scanner service unavailable — retrying…');

    await setStanding(page, 'getState', state({ lastTick: T0 - 10_000, cellsScanned: 3 }));
    await sessionWrite(page);
    await waitText(page, /^scanned 3 cell\(s\) \d+s ago$/);
    const asked = await count(page, 'getState');
    const age = async () => Number(/(\d+)s ago$/.exec((await status(page)).text ?? '')?.[1]);
    const first = await age();

    await page.click('#scanNow');
    expect((await status(page)).text).toBe('scanning…');
    await page.waitForFunction(() => (window as any).__scanner.count('scanNow') === 1);
    await ctx.clock.runFor(15_000);
    await waitText(page, /^scanned 3 cell\(s\) \d+s ago$/);
    expect(await age()).toBeGreaterThanOrEqual(first + 10);
    await ctx.clock.runFor(60_000);
    await waitText(page, /^scanned 3 cell\(s\) [12]m ago$/);
    await drain(page);
    expect(await count(page, 'getState')).toBe(asked);

    // with a state held, a failed refresh gives way to its status at the next tick
    const before = await sections(page);
    await plan(page, 'getState', [{ mode: 'drop' }, { mode: 'drop' }]);
    await sessionWrite(page);
    await page.waitForFunction((n) => (window as any).__scanner.count('getState') >= n, asked + 1);
    await drain(page);
    await ctx.clock.runFor(500);
    await waitText(page, /unavailable/);
    await ctx.clock.runFor(15_000);
    await waitText(page, /^scanned 3 cell\(s\) [12]m ago$/);
    expect(await status(page)).toMatchObject({ dot: 'dot ok' });
    expect(await sections(page)).toBe(before);
  }, 60_000);

  it('stays at "starting…" through the tick while the first reply is awaited', async () => {
    ctx = await scannerContext(app, { replies: { getState: state() } });
    await ctx.clock.install({ time: Date.UTC(2026, 2, 10, 12, 0, 0) });
    await ctx.addInitScript(() => (window as any).__scanner?.plan('getState', [{ mode: 'hold' }]));
    const page = await openAppPage(ctx, app, 'panel.html');
    await page.waitForFunction(() => (window as any).__scanner.held.length === 1);
    await ctx.clock.runFor(31_000);
    expect(await status(page)).toMatchObject({ text: 'starting…', dot: 'dot' });
  });

  it('the gear and the footer link open the settings page over the panel', async () => {
    const page = await panel(state());
    for (const id of ['#headerSettings', '#openOptions']) {
      await page.click(id);
      await page.waitForSelector('.fibOverlay[data-url="options.html"] iframe');
      await page.keyboard.press('Escape');
      await page.waitForSelector('.fibOverlay', { state: 'detached' });
    }
  });

  it('does not resend an older watchlist over a newer one', async () => {
    const page = await panel(state({}, { config: { ...DEFAULT_CONFIG, tfs: ['15m', '1h'] } }));
    await page.waitForSelector('#tfs .tf');
    await plan(page, 'setConfig', [{ mode: 'hold' }]);
    await page.click('#tfs .tf:text-is("4h")');
    await page.waitForFunction(() => (window as any).__scanner.held.length === 1);
    await page.click('#tfs .tf:text-is("1d")');
    await page.waitForFunction(() => (window as any).__scanner.count('setConfig') === 2);
    // the older write now comes back empty: it gives up instead of undoing the newer one
    await answerHeld(page, 'setConfig', 0, undefined);
    // a resend would go out 400 ms after the empty answer: wait well past it to see none does
    await page.waitForTimeout(900);
    const sent = await messages(page, 'setConfig');
    expect(sent.map((m) => m.config.tfs)).toEqual([['15m', '1h', '4h'], ['15m', '1h', '4h', '1d']]);
  });
});

describe('filter bar', () => {
  const stored = (page: Page) => page.evaluate(() => JSON.parse(localStorage.getItem('kestrova.filters') ?? 'null'));
  const bar = (page: Page) => page.evaluate(() => ({
    values: ['fSort', 'fGroup', 'fTf', 'fStrat', 'fTime', 'fScore'].map((id) => (document.getElementById(id) as HTMLSelectElement).value),
    active: Array.from(document.querySelectorAll('.fbar .active'), (e) => e.id),
    reset: !document.getElementById('fReset')!.hidden,
  }));

  it('stores the choices, restores them after a reload, and reset clears all but the sort', async () => {
    const page = await panel(state());
    await waitText(page, /^scanned/);
    expect(await bar(page)).toEqual({ values: ['new', '', '', '', '', ''], active: [], reset: false });
    await page.selectOption('#fSort', 'score');
    await page.selectOption('#fGroup', 'US Equities');
    await page.selectOption('#fScore', '80');
    expect(await stored(page)).toEqual({ group: 'US Equities', tf: '', strat: '', time: '', score: '80', sort: 'score' });
    expect(await bar(page)).toEqual({ values: ['score', 'US Equities', '', '', '', '80'], active: ['fGroup', 'fScore'], reset: true });

    await page.reload();
    await waitText(page, /^scanned/);
    expect(await bar(page)).toEqual({ values: ['score', 'US Equities', '', '', '', '80'], active: ['fGroup', 'fScore'], reset: true });

    await page.click('#fReset');
    expect(await bar(page)).toEqual({ values: ['score', '', '', '', '', ''], active: [], reset: false });
    expect(await stored(page)).toEqual({ group: '', tf: '', strat: '', time: '', score: '', sort: 'score' });
  });

  it.each<[string, string, string[], number]>([
    ['a whole set', '{"group":"Gold","tf":"4h","strat":"fib","time":"today","score":"90","sort":"old"}', ['old', 'Gold', '4h', 'fib', 'today', '90'], 1],
    ['an unknown sort', '{"group":"FX","tf":"1w","strat":"","time":"1","score":"70","sort":"upside"}', ['', 'FX', '1w', '', '1', '70'], -1],
    ['missing fields', '{"tf":"1h"}', ['new', '', '1h', '', '', ''], 0],
    ['text that is not JSON', 'group=Gold', ['new', '', '', '', '', ''], 0],
    ['JSON that is not an object', 'null', ['new', '', '', '', '', ''], 0],
  ])('restores %s', async (_name, raw, values, sortIndex) => {
    ctx = await scannerContext(app, { replies: { getState: state() } });
    // the panel reads the stored set once, at start: hold the state so no render rewrites it first
    await ctx.addInitScript((r) => {
      if (window !== window.top) return;
      localStorage.setItem('kestrova.filters', r);
      (window as any).__scanner?.plan('getState', [{ mode: 'hold' }]);
    }, raw);
    const page = await openAppPage(ctx, app, 'panel.html');
    expect((await bar(page)).values).toEqual(values);
    expect(await page.evaluate(() => (document.getElementById('fSort') as HTMLSelectElement).selectedIndex)).toBe(sortIndex);
  });
});

describe('theme', () => {
  it('keeps the header on top, the filter selects three to a line, and a chosen chip dark on gold', async () => {
    const page = await panel(state());
    await page.waitForSelector('#tfs .tf');
    for (const width of [300, 420, 1000]) {
      await page.setViewportSize({ width, height: 500 });
      const rows = await page.evaluate(() => {
        const tops = new Map<number, number[]>();
        for (const s of Array.from(document.querySelectorAll('.fbar select'))) {
          const r = s.getBoundingClientRect();
          tops.set(Math.round(r.top), [...(tops.get(Math.round(r.top)) ?? []), Math.round(r.width)]);
        }
        return Array.from(tops.values());
      });
      expect(rows.map((r) => r.length)).toEqual([3, 3]);
      for (const r of rows) expect(Math.max(...r) - Math.min(...r)).toBeLessThanOrEqual(1);
      expect(rows[0]![0]! * 3).toBeGreaterThan(width * 0.8);
    }
    await page.setViewportSize({ width: 420, height: 300 });
    const look = await page.evaluate(() => {
      window.scrollTo(0, document.body.scrollHeight);
      const top = document.querySelector('.top')!;
      const on = document.querySelector('#tfs .tf.on')!;
      const off = document.querySelector('#tfs .tf:not(.on)')!;
      const css = (e: Element) => ({ color: getComputedStyle(e).color, background: getComputedStyle(e).backgroundColor });
      return { scrolled: window.scrollY > 0, headerTop: top.getBoundingClientRect().top, z: getComputedStyle(top).zIndex, on: css(on), off: css(off) };
    });
    expect(look).toEqual({
      scrolled: true, headerTop: 0, z: '5',
      on: { color: 'rgb(17, 17, 17)', background: 'rgb(212, 160, 23)' },
      off: { color: 'rgb(139, 148, 158)', background: 'rgb(28, 33, 41)' },
    });
  });
});

function liveSetup(): LiveSetup {
  const now = Date.now();
  return {
    strategy: 'fib', side: 'BUY', legLow: 100, legHigh: 120, aTime: now - 36e6, bTime: now - 11e6,
    retracePct: 0.5, fib50: 110, entry: 110.5, sl: 107.2, tp1: 116.4, tp2: 132.4, rr: 1.79, score: 76,
    confirm: 'hammer at 50%', barTime: now - 1.8e6, trigger: 110.5,
    marketId: 'BTC', label: 'Bitcoin', tf: '15m', foundAt: now - 3e5, fresh: false,
  };
}
