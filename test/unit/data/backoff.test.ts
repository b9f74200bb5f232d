// The first request after a service's wait goes alone, over the fixture server on a set clock:
// what it comes back with decides whether the requests held behind it go or fail as waiting.
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { clockNow, setClock } from '../../../src/core/clock';
import { ServiceAccess } from '../../../src/data/access';
import { ServiceWaitError, type ServiceWait } from '../../../src/data/backoff';
import { MARKET_BY_ID } from '../../../src/data/registry';
import { getJSON } from '../../../src/data/series';
import { fetchCandles } from '../../../src/data/venues';
import { yahooChart } from '../../fixtures/payloads';
import { startServer, type Reply, type TestServer } from '../../support/http-server';

const S = 1000;
const T0 = Date.UTC(2026, 0, 7, 12);
const TIMEOUT_MS = 1000;

let srv: TestServer;
let clock: { t: number };
/** This test's run: no service is being waited for at its start. */
let access: ServiceAccess;
/** The answer of every request after the first refusal; each is held until `open()`. */
let next: Reply;
let open: () => void;

const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms));

beforeAll(async () => {
  srv = await startServer();
});
afterAll(async () => {
  await srv.close();
});
beforeEach(() => {
  clock = { t: T0 };
  setClock(() => clock.t);
  access = new ServiceAccess({ clock: clockNow });
  srv.requests.length = 0;
  let opened!: () => void;
  const held = new Promise<void>((r) => { opened = r; });
  open = opened;
  let first = true;
  srv.setHandler(async () => {
    if (first) {
      first = false;
      return { status: 429, body: { code: -1003, msg: 'Too many requests' } };
    }
    await held;
    return next;
  });
});
afterEach(() => {
  open();
  setClock(null);
});

const ask = (url = `${srv.origin}/api/v3/klines`) => getJSON(access.gates, 'Binance', url, undefined, undefined, undefined, TIMEOUT_MS);

/** One refusal without Retry-After: Binance waits 8 s. Then the clock goes to the wait's end. */
async function waitRunOut(): Promise<void> {
  await expect(ask()).rejects.toThrow('HTTP 429');
  expect(access.gates.waits(clock.t)).toEqual([{ service: 'Binance', until: T0 + 8 * S, cause: 'refused' }]);
  clock.t = T0 + 8 * S;
}

/** `n` requests have reached the server, and no more come soon after. */
async function arrived(n: number): Promise<void> {
  await vi.waitFor(() => expect(srv.requests.length).toBeGreaterThanOrEqual(n));
  await sleep(100);
  expect(srv.requests).toHaveLength(n);
}

describe('six requests at once when a wait has run out', () => {
  it.each<[string, Reply, 'go' | 'wait', ServiceWait[]]>([
    ['200: the others go', { body: [] }, 'go', []],
    ['404: it answers again, so the others go', { status: 404, body: {} }, 'go', []],
    ['429: the others fail as waiting, and the next wait is twice as long', { status: 429, body: {} }, 'wait',
      [{ service: 'Binance', until: T0 + 8 * S + 16 * S, cause: 'refused' }]],
    ['429 with Retry-After: the wait it names', { status: 429, headers: { 'Retry-After': '60' }, body: {} }, 'wait',
      [{ service: 'Binance', until: T0 + 8 * S + 60 * S, cause: 'refused' }]],
    ['no answer in time: the service cannot be reached', { body: [], delayMs: 5 * S }, 'wait',
      [{ service: 'Binance', until: T0 + 8 * S + 16 * S, cause: 'unreachable' }]],
  ])('the first goes alone; its answer %s', async (_n, reply, then, waits) => {
    await waitRunOut();
    next = reply;
    const asked = Array.from({ length: 6 }, () => ask());
    const results = Promise.allSettled(asked);
    await arrived(2);
    open();
    const [probe, ...held] = await results;
    if (then === 'go') {
      expect(srv.requests).toHaveLength(7);
      expect(held.filter((r) => r.status === 'rejected' && r.reason instanceof ServiceWaitError)).toEqual([]);
    } else {
      expect(probe!.status).toBe('rejected');
      expect((probe as PromiseRejectedResult).reason).not.toBeInstanceOf(ServiceWaitError);
      expect(srv.requests).toHaveLength(2);
      for (const r of held) expect((r as PromiseRejectedResult).reason).toBeInstanceOf(ServiceWaitError);
    }
    expect(access.gates.waits(clock.t)).toEqual(waits);
  });

  it('a request asked while the first is out waits with the others', async () => {
    await waitRunOut();
    next = { body: [] };
    const first = ask();
    await arrived(2);
    clock.t += 3 * S;
    const later = ask();
    await arrived(2);
    open();
    await expect(Promise.all([first, later])).resolves.toEqual([[], []]);
    expect(srv.requests).toHaveLength(3);
  });
});

describe("Yahoo's request slots", () => {
  beforeEach(() => { access = new ServiceAccess({ clock: clockNow, endpoints: { YAHOO_BASE: srv.origin } }); });

  it('let the first request try the service alone, and no more than two out at once after it', async () => {
    const spy = MARKET_BY_ID.SPY!;
    // The first refusal, through the feed's own path.
    srv.setHandler(() => ({ status: 429, body: {} }));
    await expect(fetchCandles(access, spy, '1d', T0)).rejects.toThrow('HTTP 429');
    srv.requests.length = 0;
    clock.t = T0 + 8 * S;
    let opened!: () => void;
    const held = new Promise<void>((r) => { opened = r; });
    let inflight = 0;
    let most = 0;
    srv.setHandler(async () => {
      inflight++;
      most = Math.max(most, inflight);
      await held;
      await sleep(30);
      inflight--;
      return { body: yahooChart([]) };
    });
    const asked = Promise.allSettled(Array.from({ length: 6 }, () => fetchCandles(access, spy, '1d', T0)));
    await arrived(1);
    opened();
    const results = await asked;
    expect(results.map((r) => r.status)).toEqual(Array(6).fill('fulfilled'));
    expect(srv.requests).toHaveLength(6);
    expect(most).toBe(2);
  });
});
