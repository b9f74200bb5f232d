// A trader's first sessions with the desktop program, start to finish: the journeys run in order
// on one profile, the scanner's clock moved on a bar at a time so that bars close in seconds.
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { currentBarOpen } from '../../src/data/timeframes';
import type { Candle } from '../../src/engine/types';
import { legAndHammer } from '../unit/core/sweep-kit';
import {
  afterSweep, alertRows, cards, clipboard, decodePng, editSettings, frameDoc, getState, inFrame, nextBar, openDesk, played,
  shiftPastHour, sweepsDone, wakeAt, type Desk,
} from './desk';
import { BUILD, openedUrls, removeProfile, startNotifyServer, teardown, waitFor, type NotifyServer } from './harness';
import { M15, Markets, designed } from './markets';

const bar = (time: number, o: number, h: number, l: number, c: number): Candle => ({ time, open: o, high: h, low: l, close: c, volume: 5 });
const BTC_SIGNAL = 'Kestrova — BUY BTC · 15m · Fib 50% · score 76';
const XAU_SIGNAL = 'Kestrova — BUY XAUUSD · 15m · Fib 50% · score 76';
const PLAN_LINE = 'Entry 105.80 · SL 103.39 · TP1 105.93 · TP2 113.00 · R:R 2.98';
const CELLS = ['BTC', 'ETH', 'XAUUSD', 'EURUSD'].flatMap((m) => [`${m}|15m`, `${m}|1h`]);

describe('a trader with the desktop program', () => {
  let mk: Markets;
  let notifyd: NotifyServer;
  let desk: Desk;
  let profile = '';
  /** The bar whose close the first sweep judges. */
  let S = 0;

  const page = () => desk.page;
  const notes = (summary: string) => notifyd.records().filter((r) => r.summary === summary);
  const status = () => page().evaluate<{ text: string; dot: string; title: string | null }>(`({
    text: document.getElementById('statusText').textContent,
    dot: document.getElementById('statusDot').className,
    title: document.getElementById('statusText').getAttribute('title'),
  })`);
  const click = (sel: string) => page().evaluate(`document.querySelector(${JSON.stringify(sel)}).click(), 1`);
  beforeAll(async () => {
    notifyd = await startNotifyServer();
    mk = await Markets.start();
    mk.shift = shiftPastHour();
    S = currentBarOpen('15m', mk.now()) - M15;
    // BTC signals on the first bar, triggers on the next and reaches its first target on the third;
    // ETH does the same a bar later and is stopped out; gold and the pinned SOL swing come later.
    mk.series.set('BTCUSDT|15m', designed([...legAndHammer(S), bar(S + M15, 105.6, 105.9, 105.3, 105.85),
      bar(S + 2 * M15, 105.85, 106.4, 105.7, 106.3)], M15));
    mk.series.set('ETHUSDT|15m', designed([...legAndHammer(S + M15), bar(S + 2 * M15, 105.6, 105.9, 105.3, 105.85),
      bar(S + 3 * M15, 105.85, 105.95, 103.2, 103.4)], M15));
    mk.series.set('XAUTUSDT|15m', designed(legAndHammer(S + 4 * M15), M15));
    mk.series.set('SOLUSDT|15m', designed(legAndHammer(S + 6 * M15), M15));
    desk = await openDesk(mk);
    profile = desk.app.profile;
  });

  afterAll(async () => {
    await teardown({ page: desk?.page, app: desk?.app, notifyd });
    if (profile) removeProfile(profile);
    await mk?.close();
  });

  it('ships a test build only: the shipped scripts carry no way to move the scanner clock', () => {
    const hook = '__kestrovaClockShift';
    for (const f of ['panel.js', 'chartview.js', 'options.js', 'worker.js']) {
      expect(readFileSync(join(BUILD, 'web-real', f), 'utf8'), f).not.toContain(hook);
    }
    expect(readFileSync(join(BUILD, 'web-test', 'worker.js'), 'utf8')).toContain(hook);
  });

  it('first start: the default watchlist sweeps by itself, and a Fib setup arrives as a card with its plan, size and chart', async () => {
    await afterSweep(page(), 0, 'the first sweep');
    const st = await getState(page());
    expect(st.config).toMatchObject({ markets: ['BTC', 'ETH', 'XAUUSD', 'EURUSD'], tfs: ['5m', '15m', '1h'], fibOn: true });
    expect(await page().evaluate(`Array.from(document.querySelectorAll('#tfs .tf.on'), (c) => c.textContent).join(' ')`)).toBe('5m 15m 1h');
    expect(st.status.cellsScanned).toBe(CELLS.length);
    await waitFor('the status line', async () => /^scanned 8 cell\(s\) \d+s ago$/.test((await status()).text) || undefined);
    expect((await status()).dot).toBe('dot ok');

    const [card, ...others] = await cards(page());
    expect(others).toEqual([]);
    expect(card).toMatchObject({
      cls: 'card fresh',
      head: ['BUY', 'BTC', '15m', 'FIB', '76'],
      plan: { Entry: '105.80', Stop: '103.39', 'Target 1': '105.93', 'Target 2': '113.00', 'R:R': '2.98', Retrace: '50%' },
      confirm: 'hammer off the 50.0% · entry on break of 105.80',
    });
    const lit = await waitFor('the card chart', () => page().evaluate<number | undefined>(`(() => {
      const c = document.querySelector('#setups .card .chartWrap canvas[data-drawn="1"]');
      if (!c || !c.width) return undefined;
      const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
      let n = 0;
      for (let i = 0; i < d.length; i += 4) if (d[i] + d[i + 1] + d[i + 2] > 3 * 0x30) n++;
      return n;
    })()`), 30000);
    expect(lit).toBeGreaterThan(1000);

    // One notification, with the system's own sound in the default mode, and no sound of the page's.
    const [note, ...again] = notes(BTC_SIGNAL);
    expect(again).toEqual([]);
    expect(note!.body).toBe(`${PLAN_LINE}\nhammer off the 50.0% · entry on break of 105.80`);
    expect(note!.hints['suppress-sound']).toBeUndefined();
    expect(await played(page())).toEqual([]);

    await editSettings(page(), `d.getElementById('acctSize').value = '10000'`);
    await waitFor('the size on the card', async () => (await cards(page()))[0]?.plan.Size === '41.44 (≈$100 risk)');
  });

  it('the entry triggers on the next bar while one feed answers junk; then a target is hit and a stop is taken', async () => {
    mk.faults.set('kraken', { status: 200, body: '<html><body>502 Bad Gateway</body></html>' });
    await nextBar(desk, mk);
    const [btc, eth] = await cards(page());
    expect(btc).toMatchObject({ head: ['BUY', 'BTC', '15m', 'FIB', '76'], confirm: '▲ entry triggered · hammer off the 50.0% · entry on break of 105.80' });
    expect(btc!.plan.Entry).toBe('105.80');
    expect(eth).toMatchObject({ head: ['BUY', 'ETH', '15m', 'FIB', '76'], confirm: 'hammer off the 50.0% · entry on break of 105.80' });
    expect(notes(BTC_SIGNAL).map((n) => n.body.split('\n')[1])).toEqual([
      'hammer off the 50.0% · entry on break of 105.80', '▲ entry triggered · hammer off the 50.0% · entry on break of 105.80',
    ]);
    expect(notes('Kestrova — BUY ETH · 15m · Fib 50% · score 76')).toHaveLength(1);
    // Only 15-minute bars closed: the junk feed's one cell fails, the other cells were scanned.
    const s = await waitFor('the failed feed on the status line', async () => {
      const v = await status();
      return / · 1 feed error\(s\)$/.test(v.text) ? v : undefined;
    });
    expect(s.dot).toBe('dot err');
    expect(s.title).toBe('EURUSD 15m: Kraken sent an answer that is not JSON');
    expect((await getState(page())).status.cellsScanned).toBe(4);
    expect(await alertRows(page())).toEqual(['BTC 15m OPEN']);

    mk.faults.delete('kraken');
    await nextBar(desk, mk);
    expect(await alertRows(page())).toEqual(['ETH 15m OPEN', 'BTC 15m TP1 ✓']);
    expect(await page().evaluate(`document.getElementById('histStats').textContent`)).toBe('Fib 1W/0L');
    expect((await cards(page())).map((c) => c.head[1] + ' ' + c.confirm.slice(0, 17))).toEqual(['ETH ▲ entry triggered']);
    await waitFor('a clean status line', async () => /^scanned \d+ cell\(s\)/.test((await status()).text) || undefined);

    await nextBar(desk, mk);
    expect(await alertRows(page())).toEqual(['ETH 15m SL ✗', 'BTC 15m TP1 ✓']);
    expect(await page().evaluate(`document.getElementById('histStats').textContent`)).toBe('Fib 1W/1L');
    expect(await cards(page())).toEqual([]);
    expect(await page().evaluate(`document.getElementById('noSetups').textContent`)).toBe(
      'No confirmed setups right now.Alerts fire when a scored setup confirms on a closed bar.');
  });

  it('a scanner worker that dies mid-sweep is restarted and the sweep loses and doubles nothing', async () => {
    const before = notifyd.records().length;
    const ledger = (await getState(page())).history;
    // The gold and EURUSD cells of the next bar hold their answers: the worker dies after the save
    // that follows gold's signal, while EURUSD is still out.
    mk.faults.set('XAUTUSDT|15m', { delayMs: 4000 });
    mk.faults.set('EURUSD|15m', { delayMs: 20000 });
    const done = await sweepsDone(page());
    mk.shift += M15;
    await wakeAt(page(), mk.shift);
    await waitFor('the gold cell saved mid-sweep', async () => {
      const bars = await page().evaluate<Record<string, number>>(`JSON.parse(localStorage.getItem('ss_lastBarByCell') || '{}')`);
      return bars['XAUUSD|15m'] === S + 5 * M15 || undefined;
    }, 20000);
    mk.faults.clear();
    await page().evaluateInWorker(`setTimeout(() => { throw new Error('scanner worker lost'); }), 1`);
    await afterSweep(page(), done, 'the sweep of the restarted worker');

    const log = await page().evaluate<Array<{ where: string; msg: string }>>(`JSON.parse(localStorage.getItem('__kestro_err_log') || '[]')`);
    expect(log.filter((e) => e.where === 'scanner-worker-crash')).toHaveLength(1);
    const st = await getState(page());
    expect(st.history).toEqual(ledger);
    expect(Object.keys(await page().evaluate<object>(`JSON.parse(localStorage.getItem('cs_pendingFib') || '{}')`))).toEqual(['XAUUSD|15m']);
    expect(st.live.map((c: any) => c.marketId)).toEqual(['XAUUSD']);
    expect(st.live[0].confirm).toBe('hammer off the 50.0% · entry on break of 105.80');
    // Every wanted cell has its bar scanned, the one held at the crash included.
    const bars = await page().evaluate<Record<string, number>>(`JSON.parse(localStorage.getItem('ss_lastBarByCell') || '{}')`);
    for (const c of CELLS.filter((k) => k.endsWith('15m'))) expect(bars[c], c).toBe(S + 5 * M15);
    const fresh = notifyd.records().slice(before).map((r) => r.summary);
    expect(fresh).toEqual([XAU_SIGNAL]);
  });

  it('a worker that dies just after an alert does not alert it again once restarted', async () => {
    const xau = notes(XAU_SIGNAL).length;
    const ledger = (await getState(page())).history;
    // Gold hammers again a bar later, just under the trigger of its last signal. Its answer comes
    // 300 ms after the first save of the sweep, well inside the next timed save, and EURUSD holds
    // that one off; the worker dies as soon as gold is notified.
    mk.series.set('XAUTUSDT|15m', designed(legAndHammer(S + 5 * M15), M15));
    mk.faults.set('XAUTUSDT|15m', { delayMs: 300 });
    mk.faults.set('EURUSD|15m', { delayMs: 20000 });
    const done = await sweepsDone(page());
    mk.shift += M15;
    await wakeAt(page(), mk.shift);
    await waitFor('the gold notification', () => notes(XAU_SIGNAL).length > xau || undefined, 20000);
    await page().evaluateInWorker(`setTimeout(() => { throw new Error('scanner worker lost'); }), 1`);
    mk.faults.clear();
    await afterSweep(page(), done, 'the sweep of the restarted worker');

    expect(notes(XAU_SIGNAL)).toHaveLength(xau + 1);
    const st = await getState(page());
    expect(st.history).toEqual(ledger);
    expect(st.live.map((c: any) => `${c.marketId} ${c.barTime}`)).toEqual([`XAUUSD ${S + 5 * M15}`]);
    const pending = await page().evaluate<Record<string, { barTime: number }>>(`JSON.parse(localStorage.getItem('cs_pendingFib') || '{}')`);
    expect(Object.entries(pending).map(([k, p]) => `${k} ${p.barTime}`)).toEqual([`XAUUSD|15m ${S + 5 * M15}`]);
  });

  it('a pinned swing gives a level alert when a bar rejects off it; the filter bar hides, shows and keeps its choice across a restart', async () => {
    const done = await sweepsDone(page());
    await page().evaluate(`(() => {
      const form = document.querySelector('#levelBody .levelForm');
      form.querySelector('select').value = 'SOL';
      const [hi, lo] = form.querySelectorAll('.levelInput');
      hi.value = '110';
      lo.value = '100';
      form.querySelector('button').click();
    })()`);
    await waitFor('the pinned swing', () => page().evaluate<boolean>(
      `Array.from(document.querySelectorAll('#levelBody .levelRow .mlabel'), (e) => e.textContent).join() === 'SOL 110.00 → 100.00'`));
    await afterSweep(page(), done, 'the sweep of the new watchlist');
    expect(['5m', '15m', '1h'].filter((tf) => mk.asked.includes(`SOLUSDT|${tf}`))).toEqual(['5m', '15m', '1h']);
    expect((await cards(page())).map((c) => c.head[1])).toEqual(['XAUUSD']);

    await nextBar(desk, mk);
    const lvl = notes('Kestrova — BUY SOL · 15m · Fib 50% · score 89');
    expect(lvl.map((n) => n.body.split('\n')[1])).toEqual(['rejected 50.0% @ 105.00 · hammer']);
    expect((await cards(page())).map((c) => c.head.join(' '))).toEqual(['BUY SOL 15m LVL 89', 'BUY XAUUSD 15m FIB 76']);

    const choose = (id: string, value: string) => page().evaluate(`(() => {
      const s = document.getElementById('${id}');
      s.value = '${value}';
      s.dispatchEvent(new Event('change'));
    })()`);
    await choose('fStrat', 'fib');
    expect((await cards(page())).map((c) => c.head[1])).toEqual(['XAUUSD']);
    await choose('fTf', '1h');
    expect(await cards(page())).toEqual([]);
    expect(await page().evaluate(`document.getElementById('noSetups').textContent`)).toBe(
      '2 setup(s) hidden by filters.Adjust or ✕ clear the filter bar above.');
    await choose('fTf', '');

    // A restart: the board is built anew by the first sweep, under the kept filter.
    const seen = notifyd.records().length;
    await desk.page.close();
    await desk.app.stop();
    desk = await openDesk(mk, profile);
    await afterSweep(page(), 0, 'the first sweep after the restart');
    expect(await page().evaluate(`document.getElementById('fStrat').value + ' ' + document.getElementById('fStrat').className`)).toBe('fib fsel active');
    await waitFor('the board after the restart', async () => ((await cards(page())).map((c) => c.head[1]).join() === 'XAUUSD') || undefined);
    await click('#fReset');
    expect((await cards(page())).map((c) => c.head[1])).toEqual(['SOL', 'XAUUSD']);
    expect(await page().evaluate(`document.getElementById('fReset').hidden`)).toBe(true);
    expect(notifyd.records().length).toBe(seen);
  });

  it('from a card: copy the plan, share it and open its large chart', async () => {
    const card = `Array.from(document.querySelectorAll('#setups .card')).find((c) => c.querySelector('.sym').textContent === 'XAUUSD')`;
    await page().evaluate(`${card}.querySelectorAll('.copyBtn')[0].click(), 1`);
    const text = await waitFor('the plan on the clipboard', () => {
      const t = clipboard('UTF8_STRING').toString('utf8');
      return t.startsWith('Kestrova — BUY XAUUSD') ? t : undefined;
    });
    const lines = text.split('\n');
    expect(lines.slice(0, 3)).toEqual([
      'Kestrova — BUY XAUUSD 15m (Fib 50%) score 76',
      'Entry 105.80 | SL 103.39 | TP1 105.93 | TP2 113.00 | R:R 2.98',
      'Size: 41.44 (≈$100 risk) @ 1% risk',
    ]);
    expect(lines.at(-1)).toBe('Not financial advice.');
    expect(await page().evaluate(`${card}.querySelectorAll('.copyBtn')[0].textContent`)).toBe('✓ copied');

    await page().evaluate(`${card}.querySelectorAll('.copyBtn')[1].click(), 1`);
    await waitFor('the share picture', () => page().evaluate<boolean>(`${card}.querySelectorAll('.copyBtn')[1].textContent === '✓ image copied'`));
    expect(clipboard('TARGETS').toString()).toContain('image/png');
    expect(decodePng(clipboard('image/png'))).toEqual({ width: 1200, height: 675 });
    const url = await waitFor('the post page', () => openedUrls(profile).find((u) => u.includes('/intent/post')));
    expect(url).toMatch(/^https:\/\/x\.com\/intent\/post\?text=/);
    expect(decodeURIComponent(url.split('text=')[1]!).split('\n')[0]).toBe('BUY $XAUUSD 15m — Fib 50% setup (score 76)');

    await waitFor('the card chart', () => page().evaluate<boolean>(`!!${card}.querySelector('.chartWrap canvas[data-drawn="1"]')`));
    await page().evaluate(`${card}.querySelector('.chartWrap canvas[data-drawn="1"]').click(), 1`);
    await frameDoc(page(), 'chart.html', `!d.getElementById('bigChart').hidden`, 30000);
    expect(await page().evaluate(`${inFrame('chart.html')}.getElementById('viewTitle').textContent`))
      .toBe('XAUUSD · 15m · BUY · Fib 50% Retracement · score 76');
  });
});
