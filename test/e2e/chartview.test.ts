// The large chart view in the desktop program, opened from a swept setup's card: drawn at the
// display's ratio and its shown size, answered from the stashed candles, and its picture buttons
// through the real save dialog, clipboard and browser opener.
import { execFileSync } from 'node:child_process';
import { existsSync, readdirSync, readFileSync } from 'node:fs';
import type { Server } from 'node:http';
import { join } from 'node:path';
import { inflateSync } from 'node:zlib';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { binanceKlines } from '../fixtures/payloads';
import { legAndHammer } from '../unit/core/sweep-kit';
import { launch, serveJson, serveQuietFeeds, openedUrls, startNotifyServer, teardown, waitFor, type App, type NotifyServer, type Page } from './harness';
import { PORTS } from './markets';
import { MARKETS, tfAllowed } from '../../src/data/registry';
import type { TF } from '../../src/data/timeframes';
import type { Candle } from '../../src/engine/types';

const M15 = 900_000;
/** Just after a bar close a sweep begun in the bar before may still be asking; see the scanner test. */
const AMBIGUOUS_MS = 10_000;
const SCALE = 1.5;
const NO_SETUP = 'No setup selected — open a chart from the Kestrova panel.';

/** Width, height and raw scanlines of a PNG file, checked chunk by chunk. */
function decodePng(file: Buffer): { w: number; h: number; rows: number } {
  expect([...file.subarray(0, 8)]).toEqual([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);
  let at = 8;
  let w = 0, h = 0, bytesPerPixel = 0;
  const idat: Buffer[] = [];
  for (;;) {
    const len = file.readUInt32BE(at);
    const type = file.toString('latin1', at + 4, at + 8);
    const data = file.subarray(at + 8, at + 8 + len);
    if (type === 'IHDR') {
      w = data.readUInt32BE(0);
      h = data.readUInt32BE(4);
      const channels = ({ 0: 1, 2: 3, 4: 2, 6: 4 } as Record<number, number>)[data[9]!]!;
      bytesPerPixel = (channels * data[8]!) / 8;
    }
    if (type === 'IDAT') idat.push(data);
    at += 12 + len;
    if (type === 'IEND') break;
  }
  const raw = inflateSync(Buffer.concat(idat));
  // each row: a filter byte, then the pixels
  expect(raw.length).toBe(h * (1 + w * bytesPerPixel));
  return { w, h, rows: h };
}

const clipboard = (target: string): Buffer =>
  execFileSync('xclip', ['-selection', 'clipboard', '-t', target, '-o'], { timeout: 5000, stdio: ['ignore', 'pipe', 'ignore'] });

const clipboardTargets = (): string[] => {
  try {
    return clipboard('TARGETS').toString().split('\n').filter(Boolean);
  } catch {
    return [];
  }
};

describe('the large chart view in the desktop program', () => {
  const servers: Server[] = [];
  let app: App;
  let page: Page;
  let notifyd: NotifyServer;
  let served = false;
  /** Quiet bars for every other Binance cell, while charts are opened in bulk. */
  let quiet = false;

  /** Runs `body` in the chart view's frame, with `w` its window and `d` its document. */
  const inFrame = <T>(body: string): Promise<T> => page.evaluate<T>(`(async () => {
    const w = document.querySelector('.fibOverlay[data-url="chart.html"] iframe')?.contentWindow;
    const d = w?.document;
    ${body}
  })()`);

  /** Waits until the freshly laid view has read its setup and answered it with a chart or a note. */
  const settled = () => waitFor('the chart view', () => inFrame<boolean>(`
    if (!d || d.readyState !== 'complete' || !w.chrome?.tabs) return false;
    const note = d.getElementById('viewNote');
    return !!note && (note.hidden || note.textContent !== 'loading…');`));

  const openChart = async (setup: unknown) => {
    await page.evaluate(`(async () => {
      const s = ${JSON.stringify(setup)};
      if (s) await chrome.storage.session.set({ viewSetup: s });
      else await chrome.storage.session.remove('viewSetup');
      await chrome.tabs.create({ url: 'chart.html' });
    })()`);
    await settled();
  };

  const viewState = () => inFrame<{ title: string; note: string | null; shown: boolean }>(`
    const note = d.getElementById('viewNote');
    return { title: d.getElementById('viewTitle').textContent, note: note.hidden ? null : note.textContent,
      shown: !d.getElementById('bigChart').hidden };`);

  /** Texts the chart canvas draws from now on. */
  const recordTexts = () => inFrame(`
    w.__drawn = [];
    const proto = w.CanvasRenderingContext2D.prototype;
    const fillText = proto.fillText;
    proto.fillText = function (t, ...rest) { w.__drawn.push(String(t)); return fillText.call(this, t, ...rest); };`);

  const press = (id: string) => inFrame(`d.getElementById('${id}').click();`);
  const caption = (id: string) => inFrame<string>(`return d.getElementById('${id}').textContent;`);
  /**
   * Every caption the button shows from now on: a caption lasts 2.2 s, which a look after a
   * dialog or a host call on a loaded machine can miss.
   */
  const recordCaptions = (id: string) => inFrame(`
    const b = d.getElementById('${id}');
    const seen = (w.__captions ??= {})['${id}'] = [];
    (w.__captionWatch ??= {})['${id}']?.disconnect();
    const o = w.__captionWatch['${id}'] = new w.MutationObserver(() => seen.push(b.textContent));
    o.observe(b, { childList: true, characterData: true, subtree: true });`);
  const captionsSeen = (id: string) => inFrame<string[]>(`return w.__captions['${id}'];`);

  const utc = (t: number) => new Date(t).toISOString().slice(0, 16).replace('T', ' ');

  beforeAll(async () => {
    notifyd = await startNotifyServer();
    await serveJson(servers, PORTS.binance, (u) => {
      const cell = `${u.searchParams.get('symbol')}|${u.searchParams.get('interval')}`;
      if (cell === 'ETHUSDT|15m') return { status: 400, body: { code: -1121, msg: 'Invalid symbol.' } };
      if (cell !== 'BTCUSDT|15m' && quiet) {
        const step = ({ '5m': M15 / 3, '15m': M15, '1h': 4 * M15, '4h': 16 * M15, '1d': 96 * M15 } as Record<string, number>)[u.searchParams.get('interval')!]!;
        const last = Math.floor(Date.now() / step) * step - step;
        const bars: Candle[] = Array.from({ length: 200 }, (_, i) => {
          const c = 61234.5 + (i % 2 ? 0.37 : -0.41);
          return { time: last - (199 - i) * step, open: c - 0.12, high: c + 0.93, low: c - 0.87, close: c + 0.11, volume: 1234.5678 };
        });
        return { status: 200, body: binanceKlines(bars, step) };
      }
      if (cell !== 'BTCUSDT|15m') return { status: 200, body: [] };
      const now = Date.now();
      if (!served && now % M15 < AMBIGUOUS_MS) return { status: 503, body: { code: -1, msg: 'busy' } };
      served = true;
      return { status: 200, body: binanceKlines(legAndHammer(Math.floor(now / M15) * M15 - M15), M15) };
    });
    await serveQuietFeeds(servers);
    app = await launch({ env: { QT_SCALE_FACTOR: String(SCALE) } });
    page = await app.page('/panel.html');
  });

  afterAll(() => teardown({ page, app, notifyd, servers }));

  it('opens from a card, drawn at its shown size at the display\'s ratio, and a refresh is answered from the stash', async () => {
    await waitFor('the card chart', () => page.evaluate<boolean>(`(() => {
      const c = document.querySelector('#setups .card .chartWrap canvas[data-drawn="1"]');
      return !!c && c.width > 0;
    })()`), 90000);
    // A sweep may rebuild the cards between two looks, leaving no chart to click for a moment:
    // click whichever card chart is drawn, again only if no view has been laid a while later.
    await waitFor('the chart view laid', () => page.evaluate<boolean>(`(() => {
      if (document.querySelector('.fibOverlay[data-url="chart.html"]')) return true;
      const c = document.querySelector('#setups .card .chartWrap canvas[data-drawn="1"]');
      if (c && c.width > 0 && !(Date.now() - (window.__chartClickAt || 0) < 5000)) {
        window.__chartClickAt = Date.now();
        c.click();
      }
      return false;
    })()`), 30000);
    await settled();
    const s = await page.evaluate<Record<string, any>>(`JSON.parse(localStorage.getItem('ss_viewSetup'))`);
    expect(await viewState()).toEqual({ title: `BTC · 15m · BUY · Fib 50% Retracement · score ${s.score}`, note: null, shown: true });

    const size = await inFrame<Record<string, number>>(`
      const c = d.getElementById('bigChart');
      const area = c.parentElement.getBoundingClientRect();
      const cs = w.getComputedStyle(c.parentElement);
      return { dpr: w.devicePixelRatio, w: c.width, h: c.height, cw: c.clientWidth, ch: c.clientHeight,
        styleW: parseFloat(c.style.width), styleH: parseFloat(c.style.height),
        areaW: area.width - parseFloat(cs.paddingLeft) - parseFloat(cs.paddingRight),
        areaH: area.height - parseFloat(cs.paddingTop) - parseFloat(cs.paddingBottom) };`);
    expect(size.dpr).toBe(SCALE);
    expect([size.styleW, size.styleH]).toEqual([Math.floor(size.areaW!) - 2, Math.floor(size.areaH!) - 2]);
    expect([size.w, size.h]).toEqual([Math.round(size.styleW! * SCALE), Math.round(size.styleH! * SCALE)]);
    expect([size.cw, size.ch]).toEqual([size.styleW, size.styleH]);

    // The stash the bridge wrote before laying the view answers for 180 s: a refresh draws it as it
    // stands, here without its first bar.
    const stash = await page.evaluate<{ t: number; candles: Array<{ time: number }> }>(`JSON.parse(localStorage.getItem('ss_candles|BTC|15m'))`);
    expect(Date.now() - stash.t).toBeLessThan(180_000);
    const full = stash.candles;
    await page.evaluate(`(() => {
      const st = JSON.parse(localStorage.getItem('ss_candles|BTC|15m'));
      localStorage.setItem('ss_candles|BTC|15m', JSON.stringify({ t: st.t, candles: st.candles.slice(1) }));
    })()`);
    await recordTexts();
    await press('viewRefresh');
    const label = (first: number) => `${utc(first)} → ${utc(full.at(-1)!.time)} UTC`;
    await waitFor('the stashed bars drawn', () => inFrame<boolean>(`return w.__drawn.includes(${JSON.stringify(label(full[1]!.time))});`), 10000);

    // Once it is older, the refresh goes to the scanner service, which has every bar.
    await page.evaluate(`(() => {
      const st = JSON.parse(localStorage.getItem('ss_candles|BTC|15m'));
      localStorage.setItem('ss_candles|BTC|15m', JSON.stringify({ t: Date.now() - 181000, candles: st.candles }));
    })()`);
    await recordTexts();
    await press('viewRefresh');
    await waitFor('the service\'s bars drawn', () => inFrame<boolean>(`return w.__drawn.includes(${JSON.stringify(label(full[0]!.time))});`), 20000);
    expect(await viewState()).toMatchObject({ note: null, shown: true });
  });

  it('saves the share picture through the save dialog as kestrova-<market>-<tf>-<ms>.png; a cancelled dialog writes nothing', async () => {
    const before = Date.now();
    await recordCaptions('dlBtn');
    await press('dlBtn');
    const st = await waitFor('the save dialog', async () => {
      const s = await app.control('dialog-state');
      return s.open ? s : undefined;
    });
    expect(await captionsSeen('dlBtn')).toContain('✓ saved');
    const name = /\/kestrova-BTC-15m-(\d{13})\.png$/.exec(String(st.file));
    expect(name, String(st.file)).not.toBeNull();
    expect(Number(name![1])).toBeGreaterThanOrEqual(before);
    expect(Number(name![1])).toBeLessThanOrEqual(Date.now());
    expect(st.filters).toEqual(['PNG image (*.png)']);
    const chosen = join(app.profile, 'saved.png');
    await app.control(`dialog-accept ${chosen}`);
    await waitFor('the picture written', () => existsSync(chosen) && readFileSync(chosen).length > 1000, 10000);
    expect(decodePng(readFileSync(chosen))).toMatchObject({ w: 1200, h: 675 });

    // the first flash over, so that the second press's caption is a change the record sees
    await waitFor('the button\'s own caption', async () => (await caption('dlBtn')) === '⬇ download', 10000);
    await recordCaptions('dlBtn');
    await press('dlBtn');
    await waitFor('the save dialog again', async () => (await app.control('dialog-state')).open);
    await app.control('dialog-cancel');
    // a cancel changes nothing: give a wrong caption or file time to show
    await new Promise((r) => setTimeout(r, 1000));
    // saved, and back to its own caption if its 2.2 s are up, never "failed"
    const seen = await captionsSeen('dlBtn');
    expect(seen).toContain('✓ saved');
    expect(seen.filter((c) => c !== '✓ saved' && c !== '⬇ download')).toEqual([]);
    expect(readdirSync(app.profile).filter((f) => f.endsWith('.png'))).toEqual(['saved.png']);
  });

  it('copies the picture to the system clipboard, and shares it with the post page in the browser', async () => {
    await recordCaptions('copyImgBtn');
    await press('copyImgBtn');
    await waitFor('the copy', async () => (await captionsSeen('copyImgBtn')).includes('✓ copied'), 10000);
    expect(clipboardTargets()).toContain('image/png');
    expect(decodePng(clipboard('image/png'))).toMatchObject({ w: 1200, h: 675 });

    // The clipboard taken by a text, so the share's own picture shows.
    await page.evaluate(`navigator.clipboard.writeText('plan')`);
    await waitFor('the text on the clipboard', () => !clipboardTargets().includes('image/png') || undefined, 5000);
    await recordCaptions('shareBtn');
    await press('shareBtn');
    await waitFor('the share', async () => (await captionsSeen('shareBtn')).includes('✓ image copied'), 10000);
    const url = await waitFor('the post page opened', () => openedUrls(app.profile).find((u) => u.includes('/intent/post')), 10000);
    expect(decodePng(clipboard('image/png'))).toMatchObject({ w: 1200, h: 675 });
    const s = await page.evaluate<Record<string, any>>(`JSON.parse(localStorage.getItem('ss_viewSetup'))`);
    expect(url.startsWith('https://x.com/intent/post?text=')).toBe(true);
    expect(url).toContain('%0A');
    expect(url).toContain('%E2%86%92');
    const lines = new URL(url).searchParams.get('text')!.split('\n');
    expect(lines).toHaveLength(3);
    expect(lines[0]).toBe(`BUY $BTC 15m — Fib 50% setup (score ${s.score})`);
    expect(lines[2]).toMatch(/^Spotted by Kestrova → https:\/\//);
  });

  it('reads unavailable when the candles cannot be had, and without a setup says how to open one', async () => {
    const s = await page.evaluate<Record<string, any>>(`JSON.parse(localStorage.getItem('ss_viewSetup'))`);
    await openChart({ ...s, marketId: 'ETH', label: 'Ethereum' });
    const v = await viewState();
    expect(v.shown).toBe(false);
    expect(v.note).toMatch(/^chart data unavailable \(.+\)$/);
    expect(v.note).not.toBe('chart data unavailable (no reply)');
    await press('copyImgBtn');
    expect(await caption('copyImgBtn')).toBe('failed');

    await openChart(null);
    expect(await viewState()).toEqual({ title: 'Kestrova chart', note: NO_SETUP, shown: false });
    await press('viewRefresh');
    // with no setup a refresh asks for nothing: give a wrong chart time to show
    await new Promise((r) => setTimeout(r, 300));
    expect(await viewState()).toMatchObject({ note: NO_SETUP, shown: false });
  });

  it('three hundred charts opened in a row leave page storage under a bound', async () => {
    const tfs: TF[] = ['5m', '15m', '1h', '4h', '1d'];
    const cells = MARKETS.filter((m) => m.venue === 'binance' && m.id !== 'BTC' && m.id !== 'ETH')
      .flatMap((m) => tfs.filter((tf) => tfAllowed(m, tf)).map((tf) => ({ marketId: m.id, tf })))
      .slice(0, 300);
    expect(cells).toHaveLength(300);
    quiet = true;
    try {
      const seen = await page.evaluate<{ stashes: number; stashChars: number; allChars: number; biggest: number }>(`(async () => {
        const chars = (pick) => Object.keys(localStorage).filter(pick)
          .reduce((n, k) => n + k.length + localStorage.getItem(k).length, 0);
        const out = { stashes: 0, stashChars: 0, allChars: 0, biggest: 0 };
        for (const c of ${JSON.stringify(cells)}) {
          await chrome.storage.session.set({ viewSetup: { ...c, label: c.marketId, strategy: 'fib', side: 'BUY', entry: 1, sl: 1, tp1: 1, tp2: 1, rr: 1, score: 1, barTime: 0 } });
          await chrome.tabs.create({ url: 'chart.html' });
          const own = localStorage.getItem('ss_candles|' + c.marketId + '|' + c.tf);
          if (!own) throw new Error('no stash for ' + c.marketId + ' ' + c.tf);
          out.biggest = Math.max(out.biggest, own.length);
          out.stashes = Math.max(out.stashes, Object.keys(localStorage).filter((k) => k.startsWith('ss_candles|')).length);
          out.stashChars = Math.max(out.stashChars, chars((k) => k.startsWith('ss_candles|')));
          out.allChars = Math.max(out.allChars, chars(() => true));
        }
        return out;
      })()`);
      // A stash as large as a trader's (15–19 thousand characters), and never more than eight of them.
      expect(seen.biggest).toBeGreaterThan(15_000);
      expect(seen.stashes).toBe(8);
      expect(seen.stashChars).toBeLessThanOrEqual(8 * 20_000);
      // Of the origin's some 5 million characters, a small share.
      expect(seen.allChars).toBeLessThan(500_000);
    } finally {
      quiet = false;
    }
  }, 240_000);
});
