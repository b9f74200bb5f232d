// The watchlist editors of the real panel page against the scripted scanner worker: every edit
// must send the whole watchlist, build on the edits before it, and survive the refresh after it.
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import type { BrowserContext, Page } from 'playwright-core';
import { fmtPrice } from '../../src/core/format';
import { DEFAULT_CONFIG, DEFAULT_SETTINGS, type ScanConfig, type StateReply } from '../../src/core/records';
import { MARKETS } from '../../src/data/registry';
import { startApp, type App } from './harness';
import { drain, messages, openAppPage, scannerContext } from './scanner-script';

let app: App;
let ctx: BrowserContext | undefined;

beforeAll(async () => { app = await startApp(); });
afterEach(async () => { await ctx?.close(); ctx = undefined; });
afterAll(async () => { await app?.close(); });

const CFG: ScanConfig = { ...DEFAULT_CONFIG, markets: ['BTC', 'ETH'], tfs: ['5m', '1h'] };

function stateWith(config: Partial<ScanConfig> = {}, settings: Partial<StateReply['settings']> = {}): StateReply {
  return {
    config: { ...CFG, ...config },
    settings: { ...DEFAULT_SETTINGS, ...settings },
    live: [],
    status: { lastTick: 0, lastErrors: [], cellsScanned: 0 },
    history: [],
    patterns: [],
  };
}

/**
 * The panel with `state` as the service's answer. `storing` makes the stand-in keep what
 * "setConfig" sends, as the service does, so the refresh after an edit shows the edit.
 */
async function panel(state: StateReply, storing = true): Promise<Page> {
  ctx = await scannerContext(app, { replies: { getState: state } });
  const page = await openAppPage(ctx, app, 'panel.html');
  page.setDefaultTimeout(8000);
  if (storing) {
    await page.evaluate(() => {
      const s = (window as any).__scanner;
      const base = s.replies.getState;
      Object.defineProperty(s.replies, 'getState', {
        configurable: true,
        get() {
          const last = s.log.filter((m: any) => m?.type === 'setConfig').pop();
          return last ? { ...base, config: last.config } : base;
        },
      });
    });
  }
  await page.waitForSelector('#strategies .stratHead');
  await page.waitForSelector('#tfs .tf');
  return page;
}

const sent = async (page: Page): Promise<ScanConfig[]> => (await messages(page, 'setConfig')).map((m) => m.config);
const lastSent = async (page: Page) => (await sent(page)).at(-1)!;
/** Waits until `n` watchlists have been sent and the refresh after the last has been answered. */
async function settled(page: Page, n: number): Promise<void> {
  await page.waitForFunction((k) => {
    const log = (window as any).__scanner.log as any[];
    const i = log.map((m) => m?.type).lastIndexOf('setConfig');
    return log.filter((m) => m?.type === 'setConfig').length === k && log.slice(i + 1).some((m) => m?.type === 'getState');
  }, n);
  await drain(page);
}

const head = (page: Page, label: string) => page.locator('.stratHead', { hasText: label });
const countBtn = (page: Page, label: string) => head(page, label).locator('.countBtn');
const marketBox = (page: Page, id: string) =>
  page.locator('.stratMarkets .mrow', { hasText: MARKETS.find((m) => m.id === id)!.label }).locator('input');
const visibleRows = (page: Page) => page.$$eval('.stratMarkets .mrow', (rows) =>
  rows.filter((r) => (r as HTMLElement).offsetParent !== null).map((r) => r.querySelector('.mlabel')!.textContent));
const visibleTitles = (page: Page) => page.$$eval('.stratMarkets .groupTitle', (ts) =>
  ts.filter((t) => (t as HTMLElement).offsetParent !== null).map((t) => t.textContent));

describe('strategies', () => {
  it('shows each strategy with its floor badges and counts, and a switch sends the whole watchlist', async () => {
    const page = await panel(stateWith({ fibOn: true, markets: [] }, { fibMinTf: '5m', patternMinTf: '4h' }), false);
    const rows = await page.$$eval('#strategies .stratHead', (hs) => hs.map((h) => ({
      label: h.querySelector('.mlabel')!.textContent,
      on: (h.querySelector('input[type=checkbox]') as HTMLInputElement).checked,
      badges: Array.from(h.querySelectorAll('.badge'), (b) => b.textContent),
      count: h.querySelector('.countBtn')!.textContent,
      zero: h.querySelector('.countBtn')!.classList.contains('zero'),
      tip: (h.querySelector('.countBtn') as HTMLElement).title,
    })));
    expect(rows).toEqual([
      { label: 'Fib 50% Retracement', on: true, badges: ['≥5m'], count: '0/293 markets ▾', zero: true,
        tip: 'Strategy is ON but scanning nothing — pick at least one market' },
      { label: 'Range Breakout', on: false, badges: ['≥4h'], count: '1/293 markets ▾', zero: false,
        tip: 'Choose which markets this strategy scans' },
      { label: 'Candlestick Patterns', on: false, badges: ['notifier', '≥4h'], count: '1/293 markets ▾', zero: false,
        tip: 'Choose which markets this strategy scans' },
    ]);
    expect(await head(page, 'Fib 50%').locator('.badge').getAttribute('title')).toMatch(/^Fib signals run on 5m and above — /);
    expect(await page.$eval('.countBtn.zero', (b) => getComputedStyle(b).color)).toBe('rgb(210, 153, 34)');

    await head(page, 'Range Breakout').locator('input').click();
    // the service answers with what it stored (unchanged here): the edit is undone on screen
    await settled(page, 1);
    expect(await sent(page)).toEqual([{ ...stateWith().config, fibOn: true, markets: [], breakoutOn: true }]);
    expect(await head(page, 'Range Breakout').locator('input').isChecked()).toBe(false);
  });

  it('lists every market with its warnings, and ticks markets one by one, all at once or none, each edit building on the one before', async () => {
    // an older stored list may hold an id twice; an edit keeps each id once, at its first place
    const page = await panel(stateWith({ fibOn: true, markets: ['BTC', 'ETH', 'BTC'] }));
    await countBtn(page, 'Fib 50%').click();
    expect(await countBtn(page, 'Fib 50%').textContent()).toBe('3/293 markets ▴');
    expect(await page.locator('.stratMarkets .mrow').count()).toBe(293);
    expect(await visibleTitles(page)).toEqual(['Crypto', 'Gold', 'FX', 'Indices', 'Commodities', 'ETFs', 'US Equities']);
    // each row carries the catalogue's warnings, in a fixed order
    const SESSION = ['session', 'Exchange-session market — weekends suppressed'];
    const badgeCases: Array<[string, string[][]]> = [
      ['BTC', []],
      ['PAXG', [['thin', 'Lower liquidity — expect rougher structure'], ['≥5m', 'Timeframes below 5m are suppressed for this market']]],
      ['GER40', [['~15m delay', 'Free delayed feed — only higher timeframes are enabled, where the delay is irrelevant'], SESSION,
        ['≥4h', 'Timeframes below 4h are suppressed for this market']]],
      ['TSLA', [['synthetic', 'Derived/oracle proxy — tracks the underlying, is not the underlying'], SESSION,
        ['≥5m', 'Timeframes below 5m are suppressed for this market']]],
    ];
    for (const [id, want] of badgeCases) {
      const row = page.locator('.stratMarkets .mrow', { has: page.locator('.mlabel', { hasText: MARKETS.find((m) => m.id === id)!.label }) });
      expect(await row.locator('.badge').evaluateAll((bs) => bs.map((b) => [b.textContent, (b as HTMLElement).title])), id).toEqual(want);
    }

    await marketBox(page, 'SOL').check();
    await marketBox(page, 'ETH').uncheck();
    await settled(page, 2);
    expect((await sent(page)).map((c) => c.markets)).toEqual([['BTC', 'ETH', 'SOL'], ['BTC', 'SOL']]);
    expect(await marketBox(page, 'SOL').isChecked()).toBe(true);
    expect(await marketBox(page, 'ETH').isChecked()).toBe(false);

    await page.getByRole('button', { name: 'select all' }).click();
    await settled(page, 3);
    expect((await lastSent(page)).markets).toEqual(MARKETS.map((m) => m.id));
    expect(await countBtn(page, 'Fib 50%').textContent()).toBe('293/293 markets ▴');

    await page.getByRole('button', { name: 'clear' }).click();
    await settled(page, 4);
    const last = await lastSent(page);
    expect(last).toEqual({ ...stateWith().config, fibOn: true, markets: [] });
    expect(await countBtn(page, 'Fib 50%').getAttribute('class')).toContain('zero');

    await countBtn(page, 'Fib 50%').click();
    expect(await page.locator('.stratMarkets').count()).toBe(0);
    await drain(page);
    expect(await sent(page)).toHaveLength(4);
  });

  it('filters the list by id, label or group, and keeps the search through every rebuild', async () => {
    const page = await panel(stateWith());
    await countBtn(page, 'Fib 50%').click();
    await page.fill('.mfilter', '  GoLd ');
    const gold = MARKETS.filter((m) => `${m.id} ${m.label} ${m.group}`.toLowerCase().includes('gold'));
    const byGroup = (g: string) => gold.filter((m) => m.group === g).map((m) => m.label);
    const expected = ['Crypto', 'Gold', 'FX', 'Indices', 'Commodities', 'ETFs', 'US Equities'].flatMap(byGroup);
    expect(await visibleRows(page)).toEqual(expected);
    expect(await visibleTitles(page)).toEqual(['Gold', 'Commodities', 'ETFs', 'US Equities']);

    // a tick, "select all" and "clear" each rebuild the list; the rows under the pointer stay put
    await marketBox(page, 'XAUUSD').check();
    await settled(page, 1);
    await page.getByRole('button', { name: 'select all' }).click();
    await settled(page, 2);
    await page.getByRole('button', { name: 'clear' }).click();
    await settled(page, 3);
    expect(await page.inputValue('.mfilter')).toBe('  GoLd ');
    expect(await visibleRows(page)).toEqual(expected);

    // each strategy has its own search; closing and reopening a list keeps it
    await countBtn(page, 'Range Breakout').click();
    expect(await page.locator('.mfilter').nth(1).inputValue()).toBe('');
    await countBtn(page, 'Fib 50%').click();
    await countBtn(page, 'Fib 50%').click();
    expect(await page.locator('.mfilter').first().inputValue()).toBe('  GoLd ');
  });
});

describe('timeframes', () => {
  it('inserts a timeframe in order, removes one, and keeps the last one chosen', async () => {
    const page = await panel(stateWith({ tfs: ['5m', '1h'] }));
    expect(await page.$$eval('#tfs .tf', (cs) => cs.map((c) => c.textContent))).toEqual(['1m', '5m', '15m', '1h', '4h', '1d', '1w', '1M']);
    const steps: Array<[string, string[] | null]> = [
      ['1m', ['1m', '5m', '1h']],
      ['1m', ['5m', '1h']],
      ['1M', ['5m', '1h', '1M']],
      ['5m', ['1h', '1M']],
      ['1h', ['1M']],
      ['1M', null],
    ];
    let n = 0;
    for (const [click, saved] of steps) {
      await page.locator('#tfs .tf', { hasText: new RegExp(`^${click}$`) }).click();
      if (saved) await settled(page, ++n);
      else await page.waitForTimeout(300); // saves nothing: give a wrong save time to go out
      expect((await sent(page)).map((c) => c.tfs), `after ${click}`).toEqual(steps.slice(0, n).map(([, t]) => t));
      expect(await page.$$eval('#tfs .tf.on', (cs) => cs.map((c) => c.textContent)), `after ${click}`).toEqual(saved ?? ['1M']);
    }
    expect(await lastSent(page)).toEqual({ ...stateWith().config, tfs: ['1M'] });
  });

  it('draws a chosen chip dark on gold and the others dim', async () => {
    const page = await panel(stateWith({ tfs: ['1h'] }));
    const look = (sel: string) => page.$eval(sel, (c) => [getComputedStyle(c).color, getComputedStyle(c).backgroundColor]);
    expect(await look('#tfs .tf.on')).toEqual(['rgb(17, 17, 17)', 'rgb(212, 160, 23)']);
    expect(await look('#tfs .tf:not(.on)')).toEqual(['rgb(139, 148, 158)', 'rgb(28, 33, 41)']);
  });
});

describe('Fib Level Watch', () => {
  const RED = 'rgb(218, 54, 51)';
  const borders = (page: Page) => page.$$eval('.levelInput', (is) => is.map((i) => getComputedStyle(i).borderTopColor));
  /**
   * Clicks Pin and gives the borders as they are right after the click was handled: the red lasts
   * 1.5 s on the real clock, which a look afterwards on a loaded machine can miss.
   */
  const pinBorders = async (page: Page): Promise<string[]> => {
    await page.evaluate(() => document.addEventListener('click', () => {
      (window as any).__pinBorders = Array.from(document.querySelectorAll('.levelInput'), (i) => getComputedStyle(i).borderTopColor);
    }, { once: true }));
    await page.click('.levelForm button');
    return page.evaluate(() => (window as any).__pinBorders);
  };

  it('pins a swing only from prices read as the trader meant, above 0', async () => {
    const page = await panel(stateWith());
    const cases: Array<{ hi: string; lo: string; pin: [number, number] | null }> = [
      { hi: '1,950.5', lo: '1,900', pin: [1950.5, 1900] },
      // a decimal comma must not pin a number ten times too big
      { hi: '1950,5', lo: '1900', pin: null },
      { hi: '1,95', lo: '1', pin: null },
      { hi: '10,000', lo: ' 9,500.25', pin: [10000, 9500.25] },
      { hi: '2000', lo: '2000', pin: null },
      { hi: '1900', lo: '1950', pin: null },
      { hi: 'abc', lo: '1900', pin: null },
      { hi: '2000', lo: '', pin: null },
      { hi: '12abc', lo: '10', pin: [12, 10] },
      // blanks and apostrophes group thousands; digits are never dropped
      { hi: '2 100', lo: "2'000", pin: [2100, 2000] },
      { hi: '2 000', lo: '1950', pin: [2000, 1950] },
      { hi: '2.000,5', lo: '1950', pin: null },
      { hi: '2 00', lo: '1', pin: null },
      // prices are above 0
      { hi: '5', lo: '0', pin: null },
      { hi: '5', lo: '-5', pin: null },
    ];
    const pinned: Array<[number, number]> = [];
    for (const { hi, lo, pin } of cases) {
      const what = `High ${hi}, Low ${lo}`;
      await page.selectOption('.levelForm select', 'XAUUSD');
      await page.fill('.levelInput[placeholder=High]', hi);
      await page.fill('.levelInput[placeholder=Low]', lo);
      const red = await pinBorders(page);
      if (!pin) {
        expect(red, what).toEqual([RED, RED]);
        expect(await page.textContent('.levelMsg'), what).toBe('Write prices as 2000, 2 000 or 1950.5 — High above Low, both above 0');
        await page.waitForTimeout(200); // pins nothing: give a wrong save time to go out
        expect(await sent(page), what).toHaveLength(pinned.length);
        expect(await page.$$eval('.levelInput', (is) => is.map((i) => (i as HTMLInputElement).value)), what).toEqual([hi, lo]);
        continue;
      }
      pinned.push(pin);
      await settled(page, pinned.length);
      expect(await page.locator('.levelMsg').count(), what).toBe(0);
      const cfg = await lastSent(page);
      expect(cfg, what).toEqual({
        ...stateWith().config,
        watchedFibs: pinned.map(([high, low]) => ({ id: expect.stringMatching(/^[0-9a-f-]{36}$/), marketId: 'XAUUSD', high, low })),
      });
      // the rebuilt form: first market chosen, empty inputs; the new row with its midpoint
      expect(await page.inputValue('.levelForm select'), what).toBe(MARKETS[0]!.id);
      expect(await page.$$eval('.levelInput', (is) => is.map((i) => (i as HTMLInputElement).value)), what).toEqual(['', '']);
      const row = page.locator('.levelRow .mlabel').last();
      expect(await row.textContent(), what).toBe(`XAUUSD ${fmtPrice(pin[0])} → ${fmtPrice(pin[1])}`);
      expect(await row.getAttribute('title'), what).toBe('0.5 = ' + fmtPrice((pin[0] + pin[1]) / 2));
    }
  });

  it('clears the red border after 1.5 s, and Enter in Low pins like the button', async () => {
    const page = await panel(stateWith());
    const hi = page.locator('.levelInput[placeholder=High]');
    const lo = page.locator('.levelInput[placeholder=Low]');
    // the page's own clock, so a busy machine cannot stretch the 1.5 s
    await page.clock.install();
    await page.clock.pauseAt(Date.now() + 60_000);
    await hi.fill('5');
    await lo.fill('5');
    await lo.press('Enter');
    expect(await borders(page)).toEqual([RED, RED]);
    await page.clock.runFor(1400);
    expect(await borders(page)).toEqual([RED, RED]);
    await page.clock.runFor(200);
    expect(await borders(page)).not.toContain(RED);
    await page.clock.resume();

    await hi.fill('6');
    await lo.press('Enter');
    await settled(page, 1);
    expect((await lastSent(page)).watchedFibs).toEqual([expect.objectContaining({ marketId: 'BTC', high: 6, low: 5 })]);
  });

  it('unpins by id, and the list says so when the last one goes', async () => {
    const pins = [
      { id: 'a1', marketId: 'BTC', high: 70000, low: 60000 },
      { id: 'b2', marketId: 'ETH', high: 4000, low: 3000 },
    ];
    const page = await panel(stateWith({ watchedFibs: pins }));
    expect(await page.locator('.levelRow .mlabel').allTextContents()).toEqual(['BTC 70,000.0 → 60,000.0', 'ETH 4,000.0 → 3,000.0']);
    await page.locator('.levelRow', { hasText: 'BTC' }).getByTitle('Remove this pinned swing').click();
    await settled(page, 1);
    expect((await lastSent(page)).watchedFibs).toEqual([pins[1]]);
    await page.getByTitle('Remove this pinned swing').click();
    await settled(page, 2);
    expect((await lastSent(page)).watchedFibs).toEqual([]);
    expect(await page.locator('.levelList .empty').innerText()).toMatch(/^No pinned swings yet\.\nEnter a market/);
  });

  it('lists swings pinned at huge and tiny prices as numbers a trader can read', async () => {
    const page = await panel(stateWith({ watchedFibs: [
      { id: 'h', marketId: 'BTC', high: 1e22, low: 1 },
      { id: 't', marketId: 'PEPE', high: 3e-12, low: 1e-12 },
    ] }));
    const rows = await page.$$eval('.levelRow .mlabel', (es) => es.map((e) => [e.textContent, e.getAttribute('title')]));
    expect(rows).toEqual([
      ['BTC 1.000e+22 → 1.0000', '0.5 = 5.000e+21'],
      ['PEPE 3.000e-12 → 1.000e-12', '0.5 = 2.000e-12'],
    ]);
  });

  it('shows a stored market id holding markup as text', async () => {
    const evil = '<img src=x onerror="window.__pwned=1">';
    const page = await panel(stateWith({ watchedFibs: [{ id: 'x', marketId: evil, high: 2, low: 1 }] }));
    expect(await page.locator('.levelRow .mlabel').textContent()).toBe(`${evil} ${fmtPrice(2)} → ${fmtPrice(1)}`);
    expect(await page.locator('#levelBody img').count()).toBe(0);
    expect(await page.evaluate(() => (window as any).__pwned)).toBeUndefined();
  });
});

describe('an edit against refreshes in flight', () => {
  it('a held older state reply cannot put the older watchlist back', async () => {
    const before = stateWith({ fibOn: true, markets: ['BTC'] });
    const page = await panel(before);
    await countBtn(page, 'Fib 50%').click();
    // a sweep writes its board: a refresh starts, and its reply, still the old watchlist, is held
    await page.evaluate(() => (window as any).__scanner.plan('getState', [{ mode: 'hold' }]));
    await page.evaluate(() => (window as any).chrome.storage.session.set({ ss_tick: Date.now() }));
    await page.waitForFunction(() => (window as any).__scanner.held.length === 1);

    // the edit is sent, and the old reply arrives while the service has not yet answered it
    await page.evaluate(() => (window as any).__scanner.plan('setConfig', [{ mode: 'hold' }]));
    await marketBox(page, 'ETH').check();
    await page.waitForFunction(() => (window as any).__scanner.held.length === 2);
    await page.evaluate((old) => (window as any).__scanner.release('getState', old), before);
    await drain(page);
    expect(await countBtn(page, 'Fib 50%').textContent()).toBe('2/293 markets ▴');
    expect(await marketBox(page, 'ETH').isChecked()).toBe(true);

    await page.evaluate(() => (window as any).__scanner.release('setConfig'));
    await settled(page, 1);
    expect(await countBtn(page, 'Fib 50%').textContent()).toBe('2/293 markets ▴');
    expect(await sent(page)).toEqual([{ ...before.config, markets: ['BTC', 'ETH'] }]);
  });
});
