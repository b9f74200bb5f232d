import { createServer, type Server } from 'node:http';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';

import { launch, startNotifyServer, teardown, waitFor, type App, type NotifyServer, type Page } from './harness';
import { PORTS } from './markets';

describe('bridges in the desktop program', () => {
  let app: App;
  let page: Page;
  let notifyd: NotifyServer;
  let yahoo: Server;
  const hits: string[] = [];

  beforeAll(async () => {
    notifyd = await startNotifyServer();
    // The test build's chart-service origin. It sends no cross-origin headers, like the real one.
    yahoo = createServer((req, res) => {
      hits.push(req.url ?? '');
      res.writeHead(200, { 'content-type': 'application/json' }).end(`{"path":"${req.url}"}`);
    });
    await new Promise<void>((r) => yahoo.listen(PORTS.yahoo, '127.0.0.1', r));
    app = await launch();
    page = await app.page('/panel.html');
  });

  afterAll(() => teardown({ page, app, notifyd, servers: [yahoo] }));

  it('carries a page message to the scanner worker and its answer back', async () => {
    const reply = await waitFor('a reply from the worker', () => page.evaluate<Record<string, unknown> | undefined>(
      `new Promise((r) => chrome.runtime.sendMessage({ type: 'getState' }, r))`));
    expect(reply).toEqual(expect.objectContaining({ config: expect.any(Object), live: expect.any(Array) }));
    expect(await page.evaluate(`chrome.runtime.lastError`)).toBeUndefined();
  });

  it('sends the worker\'s chart-service requests through the host\'s HTTP client, once per cache life', async () => {
    const url = `http://127.0.0.1:${PORTS.yahoo}/v8/finance/chart/BRIDGE?interval=1d&range=1y`;
    const get = `fetch(${JSON.stringify(url)}).then(async (r) => [r.status, await r.text()])`;
    expect(await page.evaluateInWorker(get, 20000)).toEqual([200, '{"path":"/v8/finance/chart/BRIDGE?interval=1d&range=1y"}']);
    expect(await page.evaluateInWorker(get)).toEqual([200, '{"path":"/v8/finance/chart/BRIDGE?interval=1d&range=1y"}']);
    expect(hits.filter((h) => h.includes('BRIDGE'))).toHaveLength(1);
  });

  it('shows a worker\'s notification through the desktop notification service', async () => {
    await page.evaluateInWorker(
      `chrome.notifications.create({ type: 'basic', title: 'Bridge e2e', message: 'from the worker', silent: true }, () => {}), 1`);
    const rec = await waitFor('the notification', () => notifyd.records().find((r) => r.summary === 'Bridge e2e'));
    expect(rec).toMatchObject({ app: 'Kestrova', body: 'from the worker', hints: { 'suppress-sound': true } });
  });
});
