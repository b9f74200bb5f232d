import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { BrowserContext, Page } from 'playwright-core';
import { errLog, hostCalls, newContext, openPage, overlayFrame, send, startApp, type App, type HostReply } from './harness';

let app: App;
let ctx: BrowserContext;

beforeAll(async () => { app = await startApp(); });
afterAll(async () => { await app?.close(); });

async function panel(replies: Record<string, HostReply> = {}): Promise<Page> {
  await ctx?.close();
  ctx = await newContext(app, replies);
  return openPage(ctx, app, '/panel.html');
}

const overlays = (page: Page) => page.evaluate(() =>
  Array.from(document.querySelectorAll('.fibOverlay'), (o) => o.getAttribute('data-url')));

const PNG = [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0, 255];
const PNG_B64 = Buffer.from(PNG).toString('base64');

describe('overlays and links', () => {
  it('stashes the setup\'s candles before laying the chart, and the chart is answered from the stash', async () => {
    const page = await panel();
    const seen = await page.evaluate(async () => {
      const c = (window as any).chrome;
      await c.storage.session.set({ viewSetup: { marketId: 'BTC', tf: '1h' } });
      await c.tabs.create({ url: c.runtime.getURL('/chart.html') });
      return {
        stash: JSON.parse(localStorage.getItem('ss_candles|BTC|1h')!),
        laid: document.querySelectorAll('.fibOverlay').length,
      };
    });
    expect(seen.laid).toBe(1);
    expect(seen.stash.candles).toHaveLength(1);
    const frame = await overlayFrame(page, 'chart.html');
    const answer = await frame.evaluate(() => {
      let got: unknown = 'not yet';
      (window as any).chrome.runtime.sendMessage({ type: 'getCandles', marketId: 'BTC', tf: '1h' }, (r: unknown) => { got = r; });
      return got;
    });
    expect(answer).toEqual({ ok: true, candles: seen.stash.candles });
    // a stash older than 180 s is not used: the main page asks the worker again
    await frame.evaluate(() => localStorage.setItem('ss_candles|BTC|1h', JSON.stringify({ t: Date.now() - 181_000, candles: [] })));
    expect(await send(frame, { type: 'getCandles', marketId: 'BTC', tf: '1h' })).toEqual({ ok: true, candles: seen.stash.candles });
    // nor is one stamped ahead of the clock (a clock set back)
    await frame.evaluate(() => localStorage.setItem('ss_candles|BTC|1h', JSON.stringify({ t: Date.now() + 60_000, candles: [] })));
    expect(await send(frame, { type: 'getCandles', marketId: 'BTC', tf: '1h' })).toEqual({ ok: true, candles: seen.stash.candles });
    expect(await frame.evaluate(() => getComputedStyle(document.getElementById('closeBtn')!).display)).toBe('none');
  });

  it('writing a stash removes those past their life or ahead of the clock, and keeps only the seven newest others', async () => {
    const page = await panel();
    const left = await page.evaluate(async () => {
      const now = Date.now();
      const put = (cell: string, t: unknown) => localStorage.setItem(`ss_candles|${cell}`, JSON.stringify({ t, candles: [] }));
      for (let i = 0; i < 20; i++) put(`OLD${i}|1h`, now - 181_000 - i);
      put('AHEAD|1h', now + 60_000);
      put('NOSTAMP|1h', 'x');
      localStorage.setItem('ss_candles|BAD|1h', '{not json');
      for (let i = 0; i < 10; i++) put(`NEW${i}|1h`, now - 1000 * (i + 1));
      localStorage.setItem('kestrova.filters', '{"side":"BUY"}');
      const c = (window as any).chrome;
      await c.storage.session.set({ viewSetup: { marketId: 'BTC', tf: '1h' } });
      await c.tabs.create({ url: c.runtime.getURL('/chart.html') });
      return Object.keys(localStorage).filter((k) => k.startsWith('ss_candles|') || k === 'kestrova.filters').sort();
    });
    expect(left).toEqual(['kestrova.filters', 'ss_candles|BTC|1h', ...Array.from({ length: 7 }, (_, i) => `ss_candles|NEW${i}|1h`)]);
  });

  it('replaces an overlay of the same address, stacks others, and closes them as a user expects', async () => {
    const page = await panel();
    const open = (url: string) => page.evaluate((u) => (window as any).chrome.tabs.create({ url: u }), url);
    await open('chart.html');
    await open('chart.html');
    await open('/options.html');
    expect(await overlays(page)).toEqual(['chart.html', 'options.html']);
    await page.keyboard.press('Escape');
    expect(await overlays(page)).toEqual([]);

    await open('options.html');
    await overlayFrame(page, 'options.html');
    await page.mouse.click(400, 300); // inside the frame
    expect(await overlays(page)).toEqual(['options.html']);
    await page.mouse.click(3, 300); // the dark margin
    expect(await overlays(page)).toEqual([]);

    await open('options.html');
    // the frame goes away under the call
    await (await overlayFrame(page, 'options.html')).evaluate(() => { (window as any).chrome.tabs.remove(1); }).catch(() => {});
    expect(await overlays(page)).toEqual([]);

    await open('chart.html');
    await page.click('.fibOverlay button');
    expect(await overlays(page)).toEqual([]);
    await page.evaluate(() => (window as any).chrome.tabs.remove(1));
    expect(await page.evaluate(() => (window as any).chrome.tabs.getCurrent())).toEqual({ id: 1 });
  });

  it('sends web addresses to the system browser, whatever their letter case', async () => {
    const page = await panel();
    await page.evaluate(() => (window as any).chrome.tabs.create({ url: 'HTTPS://x.com/intent/post?text=hi' }));
    expect(await hostCalls(page, 'opener.open')).toEqual([{ cmd: 'opener.open', args: { url: 'HTTPS://x.com/intent/post?text=hi' } }]);
    expect(await overlays(page)).toEqual([]);
  });
});

describe('clipboard', () => {
  it('a frame\'s writes reach the host through the main page; only the first image is written', async () => {
    const page = await panel();
    await page.evaluate(() => (window as any).chrome.tabs.create({ url: 'chart.html' }));
    const frame = await overlayFrame(page, 'chart.html');
    const results = await frame.evaluate(async (png) => {
      const text = new ClipboardItem({ 'text/plain': new Blob(['plan'], { type: 'text/plain' }) });
      const image = new ClipboardItem({ 'image/png': new Blob([new Uint8Array(png)], { type: 'image/png' }) });
      await navigator.clipboard.writeText('entry 1 / stop 2');
      await navigator.clipboard.write([text, image]);
      await navigator.clipboard.write([text]);
      return 'ok';
    }, PNG);
    expect(results).toBe('ok');
    expect(await hostCalls(page, 'clipboard.writeText')).toEqual([{ cmd: 'clipboard.writeText', args: { text: 'entry 1 / stop 2' } }]);
    expect(await hostCalls(page, 'clipboard.writePng')).toEqual([{ cmd: 'clipboard.writePng', args: { base64: PNG_B64 } }]);
  });

  it('reports a failed host clipboard to the frame, the log and the main page', async () => {
    const page = await panel({ 'clipboard.writeText': { error: 'clipboard busy' }, 'clipboard.writePng': { error: 'no image' } });
    await page.evaluate(() => (window as any).chrome.tabs.create({ url: 'chart.html' }));
    const frame = await overlayFrame(page, 'chart.html');
    const inFrame = await frame.evaluate(async (png) => {
      const out: string[] = [];
      await navigator.clipboard.writeText('x').catch((e) => out.push(e.message));
      const image = new ClipboardItem({ 'image/png': new Blob([new Uint8Array(png)], { type: 'image/png' }) });
      await navigator.clipboard.write([image]).catch((e) => out.push(e.message));
      return out;
    }, PNG);
    expect(inFrame).toEqual(['clipboard failed', 'clipboard image failed']);
    expect(await page.evaluate(() => navigator.clipboard.writeText('y').then(() => 'ok', (e) => e.message))).toBe('clipboard busy');
    expect((await errLog(page)).map((e) => [e.where, e.msg])).toEqual([['clip-text', 'clipboard busy'], ['clip-image', 'no image']]);
  });

  it('refuses clipboard and save requests that come from the worker or through page storage', async () => {
    const page = await panel();
    expect(await send(page, { type: 'w.send', msg: { type: '__fibclip_text', text: 'from worker' } }))
      .toEqual({ reply: { ok: false, error: expect.any(String) } });
    const lone = await openPage(ctx, app, '/options.html');
    expect(await send(lone, { type: '__fibsave_png', name: 'a.png', bytes: [1, 2] }))
      .toEqual({ ok: false, error: expect.any(String) });
    expect((await hostCalls(page)).map((c) => c.cmd).filter((c) => c.startsWith('clipboard') || c.startsWith('dialog'))).toEqual([]);
  });
});

describe('PNG saving', () => {
  it('takes a frame\'s download link to the save dialog and writes the chosen file', async () => {
    const page = await panel();
    await page.evaluate(() => (window as any).chrome.tabs.create({ url: 'chart.html' }));
    const frame = await overlayFrame(page, 'chart.html');
    await frame.evaluate((png) => {
      const click = (href: string, name: string) => {
        const a = document.createElement('a');
        a.href = href;
        a.download = name;
        a.textContent = 'save';
        document.body.appendChild(a);
        a.click();
        a.remove();
      };
      const url = URL.createObjectURL(new Blob([new Uint8Array(png)], { type: 'image/png' }));
      click(url, 'kestrova-BTC-1h-1765700000000.png');
      setTimeout(() => URL.revokeObjectURL(url), 10_000);
      click('data:image/png;base64,' + btoa(String.fromCharCode(...png)), '');
    }, PNG);
    await page.waitForFunction(() => (window as any).__hostCalls.filter((c: any) => c.cmd === 'fs.writeFile').length === 2);
    const calls = (await hostCalls(page)).filter((c) => c.cmd === 'dialog.save' || c.cmd === 'fs.writeFile');
    const filters = [{ name: 'PNG image', extensions: ['png'] }];
    expect(calls.filter((c) => c.cmd === 'dialog.save').map((c) => c.args?.defaultPath).sort())
      .toEqual(['kestrova-BTC-1h-1765700000000.png', 'kestrova.png']);
    expect(calls.find((c) => c.cmd === 'dialog.save')!.args!.filters).toEqual(filters);
    expect(calls.filter((c) => c.cmd === 'fs.writeFile').map((c) => c.args))
      .toEqual(Array(2).fill({ path: '/home/trader/chart.png', base64: PNG_B64 }));

    const web = await frame.evaluate(() => {
      const a = document.createElement('a');
      a.href = 'https://example.com/x.png';
      a.download = 'x.png';
      document.body.appendChild(a);
      let passed = false;
      document.addEventListener('click', (ev) => { passed = !ev.defaultPrevented; ev.preventDefault(); }, { once: true });
      a.click();
      return passed;
    });
    expect(web).toBe(true);
  });

  it.each([
    ['cancelled', { value: null }, undefined, { ok: true }, 0],
    ['dialog fails', { error: 'no dialog' }, undefined, { ok: false, error: 'no dialog' }, 0],
    ['write fails', undefined, { error: 'disk full' }, { ok: false, error: 'disk full' }, 1],
  ] as const)('answers a save that was %s', async (_case, dialog, write, reply, writes) => {
    const replies: Record<string, HostReply> = {};
    if (dialog) replies['dialog.save'] = dialog;
    if (write) replies['fs.writeFile'] = write;
    const page = await panel(replies);
    await page.evaluate(() => (window as any).chrome.tabs.create({ url: 'chart.html' }));
    const frame = await overlayFrame(page, 'chart.html');
    expect(await send(frame, { type: '__fibsave_png', name: 'a.png', bytes: new Uint8Array(PNG) })).toEqual(reply);
    expect(await hostCalls(page, 'fs.writeFile')).toHaveLength(writes);
  });
});

describe('notifications and sound', () => {
  it('holds a notification raised before the permission answer, then shows it', async () => {
    const page = await panel({ 'notification.permission': { hold: true } });
    const called = await page.evaluate(() => {
      let cb = false;
      (window as any).chrome.notifications.create({ type: 'basic', title: 'BTC 1h', message: 'BUY 50%', silent: true, priority: 2 }, () => { cb = true; });
      return cb;
    });
    expect(called).toBe(true);
    await send(page, { type: 'w.notify', title: 'ETH 4h', message: 'SELL', silent: false });
    expect(await hostCalls(page, 'notification.notify')).toEqual([]);
    await page.evaluate(() => (window as any).__releaseHost('notification.permission', 'granted'));
    await page.waitForFunction(() => (window as any).__hostCalls.filter((c: any) => c.cmd === 'notification.notify').length === 2);
    expect((await hostCalls(page, 'notification.notify')).map((c) => c.args)).toEqual([
      { title: 'BTC 1h', body: 'BUY 50%', silent: true },
      { title: 'ETH 4h', body: 'SELL', silent: false },
    ]);
  });

  it('asks for permission once and shows nothing when it is refused', async () => {
    const page = await panel({ 'notification.permission': { value: 'default' }, 'notification.request': { value: 'denied' } });
    await page.evaluate(() => new Promise((r) => (window as any).chrome.notifications.create({ title: 't', message: 'm' }, r)));
    await send(page, { type: 'w.notify', title: 'ETH', message: 'SELL' });
    // The worker's notice is shown after its answer, if at all: give a wrong one time to show.
    await page.waitForTimeout(200);
    expect((await hostCalls(page)).map((c) => c.cmd).filter((c) => c.startsWith('notification.'))).toEqual(['notification.permission', 'notification.request']);
    expect(await page.evaluate(() => Notification.permission)).toBe('denied');
  });

  it('a permission granted at start reads as granted in the page\'s Notification too', async () => {
    const page = await panel({ 'notification.permission': { value: 'default' }, 'notification.request': { value: 'granted' } });
    await page.waitForFunction(() => Notification.permission === 'granted');
    expect((await hostCalls(page)).map((c) => c.cmd).filter((c) => c.startsWith('notification.'))).toEqual(['notification.permission', 'notification.request']);
  });

  it('plays the alert sound the worker asks for; the worker gets no reply', async () => {
    const page = await panel();
    expect(await send(page, { type: 'w.send', msg: { type: 'playSound', src: 'sounds/ding.wav' } })).toEqual({ reply: undefined });
    expect(await send(page, { type: 'w.send', msg: { type: 'playSound', src: '' } })).toEqual({ reply: undefined });
    expect(await page.evaluate(() => (window as any).__played)).toEqual([`${app.origin}/sounds/ding.wav`]);
  });
});
