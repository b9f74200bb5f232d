// Recent alerts and pattern watch of the real panel page against the scripted scanner worker.
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import type { BrowserContext, Page } from 'playwright-core';
import { fmtDateTime } from '../../src/core/format';
import type { HistoryEntry, StateReply } from '../../src/core/records';
import { reopenedSetup } from '../../src/panel/ledger';
import { startApp, type App } from './harness';
import { NOW, ledgerRow, patternHit, stateWith } from '../fixtures/panel-records';
import { drain, openAppPage, pushState, scannerContext } from './scanner-script';

let app: App;
let ctx: BrowserContext | undefined;

beforeAll(async () => { app = await startApp(); });
afterEach(async () => { await ctx?.close(); ctx = undefined; });
afterAll(async () => { await app?.close(); });

async function panelWith(state: StateReply): Promise<Page> {
  ctx = await scannerContext(app, { replies: { getState: state, getCandles: { ok: false, error: 'not here' } } });
  await ctx.clock.setFixedTime(NOW);
  const page = await openAppPage(ctx, app, 'panel.html');
  await page.waitForFunction(() => (window as any).__scanner?.count('getState') > 0);
  await page.waitForFunction(() => document.querySelector('#statusText')!.textContent !== 'starting…');
  return page;
}

const rows = (page: Page, list = '#history') => page.$$eval(`${list} .histRow`, (rs) => rs.map((r) => ({
  cls: r.className,
  title: r.getAttribute('title'),
  parts: Array.from(r.children).map((c) => [c.className, c.textContent, c.getAttribute('title')]),
})));

describe('recent alerts', () => {
  it('shows the first 12 passing rows in order and counts results over every passing row', async () => {
    // 50 rows newest first; the 30 on 15m pass the timeframe filter.
    const history: HistoryEntry[] = Array.from({ length: 50 }, (_, i) => ledgerRow({
      id: `r${i}`, marketId: `M${String(i).padStart(2, '0')}`, tf: i % 5 < 3 ? '15m' : '1h',
      strategy: i % 4 === 3 ? 'breakout' : 'fib', score: 60 + (i % 30), firedAt: NOW - i * 60_000,
      outcome: (['tp1', 'sl', 'open', 'tp1', 'expired'] as const)[i % 5],
    }));
    const passing = history.filter((e) => e.tf === '15m');
    const tally = (strategy: string, outcome: string) => passing.filter((e) => e.strategy === strategy && e.outcome === outcome).length;
    const page = await panelWith(stateWith({ history }));
    expect((await rows(page)).length).toBe(12);

    await page.selectOption('#fTf', '15m');
    let shown = await rows(page);
    expect(shown.map((r) => r.parts[1]![1])).toEqual(passing.slice(0, 12).map((e) => `${e.marketId} 15m`));
    expect(await page.textContent('#histStats')).toBe(
      `Fib ${tally('fib', 'tp1')}W/${tally('fib', 'sl')}L · Brk ${tally('breakout', 'tp1')}W/${tally('breakout', 'sl')}L`);
    expect(await page.locator('#noHistory').isHidden()).toBe(true);

    await page.selectOption('#fSort', 'score');
    shown = await rows(page);
    const byScore = passing.slice().sort((a, b) => b.score - a.score || b.firedAt - a.firedAt);
    expect(shown.map((r) => r.parts[1]![1])).toEqual(byScore.slice(0, 12).map((e) => `${e.marketId} 15m`));

    await page.selectOption('#fScore', '90');
    expect(await rows(page)).toEqual([]);
    expect(await page.locator('#noHistory').evaluate((e) => [(e as HTMLElement).hidden, e.textContent]))
      .toEqual([false, '50 alert(s) hidden by filters.']);
    expect(await page.textContent('#histStats')).toBe('');
  });

  it('shows a row with its side, strategy, age, outcome badge and plan tooltip', async () => {
    const old = ledgerRow({ marketId: 'XAUUSD', tf: '4h', strategy: 'level', side: 'SELL', outcome: 'expired', firedAt: NOW - 3 * 86_400_000 });
    delete (old as Partial<HistoryEntry>).tp2;
    const history = [
      ledgerRow({ outcome: 'tp1', firedAt: NOW - 2 * 3_600_000 }),
      ledgerRow({ marketId: 'ETH', strategy: 'breakout', side: 'SELL', outcome: 'sl', entry: 2490, sl: 2530, tp1: 2400, tp2: 2300, score: 81, firedAt: NOW - 3 * 3_600_000 }),
      old,
    ];
    const page = await panelWith(stateWith({ history }, { dateFormat: 'us' }));
    const [win, loss, stale] = await rows(page);
    expect(win).toEqual({
      cls: 'histRow clickable', title: "Open this alert's chart",
      parts: [
        ['histSide buy', '▲', null], ['histLabel', 'BTC 15m', null], ['stratTag fib', 'FIB', null],
        ['histWhen', '2h ago', fmtDateTime(NOW - 2 * 3_600_000, 'us')],
        ['histBadge histWin', 'TP1 ✓', 'entry 110.50 · SL 107.20 · TP1 116.40 · score 76'],
      ],
    });
    expect(loss!.parts.map((p) => p.slice(0, 2))).toEqual([
      ['histSide sell', '▼'], ['histLabel', 'ETH 15m'], ['stratTag brk', 'BRK'], ['histWhen', '3h ago'], ['histBadge histLoss', 'SL ✗'],
    ]);
    expect(loss!.parts[4]![2]).toBe('entry 2,490.0 · SL 2,530.0 · TP1 2,400.0 · score 81');
    // A stored row without its second target is listed but opens nothing.
    expect(stale).toMatchObject({ cls: 'histRow', title: null });
    expect(stale!.parts.map((p) => p[1])).toEqual(['▼', 'XAUUSD 4h', 'LVL', '3d ago', '—']);
    expect(stale!.parts[4]![0]).toBe('histBadge histOpen');
    await page.locator('#history .histRow').nth(2).click();
    // The row opens nothing: give a wrong chart view time to show.
    await page.waitForTimeout(200);
    expect(await page.evaluate(() => localStorage.getItem('ss_viewSetup'))).toBeNull();
    expect(await page.locator('.fibOverlay').count()).toBe(0);
  });

  it('hands the chart view the reopened setup of a clicked row', async () => {
    const row = ledgerRow({ strategy: 'fib', legLow: 100, legHigh: 110, outcome: 'tp1', trigger: 106, aTime: NOW - 9e6, bTime: NOW - 5e6 });
    const page = await panelWith(stateWith({ history: [row] }));
    await page.locator('#history .histRow').click();
    await page.waitForSelector('.fibOverlay[data-url="chart.html"]', { state: 'attached' });
    const handed = await page.evaluate(() => JSON.parse(localStorage.getItem('ss_viewSetup')!));
    expect(handed).toEqual(JSON.parse(JSON.stringify(reopenedSetup(row))));
    expect(handed).toMatchObject({ fib50: 105, fresh: false, foundAt: row.firedAt, outcomeTag: 'TP1 ✓', retracePct: null });
  });
});

describe('pattern watch', () => {
  it('is hidden while the strategy is off and has no rows, and shows the empty line while it is on', async () => {
    const off = stateWith();
    off.config.engulfOn = false;
    let page = await panelWith(off);
    expect(await page.locator('#patternSection').isHidden()).toBe(true);
    await ctx!.close();

    const on = stateWith();
    on.config.engulfOn = true;
    page = await panelWith(on);
    expect(await page.locator('#patternSection').isVisible()).toBe(true);
    expect(await page.$$eval('#patterns > *', (es) => es.map((e) => [e.className, e.textContent]))).toEqual([
      ['empty', 'No patterns yet — decisive engulfing candles on your watchlist appear here.'],
    ]);
  });

  it('lists the first 10 rows as received, whatever the filter bar says', async () => {
    const patterns = [
      patternHit({ marketId: 'BTC', side: 'bullish', withTrend: true, sizeAtr: 1.84 }),
      patternHit({ marketId: 'ETH', side: 'bearish', pattern: 'bearish engulfing', withTrend: false, tf: '15m' }),
      patternHit({ marketId: 'SOL', side: 'neutral', pattern: 'big doji', withTrend: true, sizeAtr: 2.26 }),
      patternHit({ marketId: 'XRP', side: 'bullish', pattern: 'hammer', withTrend: null }),
      ...Array.from({ length: 26 }, (_, i) => patternHit({ marketId: `P${i}`, foundAt: NOW - (i + 60) * 60_000 })),
    ];
    const state = stateWith({ patterns });
    state.config.engulfOn = false;
    const page = await panelWith(state);
    const shown = await rows(page, '#patterns');
    expect(shown).toHaveLength(10);
    expect(shown.map((r) => r.cls)).toEqual(Array(10).fill('histRow'));
    expect(shown.slice(0, 4).map((r) => [r.parts[0]![0], r.parts[0]![1], r.parts[1]![1], r.parts[2]![1]])).toEqual([
      ['histSide buy', '▲', 'BTC 1h — bullish engulfing', 'with trend'],
      ['histSide sell', '▼', 'ETH 15m — bearish engulfing', 'against trend'],
      ['histSide', '◆', 'SOL 1h — big doji', 'indecision'],
      ['histSide buy', '▲', 'XRP 1h — hammer', 'trend n/a'],
    ]);
    expect(shown[0]!.parts[2]).toEqual(['badge', 'with trend', '1.8×ATR · pattern watch is informational — not a trade signal']);
    expect(shown[2]!.parts[2]![2]).toBe('2.3×ATR · pattern watch is informational — not a trade signal');
    expect(shown[0]!.parts[3]).toEqual(['histWhen', '50m ago', fmtDateTime(NOW - 3_600_000, 'uk')]);

    // A filtered bar, then a refresh that renders the list again.
    await page.selectOption('#fTf', '4h');
    await page.evaluate(() => (window as any).chrome.storage.session.set({ poke: 1 }));
    await page.waitForFunction(() => (window as any).__scanner.count('getState') > 1);
    await drain(page);
    expect(await rows(page, '#patterns')).toEqual(shown);
  });
});

describe('across refreshes', () => {
  it('keeps the rows, chips and their handlers through a refresh that changes nothing; ages move on in place', async () => {
    const history = [ledgerRow({ outcome: 'tp1' }), ledgerRow({ marketId: 'ETH', firedAt: NOW - 3 * 3_600_000 })];
    const state = stateWith({ history, patterns: [patternHit()] });
    const page = await panelWith(state);
    // Mark every element a refresh could rebuild; a rebuilt one comes back unmarked.
    const mark = () => page.evaluate(() => {
      for (const e of document.querySelectorAll('#history .histRow, #patterns .histRow, #tfs .tf')) (e as any).__kept = true;
    });
    const kept = () => page.evaluate(() => ['#history .histRow', '#patterns .histRow', '#tfs .tf'].map((sel) =>
      Array.from(document.querySelectorAll(sel)).map((e) => (e as any).__kept === true)));
    await mark();
    const badgeTip = () => page.locator('#history .histBadge').first().getAttribute('title');
    const tip = await badgeTip();

    // A press on a row, a refresh with the same content, then the release: still one click.
    const box = (await page.locator('#history .histRow').first().boundingBox())!;
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    await page.mouse.down();
    await ctx!.clock.setFixedTime(NOW + 30 * 60_000);
    await pushState(page, JSON.parse(JSON.stringify(state)));
    expect(await kept()).toEqual([[true, true], [true], Array(8).fill(true)]);
    expect(await badgeTip()).toBe(tip);
    expect(await page.$$eval('#patterns .histWhen, #history .histWhen', (es) => es.map((e) => e.textContent)))
      .toEqual(['1h ago', '3h ago', '4h ago']);
    await page.mouse.up();
    await page.waitForSelector('.fibOverlay[data-url="chart.html"]', { state: 'attached' });
    expect(await page.evaluate(() => JSON.parse(localStorage.getItem('ss_viewSetup')!))).toEqual(
      JSON.parse(JSON.stringify(reopenedSetup(history[0]!))));

    // What a row shows changed: that list is built again, the others are left alone.
    await pushState(page, stateWith({ history: [{ ...history[0]!, outcome: 'sl' }, history[1]!], patterns: [patternHit()] }));
    expect(await kept()).toEqual([[false, false], [true], Array(8).fill(true)]);
    expect(await page.locator('#history .histBadge').first().textContent()).toBe('SL ✗');
    const tfs = stateWith({ history, patterns: [patternHit()] });
    tfs.config.tfs = ['1h'];
    await pushState(page, tfs);
    expect(await page.$$eval('#tfs .tf.on', (es) => es.map((e) => e.textContent))).toEqual(['1h']);
  });
});
