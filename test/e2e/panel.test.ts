// The panel's status line in the real program, over local market-data servers on the test build's origins.
import type { Server } from 'node:http';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { launch, serveJson, serveQuietFeeds, startNotifyServer, teardown, waitFor, type App, type NotifyServer, type Page } from './harness';
import { PORTS } from './markets';

describe('panel status line in the desktop program', () => {
  const servers: Server[] = [];
  let app: App;
  let page: Page;
  let notifyd: NotifyServer;
  let ethFails = true;

  const status = () => page.evaluate<{ text: string; dot: string; title: string | null; seen: string[] }>(`({
    text: document.getElementById('statusText').textContent,
    dot: document.getElementById('statusDot').className,
    title: document.getElementById('statusText').getAttribute('title'),
    seen: window.__statusSeen,
  })`);

  beforeAll(async () => {
    notifyd = await startNotifyServer();
    // One cell's feed fails until the test lets it through; the rest have no bars yet.
    await serveJson(servers, PORTS.binance, (u) => (ethFails && u.searchParams.get('symbol') === 'ETHUSDT' && u.searchParams.get('interval') === '15m'
      ? { status: 503, body: { code: -1, msg: 'busy' } }
      : { status: 200, body: [] }));
    await serveQuietFeeds(servers);
    app = await launch();
    page = await app.page('/panel.html');
    // Every text the status line shows from here on.
    await page.evaluate(`(() => {
      const t = document.getElementById('statusText');
      window.__statusSeen = [t.textContent];
      new MutationObserver(() => window.__statusSeen.push(t.textContent)).observe(t, { childList: true, characterData: true, subtree: true });
    })()`);
  });

  afterAll(() => teardown({ page, app, notifyd, servers }));

  it('waits for the first sweep, reports its failed feed with the error on the tooltip, then the scanned cells', async () => {
    const failed = await waitFor('the first sweep', async () => {
      const s = await status();
      return / · 1 feed error\(s\)$/.test(s.text) ? s : undefined;
    }, 60000);
    expect(failed.seen).toContain('waiting for first scan…');
    expect(failed.seen).not.toContain('scanner service unavailable — retrying…');
    expect(failed.text).toMatch(/^\d+s ago · 1 feed error\(s\)$/);
    expect(failed.dot).toBe('dot err');
    const [error, ...waits] = (failed.title ?? '').split('\n');
    expect(error).toBe(`ETH 15m: HTTP 503 from 127.0.0.1:${PORTS.binance}`);
    // A 503 leaves Binance waiting; the tooltip says so until the wait has run out.
    expect(waits.length).toBeLessThanOrEqual(1);
    for (const line of waits) expect(line).toMatch(/^Binance asks to wait: next try \d\d:\d\d$/);

    // the failed cell stays due; the next sweep scans it
    ethFails = false;
    const ok = await waitFor('a sweep without errors', async () => {
      const s = await status();
      return /^scanned/.test(s.text) ? s : undefined;
    }, 60000);
    expect(ok.text).toMatch(/^scanned [1-9]\d* cell\(s\) \d+s ago$/);
    expect(ok.dot).toBe('dot ok');
    expect(ok.title).toBeNull();
  });

  it('says "scanning…" at once when the user forces a scan', async () => {
    const text = await page.evaluate<string>(`(() => {
      document.getElementById('scanNow').click();
      return document.getElementById('statusText').textContent;
    })()`);
    expect(text).toBe('scanning…');
    await waitFor('the forced sweep', async () => /^scanned/.test((await status()).text) || undefined, 60000);
  });
});

describe('panel status line with a market-data service out of reach', () => {
  const servers: Server[] = [];
  let app: App;
  let page: Page;
  let notifyd: NotifyServer;

  beforeAll(async () => {
    notifyd = await startNotifyServer();
    // Nothing listens where Binance would be.
    await serveQuietFeeds(servers);
    app = await launch();
    page = await app.page('/panel.html');
  });

  afterAll(() => teardown({ page, app, notifyd, servers }));

  it('says on the tooltip which service it cannot reach, and when it tries again', async () => {
    const title = await waitFor('the first sweep', () => page.evaluate<string | null>(`(() => {
      const t = document.getElementById('statusText');
      return / feed error\\(s\\)$/.test(t.textContent) ? t.getAttribute('title') : null;
    })()`).then((t) => t ?? undefined), 60000);
    const lines = title.split('\n');
    // Under the errors, the wait the program keeps before it tries the service again.
    expect(lines.pop()).toMatch(/^Binance cannot be reached: next try \d\d:\d\d$/);
    expect(lines.length).toBeGreaterThan(0);
    for (const line of lines) expect(line).toMatch(/^[A-Z0-9]+ (1m|5m|15m|1h|4h|1d|1w|1M): cannot reach Binance: no connection$/);
  });
});
