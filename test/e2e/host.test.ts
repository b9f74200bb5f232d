import { createServer, type Server } from 'node:http';
import { readFileSync } from 'node:fs';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';

import {
  freshProfile,
  hostClientSource,
  launch,
  openedUrls,
  removeProfile,
  runOnce,
  startNotifyServer,
  teardown,
  waitFor,
  type App,
  type NotifyServer,
  type Page,
} from './harness';
import { FOREIGN_PORT, PORTS } from './markets';

const SELF_AND_FOUR_HASHES = /(?:^|; )script-src 'self'( 'sha256-[A-Za-z0-9+/]{43}='){4}(?:;|$)/;

describe('desktop program', () => {
  let app: App;
  let page: Page;
  let notifyd: NotifyServer;
  let yahoo: Server;
  let binance: Server;
  let foreign: Server;
  const yahooHits: string[] = [];
  const foreignHits: string[] = [];
  /** Answers held back until the test lets them go. */
  const held: Array<() => void> = [];

  beforeAll(async () => {
    notifyd = await startNotifyServer();
    // The test build's Yahoo origin; another local port stands for a foreign server.
    yahoo = createServer((req, res) => {
      yahooHits.push(req.url ?? '');
      if (req.url?.startsWith('/redirect')) {
        res.writeHead(302, { location: `http://127.0.0.1:${FOREIGN_PORT}/elsewhere` }).end();
        return;
      }
      const q = new URL(req.url ?? '/', 'http://x').searchParams;
      const answer = () => res.writeHead(200, { 'content-type': 'application/json', 'x-test': 'yes' }).end(`{"echo":"${req.method} ${req.url}"}`);
      if (q.get('hold')) held.push(answer);
      else setTimeout(answer, Number(q.get('delay') ?? 0));
    });
    await new Promise<void>((r) => yahoo.listen(PORTS.yahoo, '127.0.0.1', r));
    // One of the market-data origins, which the pages and the worker may reach directly.
    binance = createServer((_req, res) => {
      res.writeHead(200, { 'content-type': 'application/json', 'access-control-allow-origin': '*' }).end('[]');
    });
    await new Promise<void>((r) => binance.listen(PORTS.binance, '127.0.0.1', r));
    // A server of no allowed origin, answering scripts and data to anyone.
    foreign = createServer((req, res) => {
      foreignHits.push(req.url ?? '');
      const js = req.url?.endsWith('.js');
      res.writeHead(200, { 'content-type': js ? 'text/javascript' : 'text/plain', 'access-control-allow-origin': '*' })
        .end(js ? 'self.__foreignRan = true; export default 1;' : 'data');
    });
    await new Promise<void>((r) => foreign.listen(FOREIGN_PORT, '127.0.0.1', r));
    app = await launch();
    page = await app.page('/panel.html');
  });

  afterAll(() => teardown({ page, app, notifyd, servers: [yahoo, binance, foreign] }));

  it('opens the window main on panel.html with its title and sizes', async () => {
    const s = await waitFor('a shown window', async () => {
      const st = await app.control('state');
      return st.visible ? st : undefined;
    });
    expect(s).toMatchObject({
      url: 'kestrova://app/panel.html',
      title: 'Kestrova \u2014 Fibonacci Setup Scanner',
      width: 560,
      height: 900,
      minWidth: 420,
      minHeight: 560,
    });
    expect(await page.evaluate('[innerWidth, innerHeight]')).toEqual([560, 900]);
    expect((await app.pages()).filter((p) => p.type === 'page')).toHaveLength(1);
    // The toolkit's information logging stays quiet unless asked for.
    expect(app.stderr()).not.toMatch(/qt\.webenginecontext|Init Parameters/);
  });

  it('serves every page with the policy: self and exactly four script hashes, no inline script', async () => {
    const policies = await page.evaluate<string[]>(`(async () => {
      const own = document.head.firstElementChild;
      const out = [own.httpEquiv + '|' + own.content];
      for (const p of ['chart.html', 'options.html']) {
        const f = document.createElement('iframe');
        f.src = p;
        await new Promise((r) => { f.onload = r; document.body.append(f); });
        const m = f.contentDocument.head.firstElementChild;
        out.push(m.httpEquiv + '|' + m.content);
        f.remove();
      }
      return out;
    })()`);
    expect(policies).toHaveLength(3);
    for (const p of policies) {
      const [equiv, policy] = p.split('|');
      expect(equiv).toBe('Content-Security-Policy');
      expect(policy).toMatch(SELF_AND_FOUR_HASHES);
      expect(policy).toContain("style-src 'self' 'unsafe-inline'");
      expect(policy).toContain(`connect-src 'self' http://127.0.0.1:${PORTS.binance} http://127.0.0.1:${PORTS.fapi}`);
    }
    const inline = await page.evaluate(`(() => {
      const s = document.createElement('script');
      s.textContent = 'window.__inlineRan = true';
      document.head.append(s);
      return window.__inlineRan === true;
    })()`);
    expect(inline).toBe(false);
  });

  it('offers gc in the page and in a worker', async () => {
    expect(await page.evaluate('typeof gc')).toBe('function');
    // The page's own scanner worker, or one started here when the page runs none yet.
    await page.evaluate(`window.__probe = window.__probe || setTimeout(() => new Worker('worker.js', { type: 'module' }), 3000), 1`);
    expect(await page.evaluateInWorker('typeof gc', 20000)).toBe('function');
  });

  it('holds the scanner worker to the policy: no foreign fetch or script, the market origins reachable', async () => {
    const got = await page.evaluateInWorker(`Promise.all([
      fetch('http://127.0.0.1:${FOREIGN_PORT}/data').then((r) => 'fetched ' + r.status, (e) => 'refused ' + e.name),
      import('http://127.0.0.1:${FOREIGN_PORT}/mod.js').then(() => 'imported', (e) => 'refused ' + e.name),
      fetch('http://127.0.0.1:${PORTS.binance}/api/v3/time').then((r) => r.status, (e) => 'refused ' + e.name),
    ]).then((r) => [...r, self.__foreignRan === true])`, 20000);
    expect(got).toEqual(['refused TypeError', 'refused TypeError', 200, false]);
    expect(foreignHits).toEqual([]);
  });

  it('runs the host calls the capability allows and refuses the rest', async () => {
    await page.evaluate(await hostClientSource());
    const call = (cmd: string, args: object) =>
      page.evaluate<{ ok: boolean; value: any }>(
        `globalThis.__testHost.invoke(${JSON.stringify(cmd)}, ${JSON.stringify(args)}).then((value) => ({ ok: true, value }), (e) => ({ ok: false, value: e.message }))`,
      );

    const got = await call('http.fetch', { url: `http://127.0.0.1:${PORTS.yahoo}/v8/finance/chart/X?i=1`, method: 'GET', headers: { 'x-a': '1' } });
    expect(got.ok).toBe(true);
    expect(got.value).toMatchObject({ status: 200, body: '{"echo":"GET /v8/finance/chart/X?i=1"}' });
    expect(got.value.headers['x-test']).toBe('yes');

    const hits = yahooHits.length;
    for (const [cmd, args, why] of [
      ['http.fetch', { url: `http://127.0.0.1:${FOREIGN_PORT}/x`, method: 'GET', headers: {} }, /not allowed/],
      ['http.fetch', { url: `http://127.0.0.1:${PORTS.yahoo}/redirect`, method: 'GET', headers: {} }, /redirect refused/],
      ['opener.open', { url: 'file:///etc/passwd' }, /may not be opened/],
      ['fs.writeFile', { path: '/tmp/kestrova-e2e-not-chosen.png', base64: 'AAAA' }, /not chosen/],
      ['shell.run', {}, /not allowed/],
    ] as const) {
      const r = await call(cmd, args);
      expect(r.ok, `${cmd} ${JSON.stringify(args)}`).toBe(false);
      expect(r.value).toMatch(why);
    }
    expect(yahooHits.length).toBe(hits + 1); // only the redirecting request went out

    expect(await call('opener.open', { url: 'https://example.com/intent/post?text=a%20b' })).toEqual({ ok: true, value: null });
    await waitFor('the opener to run', () => openedUrls(app.profile).length > 0, 5000);
    expect(openedUrls(app.profile)).toEqual(['https://example.com/intent/post?text=a%20b']);

    expect(await call('clipboard.writeText', { text: 'plan' })).toEqual({ ok: true, value: null });
  });

  it('answers calls with missing fields and wrong types with a reason, and keeps serving', async () => {
    const call = (cmd: unknown, args: unknown) =>
      page.evaluate<{ ok: boolean; value: any }>(
        `globalThis.__testHost.invoke(${JSON.stringify(cmd)}, ${JSON.stringify(args)}).then((value) => ({ ok: true, value }), (e) => ({ ok: false, value: e.message }))`,
      );
    // Junk straight on the transport, past the client.
    await page.evaluate(`['not json', '{}', '{"type":6,"object":"host","method":9999,"args":[],"id":1}'].forEach((m) => qt.webChannelTransport.send(m)), 1`);
    for (const [cmd, args, why] of [
      ['clipboard.writeText', [1, 2], /must be an object/],
      ['http.fetch', { url: { x: 1 }, headers: [1], method: 7, body: {} }, /not an http address/],
      ['fs.writeFile', { path: null, base64: 7 }, /absolute path/],
      ['opener.open', {}, /may not be opened/],
      ['clipboard.writePng', { base64: 123 }, /not a PNG/],
      [{ a: 1 }, {}, /not allowed/],
    ] as const) {
      const r = await call(cmd, args);
      expect(r.ok, JSON.stringify([cmd, args])).toBe(false);
      expect(r.value).toMatch(why);
    }
    expect(await call('notification.notify', { title: {}, body: [], silent: 'yes' })).toEqual({ ok: true, value: null });
    expect(await call('clipboard.writeText', { text: 'still here' })).toEqual({ ok: true, value: null });
  });

  it('writes only the file the user chose in the save dialog', async () => {
    const dir = app.profile;
    const chosen = `${dir}/chosen.png`;
    const call = (cmd: string, args: object) =>
      page.evaluate<{ ok: boolean; value: any }>(
        `globalThis.__testHost.invoke(${JSON.stringify(cmd)}, ${JSON.stringify(args)}).then((value) => ({ ok: true, value }), (e) => ({ ok: false, value: e.message }))`,
      );
    const open = (defaultPath: string) =>
      page.evaluate(`window.__save = globalThis.__testHost.invoke('dialog.save', { defaultPath: ${JSON.stringify(defaultPath)}, filters: [{ name: 'PNG image', extensions: ['png'] }] }), 1`);

    await open('../../etc/kestrova-BTC.png');
    const st = await waitFor('the save dialog', async () => ((await app.control('dialog-state')).open ? app.control('dialog-state') : undefined));
    expect(st.file).toMatch(/\/kestrova-BTC\.png$/);
    expect(st.file).not.toContain('etc');
    expect(st.filters).toEqual(['PNG image (*.png)']);
    await app.control('dialog-cancel');
    expect(await page.evaluate('window.__save')).toBeNull();

    expect((await call('fs.writeFile', { path: chosen, base64: 'iVBORw==' })).ok).toBe(false);
    await open('setup.png');
    await waitFor('the save dialog', async () => (await app.control('dialog-state')).open);
    await app.control(`dialog-accept ${chosen}`);
    expect(await page.evaluate('window.__save')).toBe(chosen);
    // Another file's hard link put at the chosen name is replaced, not written through.
    const { linkSync, mkdirSync, readFileSync, renameSync, symlinkSync, writeFileSync } = await import('node:fs');
    writeFileSync(`${dir}/other.png`, 'keep');
    linkSync(`${dir}/other.png`, chosen);
    expect(await call('fs.writeFile', { path: chosen, base64: 'iVBORw==' })).toEqual({ ok: true, value: null });
    expect([...readFileSync(chosen)]).toEqual([0x89, 0x50, 0x4e, 0x47]);
    expect(readFileSync(`${dir}/other.png`, 'utf8')).toBe('keep');
    const beside = await call('fs.writeFile', { path: `${dir}/beside.png`, base64: 'iVBORw==' });
    expect(beside.ok).toBe(false);

    // The chosen folder swapped for a link to another one after the choice: the file goes to
    // the folder that was chosen, wherever it has gone.
    mkdirSync(`${dir}/pics`);
    mkdirSync(`${dir}/elsewhere`);
    writeFileSync(`${dir}/elsewhere/shot.png`, 'keep');
    await open('shot.png');
    await waitFor('the save dialog', async () => (await app.control('dialog-state')).open);
    await app.control(`dialog-accept ${dir}/pics/shot.png`);
    expect(await page.evaluate('window.__save')).toBe(`${dir}/pics/shot.png`);
    renameSync(`${dir}/pics`, `${dir}/moved`);
    symlinkSync(`${dir}/elsewhere`, `${dir}/pics`);
    expect(await call('fs.writeFile', { path: `${dir}/pics/shot.png`, base64: 'iVBORw==' })).toEqual({ ok: true, value: null });
    expect(readFileSync(`${dir}/elsewhere/shot.png`, 'utf8')).toBe('keep');
    expect([...readFileSync(`${dir}/moved/shot.png`)]).toEqual([0x89, 0x50, 0x4e, 0x47]);
  });

  it('shows notifications through the desktop notification service', async () => {
    const p = await page.evaluate(`globalThis.__testHost.invoke('notification.permission', {})`);
    expect(p).toBe('granted');
    await page.evaluate(`globalThis.__testHost.invoke('notification.notify', { title: 'BTC 15m', body: 'BUY <fib>', silent: true })`);
    await page.evaluate(`globalThis.__testHost.invoke('notification.notify', { title: 'ETH 1h', body: 'SELL', silent: false })`);
    const recs = await waitFor('two notifications', () => (notifyd.records().length >= 2 ? notifyd.records() : undefined));
    expect(recs.slice(-2)).toMatchObject([
      { app: 'Kestrova', summary: 'BTC 15m', body: 'BUY &lt;fib&gt;', hints: { 'suppress-sound': true } },
      { app: 'Kestrova', summary: 'ETH 1h', body: 'SELL', hints: { 'sound-name': 'message-new-instant' } },
    ]);
    expect(recs.at(-2)!.hints['sound-name']).toBeUndefined();
    expect(recs.at(-1)!.hints['suppress-sound']).toBeUndefined();
    expect(recs.at(-1)!.icon).toMatch(/icon128\.png$/);
  });

  it('never leaves the application scheme: no navigation, no new window', async () => {
    const opened = await page.evaluate(`window.open('https://example.com/') === null`);
    expect(opened).toBe(true);
    await page.evaluate(`location.href = 'file:///etc/hostname', 1`);
    await page.evaluate(`location.href = 'https://example.com/', 1`).catch(() => {});
    await new Promise((r) => setTimeout(r, 1000));
    const s = await app.control('state');
    expect(s.url).toBe('kestrova://app/panel.html');
    expect((await app.pages()).filter((p) => p.type === 'page').map((p) => p.url)).toEqual(['kestrova://app/panel.html']);
  });

  it('brings the main frame back to the panel and its scanner from about: pages and its own other addresses', async () => {
    // An about: page replaces the document (so the panel is loaded afresh); the app's other
    // addresses are refused before they load (so the panel never went away).
    for (const [to, replaced] of [['about:blank', true], ['about:srcdoc', true], ['sounds/ding.wav', false], ['chart.html', false]] as const) {
      await page.evaluate(`window.__before = 1; setTimeout(() => { location.href = ${JSON.stringify(to)}; }, 0), 1`);
      await waitFor(`the window to try ${to}`, async () => replaced ? (await page.evaluate('window.__before')) === undefined : true, 5000);
      const reply = await waitFor(`the panel and its scanner back after ${to}`, async () => {
        if ((await app.control('state')).url !== 'kestrova://app/panel.html') return undefined;
        return page.evaluate<Record<string, unknown> | undefined>(`location.href === 'kestrova://app/panel.html' && typeof chrome === 'object'
          ? new Promise((r) => chrome.runtime.sendMessage({ type: 'getState' }, r)) : undefined`);
      });
      expect(reply, to).toEqual(expect.objectContaining({ config: expect.any(Object) }));
      expect(await page.evaluate('window.__before'), to).toBe(replaced ? undefined : 1);
    }
    expect(app.stderr()).toMatch(/the window left its page for about:blank/);
  });

  it('hands a second start to the running window, which comes back to the front', async () => {
    for (const hideHow of ['minimize', 'hide']) {
      await app.control(hideHow);
      await waitFor(`the window ${hideHow}d`, async () => {
        const s = await app.control('state');
        return hideHow === 'minimize' ? s.minimized : !s.visible;
      });
      // A wrong command line is refused before it reaches the running window.
      const wrong = await runOnce(app.profile, ['--some', 'argument']);
      expect([wrong.code, wrong.stderr]).toEqual([2, "kestrova: unknown option '--some'\nTry 'kestrova --help' for more information.\n"]);
      // Without a display it still hands over.
      const second = hideHow === 'hide'
        ? await runOnce(app.profile, [], 30000, { DISPLAY: undefined, WAYLAND_DISPLAY: undefined })
        : await runOnce(app.profile);
      expect(second.code, second.stderr).toBe(0);
      // Without a window manager (as under Xvfb here) a window mapped anew takes the focus only when
      // the server's focus timestamps allow it, so only the unminimized window is held to it.
      const s = await waitFor('the window back in front', async () => {
        const st = await app.control('state');
        return st.visible && !st.minimized && (st.active || hideHow === 'hide') ? st : undefined;
      });
      expect(s.url).toBe('kestrova://app/panel.html');
      expect((await app.pages()).filter((p) => p.type === 'page')).toHaveLength(1);
    }
  });

  it('answers only the page load that asked: a dialog and a fetch left open across a reload reach no call of the next load', async () => {
    const dir = app.profile;
    const fetchCall = (url: string) => `globalThis.__testHost.invoke('http.fetch', { url: ${JSON.stringify(url)}, method: 'GET', headers: {} })`;
    const chart = `http://127.0.0.1:${PORTS.yahoo}/v8/finance/chart/X`;
    // Each load numbers its calls from 1; both loads are fresh, so their numbers run alike.
    const reload = async () => {
      await page.evaluate(`location.reload(), 1`);
      await waitFor('the panel loaded again', () =>
        page.evaluate<boolean>(`typeof chrome === 'object' && !!chrome.storage && !globalThis.__testHost`).catch(() => false));
      await page.evaluate(await hostClientSource());
    };
    await reload();
    // Twenty calls first, so that the next load's forty cover the numbers of the two left open.
    await page.evaluate(`Promise.all(Array.from({ length: 20 }, () => globalThis.__testHost.invoke('notification.permission', {})))`);
    await page.evaluate(`globalThis.__testHost.invoke('dialog.save', { defaultPath: 'stale.png', filters: [{ name: 'PNG image', extensions: ['png'] }] }), 1`);
    await page.evaluate(`${fetchCall(`${chart}?tag=old&hold=1`)}, 1`);
    await waitFor('the save dialog and the held fetch', async () => (await app.control('dialog-state')).open && held.length > 0);
    await reload();
    await page.evaluate(`window.__got = Promise.all(Array.from({ length: 40 }, (_, i) =>
      globalThis.__testHost.invoke('http.fetch', { url: '${chart}?tag=new' + i + '&delay=1000', method: 'GET', headers: {} })
        .then((v) => v.body, (e) => 'failed ' + e.message))), 1`);
    // Answered now, while the later load's calls all wait.
    await app.control(`dialog-accept ${dir}/stale.png`);
    held.splice(0).forEach((answer) => answer());
    const got = await page.evaluate<string[]>('window.__got');
    expect(got).toEqual(Array.from({ length: 40 }, (_, i) => `{"echo":"GET /v8/finance/chart/X?tag=new${i}&delay=1000"}`));
    // Nor was the file the earlier load never heard of made writable.
    const write = await page.evaluate<boolean>(`globalThis.__testHost.invoke('fs.writeFile', { path: ${JSON.stringify(`${dir}/stale.png`)}, base64: 'iVBORw==' }).then(() => true, () => false)`);
    expect(write).toBe(false);
  }, 60000);
});

describe('desktop program across runs', () => {
  it('keeps page storage from one run to the next and ends with 0 when its window closes', async () => {
    const first = await launch();
    const profile = first.profile;
    try {
      const p1 = await first.page();
      await p1.evaluate(`localStorage.setItem('kestrova.e2e', 'kept'), 1`);
      await p1.close();
      await first.control('close');
      expect(await first.exited).toBe(0);

      const second = await launch({ profile });
      try {
        const p2 = await second.page();
        expect(await waitFor('stored value', () => p2.evaluate(`localStorage.getItem('kestrova.e2e')`))).toBe('kept');
        await p2.close();
        await second.control('close');
        expect(await second.exited).toBe(0);
      } finally {
        await second.stop();
      }
    } finally {
      await first.stop();
      removeProfile(profile);
    }
  });

  it('reports a shell that cannot start with 101', async () => {
    const profile = freshProfile();
    try {
      const r = await runOnce(profile, [], 30000, { DISPLAY: undefined, WAYLAND_DISPLAY: undefined, QT_QPA_PLATFORM: 'xcb' });
      expect(r.code).toBe(101);
      expect(r.stderr).toMatch(/^error while running Kestrova: no display found/m);
    } finally {
      removeProfile(profile);
    }
  });

  it('prints its usage for --help and starts nothing', async () => {
    const profile = freshProfile();
    try {
      const r = await runOnce(profile, ['--help'], 10000, { DISPLAY: undefined });
      expect(r.code).toBe(0);
      expect(r.stdout).toMatch(/^Usage: kestrova \[--help \| --version\]\n/);
      expect(r.stderr).toBe('');
    } finally {
      removeProfile(profile);
    }
  });

  it('takes the browser arguments from the variable and keeps gc', async () => {
    const app = await launch({ env: { WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS: '  --lang=de  ' } });
    try {
      const p = await app.page();
      expect(await p.evaluate('typeof gc')).toBe('function');
      expect(await p.evaluate('navigator.language')).toMatch(/^de/);
      await p.close();
    } finally {
      await app.stop();
      removeProfile(app.profile);
    }
  });

  it("merges the user's V8 flags with its own and draws without the toolkit's GL stack", async () => {
    const app = await launch({ env: { WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS: '--lang=de --js-flags=--allow-natives-syntax' } });
    try {
      const p = await app.page();
      await waitFor('the scanner worker', () => p.evaluateInWorker<boolean>('true'));
      // Both flags reach the script engine of the page and of the worker: neither was dropped.
      expect(await p.evaluate('[typeof gc, %IsSmi(1)]')).toEqual(['function', true]);
      expect(await p.evaluateInWorker('[typeof gc, %IsSmi(1)]')).toEqual(['function', true]);
      expect(await p.evaluate('navigator.language')).toMatch(/^de/);
      // LLVM and Mesa's rasteriser would come with the toolkit's GL path.
      expect(readFileSync(`/proc/${app.proc.pid}/maps`, 'utf8')).not.toMatch(/libLLVM|swrast_dri|libGLX_mesa/);
      await p.close();
    } finally {
      await app.stop();
      removeProfile(app.profile);
    }
  });
});
