import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { BrowserContext } from 'playwright-core';
import { errLog, hostCalls, newContext, openPage, overlayFrame, send, startApp, YAHOO_BASE, type App } from './harness';

let app: App;
let ctx: BrowserContext;

beforeAll(async () => { app = await startApp(); });
afterAll(async () => { await app?.close(); });

async function fresh(replies = {}) {
  await ctx?.close();
  ctx = await newContext(app, replies);
  return ctx;
}

describe('page storage', () => {
  it('a start of the main page removes the session items and keeps the others', async () => {
    await fresh();
    const blank = await ctx.newPage();
    await blank.goto(app.origin + '/blank.html');
    await blank.evaluate(() => {
      for (const [k, v] of [['ss_live', '[1]'], ['ss_candles|BTC|1h', '{"t":1,"candles":[]}'], ['cs_config', '{"on":true}'],
        ['__kestro_err_log', '[]'], ['kestrova.filters', '{"side":"BUY"}']]) localStorage.setItem(k!, v!);
    });
    await blank.close();
    const page = await openPage(ctx, app, '/panel.html');
    const keys = await page.evaluate(() => Object.keys(localStorage).sort());
    expect(keys).toEqual(['__kestro_err_log', 'cs_config', 'kestrova.filters']);
  });

  it('reads, writes and reports changes per area', async () => {
    await fresh();
    const page = await openPage(ctx, app, '/panel.html');
    const r = await page.evaluate(async () => {
      const c = (window as any).chrome;
      const heard = { local: 0, session: 0, both: 0 };
      c.storage.local.onChanged.addListener(() => heard.local++);
      c.storage.session.onChanged.addListener(() => heard.session++);
      c.storage.onChanged.addListener(() => heard.both++);
      await c.storage.session.set({ a: 1, b: { x: [2] }, c: 'three' });
      const afterSet = { ...heard };
      await c.storage.session.remove('never-stored');
      await c.storage.local.set({ a: 'kept' });
      localStorage.setItem('ss_broken', '{not json');
      return {
        afterSet,
        heard,
        one: await c.storage.session.get('b'),
        list: await c.storage.session.get(['b']),
        mixed: await c.storage.session.get(['a', 'missing', 'broken', 'c']),
        local: await c.storage.local.get('a'),
        raw: localStorage.getItem('ss_b'),
      };
    });
    expect(r.afterSet).toEqual({ local: 0, session: 1, both: 1 });
    expect(r.heard).toEqual({ local: 1, session: 2, both: 3 });
    expect(r.one).toEqual({ b: { x: [2] } });
    expect(r.list).toEqual(r.one);
    expect(r.mixed).toEqual({ a: 1, c: 'three' });
    expect(r.local).toEqual({ a: 'kept' });
    expect(r.raw).toBe('{"x":[2]}');
  });

  it('tells the main page of a frame\'s write and the frame of its own write once', async () => {
    await fresh();
    const page = await openPage(ctx, app, '/panel.html');
    await page.evaluate(() => {
      (window as any).__heard = 0;
      (window as any).chrome.storage.session.onChanged.addListener(() => (window as any).__heard++);
      (window as any).chrome.runtime.openOptionsPage();
    });
    const frame = await overlayFrame(page, 'options.html');
    const own = await frame.evaluate(async () => {
      let n = 0;
      (window as any).chrome.storage.session.onChanged.addListener(() => n++);
      await (window as any).chrome.storage.session.set({ viewSetup: { marketId: 'ETH' } });
      while (n < 1) await new Promise((r) => setTimeout(r, 10));
      // a second notice of the one write would follow at once: give it time to show
      await new Promise((r) => setTimeout(r, 200));
      return n;
    });
    expect(own).toBe(1);
    await page.waitForFunction(() => (window as any).__heard === 1);
    expect(await page.evaluate(() => (window as any).chrome.storage.session.get('viewSetup')))
      .toEqual({ viewSetup: { marketId: 'ETH' } });
  });
});

describe('the journal of the kept area', () => {
  const calls = (cmd: string) => hostCalls(ctx.pages()[ctx.pages().length - 1]!, cmd);

  it('puts back what page storage lacks before any read, and hands every kept write to the host before it resolves', async () => {
    await fresh({ 'journal.open': { hold: true }, 'journal.put': { value: { fault: null } } });
    const blank = await ctx.newPage();
    await blank.goto(app.origin + '/blank.html');
    await blank.evaluate(() => {
      localStorage.setItem('cs_seenAlerts', '["old"]');
      localStorage.setItem('cs_gone', '1');
      localStorage.setItem('__kestro_journal_seq', '4');
    });
    await blank.close();
    const page = await openPage(ctx, app, '/panel.html');
    expect((await calls('journal.open')).map((c) => c.args)).toEqual([{ seq: 4 }]);
    await page.evaluate(() => {
      (window as any).__read = (window as any).chrome.storage.local.get(['seenAlerts', 'pendingFib', 'gone']);
    });
    await page.evaluate(() => (window as any).__releaseHost('journal.open', {
      entries: [
        { key: 'cs_seenAlerts', value: '["old","new"]', seq: 5 },
        { key: 'cs_pendingFib', value: '{"BTC|15m":{"barTime":1}}', seq: 6 },
        { key: 'cs_gone', value: null, seq: 6 },
        { key: 'ss_liveSetups', value: '[1]', seq: 6 },
      ],
      seq: 6,
      fault: null,
    }));
    expect(await page.evaluate(() => (window as any).__read)).toEqual({ seenAlerts: ['old', 'new'], pendingFib: { 'BTC|15m': { barTime: 1 } } });
    expect(await page.evaluate(() => [localStorage.getItem('ss_liveSetups'), localStorage.getItem('__kestro_journal_seq')])).toEqual([null, '6']);

    // A kept write resolves only once the host has it; the session area is not journaled.
    await page.evaluate(() => {
      const w = window as any;
      w.__hostReplies['journal.put'] = { hold: true };
      w.__done = false;
      void w.chrome.storage.local.set({ a: 1, b: 'x' }).then(() => { w.__done = true; });
      void w.chrome.storage.session.set({ live: [1] });
    });
    await page.waitForFunction(() => (window as any).__hostCalls.some((c: any) => c.cmd === 'journal.put'));
    expect(await page.evaluate(() => [(window as any).__done, localStorage.getItem('cs_a'), localStorage.getItem('__kestro_journal_seq')]))
      .toEqual([false, '1', '7']);
    await page.evaluate(() => (window as any).__releaseHost('journal.put', { fault: null }));
    await page.waitForFunction(() => (window as any).__done);
    await page.evaluate(() => {
      const w = window as any;
      w.__hostReplies['journal.put'] = { value: { fault: null } };
      return w.chrome.storage.local.remove('a');
    });
    expect((await calls('journal.put')).map((c) => c.args)).toEqual([
      { seq: 7, set: { cs_a: '1', cs_b: '"x"' }, remove: [] },
      { seq: 8, set: {}, remove: ['cs_a'] },
    ]);
  });

  it('puts the reason the data cannot be saved in the session area, and takes it away once saving works', async () => {
    const fault = { reason: 'the disk is full', detail: 'No space left on device: /d/store.journal' };
    await fresh({ 'journal.open': { value: { entries: [], seq: 0, fault } }, 'journal.put': { value: { fault: null } } });
    const page = await openPage(ctx, app, '/panel.html');
    const stored = () => page.evaluate(() => JSON.parse(localStorage.getItem('ss_storageFault') ?? 'null'));
    await page.waitForFunction(() => localStorage.getItem('ss_storageFault'));
    expect(await stored()).toEqual({ ...fault, kind: 'fault', since: expect.any(Number) });
    const heard = await page.evaluate(async () => {
      const c = (window as any).chrome;
      let n = 0;
      c.storage.session.onChanged.addListener(() => n++);
      await c.storage.local.set({ a: 1 });
      return n;
    });
    expect(heard).toBe(1);
    expect(await stored()).toBeNull();
    expect((await errLog(page)).map((e) => e.where)).toContain('storage-fault');

    // A host that keeps no journal (it answers nothing) is not asked again.
    await fresh();
    const plain = await openPage(ctx, app, '/panel.html');
    await plain.evaluate(() => (window as any).chrome.storage.local.set({ a: 1 }));
    expect(await hostCalls(plain, 'journal.put')).toEqual([]);
    expect(await plain.evaluate(() => localStorage.getItem('ss_storageFault'))).toBeNull();
  });
});

describe('message routing', () => {
  it('keeps claimed messages on the page, forwards the rest to the worker, first answer wins', async () => {
    await fresh();
    const page = await openPage(ctx, app, '/panel.html');
    await page.evaluate(() => {
      const c = (window as any).chrome;
      c.runtime.onMessage.addListener(() => { throw new Error('listener fault'); });
      c.runtime.onMessage.addListener((m: any, _s: unknown, reply: (r: unknown) => void) => {
        if (m.type !== 'local') return undefined;
        setTimeout(() => reply({ from: 'page', n: 1 }), 10);
        return true;
      });
      c.runtime.onMessage.addListener((m: any, _s: unknown, reply: (r: unknown) => void) => {
        if (m.type === 'local') setTimeout(() => reply({ from: 'page', n: 2 }), 50);
        return m.type === 'local';
      });
    });
    expect(await send(page, { type: 'local' })).toEqual({ from: 'page', n: 1 });
    expect(await send(page, { type: 'echo', payload: 7 })).toEqual({ from: 'worker', payload: 7 });
    const frame = (await page.evaluate(() => (window as any).chrome.tabs.create({ url: 'options.html' })), await overlayFrame(page, 'options.html'));
    expect(await send(frame, { type: 'echo', payload: 'via parent' })).toEqual({ from: 'worker', payload: 'via parent' });
    expect(await send(frame, { type: 'local' })).toEqual({ from: 'page', n: 1 });
    const log = await errLog(page);
    expect(log.filter((e) => e.where === 'bus-listener').map((e) => e.msg)).toEqual(Array(4).fill('listener fault'));
  });

  it('resolves a claimed but unanswered message empty after 45 s, without asking the worker', async () => {
    await fresh();
    await ctx.clock.install();
    const page = await openPage(ctx, app, '/panel.html');
    // Held still: a loaded machine's seconds would otherwise run the fake clock on as well.
    await ctx.clock.pauseAt(Date.now() + 10_000);
    await page.evaluate(() => {
      (window as any).__reply = 'pending';
      (window as any).chrome.runtime.onMessage.addListener((m: any) => m.type === 'echo');
      (window as any).chrome.runtime.sendMessage({ type: 'echo' }, (r: unknown) => { (window as any).__reply = r; });
    });
    await ctx.clock.runFor(44_000);
    expect(await page.evaluate(() => (window as any).__reply)).toBe('pending');
    await ctx.clock.runFor(1_500);
    await page.waitForFunction(() => (window as any).__reply !== 'pending');
    expect(await page.evaluate(() => (window as any).__reply)).toBeUndefined();
    expect((await errLog(page)).map((e) => [e.where, e.msg])).toEqual([['send-host-noreply', 'echo']]);
  });

  it('a framed page without a dispatcher asks through page storage', async () => {
    await fresh();
    const panel = await openPage(ctx, app, '/panel.html');
    const lone = await openPage(ctx, app, '/options.html');
    expect(await send(lone, { type: 'echo', payload: 'rpc' })).toEqual({ from: 'worker', payload: 'rpc' });
    const log = await errLog(panel);
    expect(log.map((e) => [e.role, e.where, e.msg])).toEqual([['client', 'send-rpc-fallback', 'echo']]);
  });

  it('gives up on the page-storage fallback after 20 s when no main page answers', async () => {
    await fresh();
    await ctx.clock.install();
    const lone = await openPage(ctx, app, '/options.html');
    await ctx.clock.pauseAt(Date.now() + 10_000);
    await lone.evaluate(() => {
      (window as any).__reply = 'pending';
      (window as any).chrome.runtime.sendMessage({ type: 'getState' }, (r: unknown) => { (window as any).__reply = r; });
    });
    await ctx.clock.runFor(19_000);
    expect(await lone.evaluate(() => (window as any).__reply)).toBe('pending');
    await ctx.clock.runFor(1_500);
    await lone.waitForFunction(() => (window as any).__reply !== 'pending');
    expect(await lone.evaluate(() => (window as any).__reply)).toBeUndefined();
  });
});

describe('scanner worker', () => {
  it('restarts a crashed worker once, 2 s later; meanwhile messages resolve empty at once', async () => {
    await fresh();
    const page = await openPage(ctx, app, '/panel.html');
    const first = await send(page, { type: 'w.id' });
    await send(page, { type: 'w.crash', times: 2 });
    await page.waitForFunction(() => localStorage.getItem('__kestro_err_log')?.includes('scanner-worker-crash'));
    // Answered while no worker runs, not by the next one nor by the 45 s give-up.
    expect(await page.evaluate(() => new Promise((r) => (window as any).chrome.runtime.sendMessage({ type: 'getState' },
      (reply: unknown) => r([reply ?? null, (window as any).__workers]))))).toEqual([null, 1]);
    await page.waitForFunction(() => (window as any).__workers === 2, undefined, { timeout: 3000 });
    const second = await send(page, { type: 'w.id' });
    expect(second).toEqual(expect.any(String));
    expect(second).not.toBe(first);
    expect(await page.evaluate(() => (window as any).__workers)).toBe(2);
    const log = await errLog(page);
    expect(log.find((e) => e.where === 'scanner-worker-crash')!.msg).toContain('worker boom');
    expect(log.map((e) => e.where)).toContain('send-host-noreply');
  });

  it('logs a worker crash once, under the worker, not again as a page error', async () => {
    await fresh();
    const page = await openPage(ctx, app, '/panel.html');
    await send(page, { type: 'w.id' });
    await send(page, { type: 'w.crash' });
    await page.waitForFunction(() => (window as any).__workers === 2);
    // The crash message itself gets no answer; that entry is the sender's, not the crash's.
    const log = (await errLog(page)).filter((e) => e.where !== 'send-host-noreply');
    expect(log.map((e) => [e.where, e.msg.includes('worker boom')])).toEqual([['scanner-worker-crash', true]]);
  });

  it('logs every error event of a worker but restarts it once', async () => {
    await fresh();
    const page = await openPage(ctx, app, '/panel.html');
    await send(page, { type: 'w.id' });
    await page.evaluate(() => {
      const w = (window as any).__workerObjs[0] as Worker;
      w.dispatchEvent(new ErrorEvent('error', { message: 'first fault' }));
      w.dispatchEvent(new ErrorEvent('error'));
    });
    await page.waitForFunction(() => (window as any).__workers === 2, undefined, { timeout: 3000 });
    // a second restart would be due at the same moment as the first: give it time to show
    await page.waitForTimeout(300);
    expect(await send(page, { type: 'w.id' })).toEqual(expect.any(String));
    expect(await page.evaluate(() => (window as any).__workers)).toBe(2);
    expect((await errLog(page)).filter((e) => e.where === 'scanner-worker-crash').map((e) => e.msg))
      .toEqual(['first fault', 'worker error']);
  });

  it('ends a worker that stops answering and starts a new one 2 s later; what it stored stays', async () => {
    await fresh();
    // Heartbeats every 100 ms, stuck after 3 s without an answer (the program's figure is a minute;
    // a loaded machine can keep one answer from a live worker for over a second).
    const page = await openPage(ctx, app, '/panel.html?beat=100&hang=3000');
    const first = await send(page, { type: 'w.id' });
    expect(await send(page, { type: 'w.localSet', items: { config: { fibOn: true } } })).toBe(true);
    expect(await send(page, { type: 'w.sessionSet', items: { scanStatus: { lastTick: 5 } } })).toBe(true);
    // past the 3 s limit: a worker that answers its heartbeats must outlive it
    await page.waitForTimeout(3500);
    expect(await page.evaluate(() => (window as any).__workers)).toBe(1); // one that answers is left alone

    // timed in the page from the hang's answer: the test's own round trips on a loaded machine
    // would come out of the 5 s
    const t0 = await page.evaluate(() => new Promise<number>((r) =>
      (window as any).chrome.runtime.sendMessage({ type: 'w.hang' }, () => r(performance.now()))));
    const restartedAfter = await (await page.waitForFunction((t) =>
      (window as any).__workers === 2 && performance.now() - t, t0, { timeout: 10_000 })).jsonValue();
    expect(restartedAfter).toBeGreaterThanOrEqual(4900);
    const second = await send(page, { type: 'w.id' });
    expect(second).toEqual(expect.any(String));
    expect(second).not.toBe(first);
    expect(await send(page, { type: 'w.get', area: 'local', keys: 'config' })).toEqual({ config: { fibOn: true } });
    expect(await send(page, { type: 'w.get', area: 'session', keys: 'scanStatus' })).toEqual({ scanStatus: { lastTick: 5 } });
    expect((await errLog(page)).filter((e) => e.where === 'scanner-worker-crash').map((e) => e.msg))
      .toEqual(['scanner worker gave no sign of life for 3 s']);
  });

  it('serves the worker\'s storage and chart-service requests', async () => {
    await fresh({ 'http.fetch': { value: { status: 200, headers: { a: 'b' }, body: '{"chart":1}' } } });
    const page = await openPage(ctx, app, '/panel.html');
    await page.evaluate(() => {
      (window as any).__session = 0;
      (window as any).chrome.storage.session.onChanged.addListener(() => (window as any).__session++);
    });
    expect(await send(page, { type: 'w.sessionSet', items: { status: { lastRun: 5 } } })).toBe(true);
    expect(await page.evaluate(() => [(window as any).__session, localStorage.getItem('ss_status')]))
      .toEqual([1, '{"lastRun":5}']);
    expect(await send(page, { type: 'w.get', area: 'other', keys: 'status' })).toEqual({ status: { lastRun: 5 } });
    const url = `${YAHOO_BASE}/v8/finance/chart/SPY?interval=1d&range=1y`;
    expect(await send(page, { type: 'w.fetch', url })).toEqual({ status: 200, body: '{"chart":1}' });
    expect(await hostCalls(page, 'http.fetch')).toEqual([{ cmd: 'http.fetch', args: { url, method: 'GET', headers: {} } }]);
    // a second request within the time-to-live comes from the worker's cache
    await send(page, { type: 'w.fetch', url });
    expect(await hostCalls(page, 'http.fetch')).toHaveLength(1);
  });

  it('passes the host\'s Retry-After of a refusal on to the worker', async () => {
    await fresh({ 'http.fetch': { value: { status: 429, headers: { 'retry-after': '30', a: 'b' }, body: '' } } });
    const page = await openPage(ctx, app, '/panel.html');
    const url = `${YAHOO_BASE}/v8/finance/chart/SPY?interval=1d&range=1y`;
    expect(await send(page, { type: 'w.fetch', url })).toEqual({ status: 429, body: '', retryAfter: '30' });
  });

  it('hands the worker the kind of failure the host names, with its words', async () => {
    await fresh({ 'http.fetch': { error: 'request timed out', kind: 'timed-out' } });
    const page = await openPage(ctx, app, '/panel.html');
    const url = `${YAHOO_BASE}/v8/finance/chart/SPY?interval=1d&range=1y`;
    expect(await send(page, { type: 'w.fetch', url })).toEqual({ error: 'Error: request timed out', kind: 'timed-out' });
    await page.evaluate(() => { (window as any).__hostReplies['http.fetch'] = { error: 'redirect refused: address not allowed' }; });
    expect(await send(page, { type: 'w.fetch', url: url + '&other' })).toEqual({ error: 'Error: redirect refused: address not allowed' });
  });

  it('hands a proxy answer to the worker that asked, not to its successor', async () => {
    await fresh({ 'http.fetch': { hold: true } });
    const page = await openPage(ctx, app, '/panel.html');
    const url = `${YAHOO_BASE}/v8/finance/chart/GC%3DF?interval=1h`;
    send(page, { type: 'w.fetch', url }).catch(() => {}); // its worker is gone before the answer
    await page.waitForFunction(() => (window as any).__hostCalls.some((c: any) => c.cmd === 'http.fetch'));
    await send(page, { type: 'w.crash' });
    await page.waitForFunction(() => (window as any).__workers === 2);
    const second = page.evaluate((u) => new Promise((r) =>
      (window as any).chrome.runtime.sendMessage({ type: 'w.fetch', url: u + '&again' }, r)), url);
    await page.waitForFunction(() => (window as any).__hostCalls.filter((c: any) => c.cmd === 'http.fetch').length === 2);
    // Answers keep their order: a stale one handed to the new worker would reach it first.
    await page.evaluate(() => (window as any).__releaseHost('http.fetch', { status: 200, headers: {}, body: 'old' }));
    await page.evaluate(() => (window as any).__releaseHost('http.fetch', { status: 200, headers: {}, body: 'new' }));
    expect(await second).toEqual({ status: 200, body: 'new' });
  });
});

describe('error log', () => {
  it('keeps the last ten entries and the first 400 characters of a stack', async () => {
    await fresh();
    const page = await openPage(ctx, app, '/panel.html');
    await page.evaluate(() => {
      for (let i = 0; i < 9; i++) setTimeout(() => { throw new Error(`fault ${i}`); }, 0);
      const long = new Error('long');
      long.stack = 'x'.repeat(1000);
      setTimeout(() => { throw long; }, 0);
      setTimeout(() => { throw 'plain text'; }, 0); // eslint-disable-line no-throw-literal
      void Promise.reject(new Error('rejected'));
    });
    await page.waitForFunction(() => JSON.parse(localStorage.getItem('__kestro_err_log') ?? '[]').length === 10
      && localStorage.getItem('__kestro_err_log')!.includes('plain text'));
    const log = await errLog(page);
    expect(log).toHaveLength(10);
    expect(log.map((e) => e.msg)).not.toContain('fault 0');
    const long = log.find((e) => e.msg === 'long')!;
    expect(long.stack).toBe('x'.repeat(400));
    expect(log.find((e) => e.msg === 'plain text')).toMatchObject({ where: 'window.onerror', role: 'host', stack: '' });
    expect(log.find((e) => e.msg === 'rejected')).toMatchObject({ where: 'unhandledrejection' });
    expect(log[0]!.t).toMatch(/^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/);
  });

  it('cuts a message to its first 400 characters, an error\'s and a thrown text\'s alike', async () => {
    await fresh();
    const page = await openPage(ctx, app, '/panel.html');
    await page.evaluate(() => {
      setTimeout(() => { throw new Error('e'.repeat(5000)); }, 0);
      void Promise.reject('r'.repeat(5000));
    });
    await page.waitForFunction(() => JSON.parse(localStorage.getItem('__kestro_err_log') ?? '[]').length === 2);
    expect((await errLog(page)).map((e) => e.msg).sort()).toEqual(['e'.repeat(400), 'r'.repeat(400)]);
  });
});
