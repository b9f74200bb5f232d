// The one candle-series shape every feed returns, and the request function they share.
// Kept apart from the venue dispatch so the Yahoo feed can use it without an import cycle.
import { httpFailures, requestTimeoutMs } from '../../config/host.json';
import type { Candle } from '../engine/types';
import { errorText, failureKind, timeoutError } from '../runtime/errors';
import type { Gate, ServiceAccess } from './access';
import { refusesSymbol, type Service, type ServiceGates } from './backoff';
import type { Endpoints } from './endpoints';
import { barClosed, currentBarOpen, type TF } from './timeframes';

export type { Candle, Gate, Service };

/** As long as the host's HTTP client waits for a request it sends. */
export const FETCH_TIMEOUT_MS = requestTimeoutMs;
export const MAX_CANDLES = 300;
/** Newest payload rows a feed reads before cleaning. */
export const RAW_ROWS = MAX_CANDLES + 5;

export interface RequestInit {
  method?: string;
  headers?: Record<string, string>;
  body?: string;
}

/**
 * Fetch with a time-out that covers the whole exchange, body included. The time-out rejects even if
 * the fetch below ignores its signal, so a stuck transport can never hold a caller (or a slot).
 */
export async function requestText(url: string, init: RequestInit | undefined, timeoutMs: number):
  Promise<Answer> {
  const ctl = new AbortController();
  let timer: ReturnType<typeof setTimeout> | undefined;
  const expired = new Promise<never>((_, reject) => {
    timer = setTimeout(() => {
      const err = timeoutError();
      ctl.abort(err);
      reject(err);
    }, timeoutMs);
  });
  const exchange = (async () => {
    // Read `fetch` at call time: the worker bridge installs its own after this module loads.
    const res = await fetch(url, {
      ...(init?.method !== undefined && { method: init.method }),
      ...(init?.headers !== undefined && { headers: init.headers }),
      ...(init?.body !== undefined && { body: init.body }),
      signal: ctl.signal,
      credentials: 'omit',
      cache: 'no-store',
    });
    const text = await res.text();
    // Readable only where the answer exposes it; the host's client passes it on always.
    const retryAfter = (res.headers as Headers | undefined)?.get?.('retry-after');
    return retryAfter ? { status: res.status, text, retryAfter } : { status: res.status, text };
  })();
  try {
    return await Promise.race([exchange, expired]);
  } finally {
    clearTimeout(timer);
    exchange.catch(() => {}); // a late failure after the time-out is nobody's concern
  }
}

/** What a request came back with. */
export interface Answer {
  status: number;
  text: string;
  /** The `Retry-After` header, where the answer let it be read. */
  retryAfter?: string;
}

/** A feed's request: its address and, when it is not a plain GET, its init. */
export interface FeedRequest {
  url: string;
  init?: RequestInit;
}

/** Key of a request: its address and body text, as the worker's fetch cache keys it. */
export function requestKey(req: FeedRequest): string {
  return req.url + '|' + (req.init?.body ?? '');
}

/** How a request reaches the service: `send` makes it; a route may answer it another way. */
export type Route = (req: FeedRequest, send: () => Promise<Answer>) => Promise<Answer>;

export const direct: Route = (_req, send) => send();

/**
 * A request to `service` that got no answer, worded for the trader: the service could not be
 * reached, did not answer in time, or the transport's own reason after the service's name.
 */
export function transportFailure(service: Service, e: unknown, timeoutMs: number): Error {
  const msg = errorText(e);
  // The host's HTTP client, through the page bridge, names the kind of its failure.
  const kind = failureKind(e);
  if ((e as { name?: unknown } | null)?.name === 'TimeoutError' || kind === httpFailures.timedOut) {
    const err = new Error(`${service} did not answer in ${Math.round(timeoutMs / 1000)} s`);
    err.name = 'TimeoutError';
    return err;
  }
  // fetch rejects with a TypeError, whatever the cause, when no answer came at all; only an
  // address it cannot read is not the network's fault.
  if ((e instanceof TypeError && !/\bURL\b/.test(msg)) || kind === httpFailures.noConnection) {
    return new Error(`cannot reach ${service}: no connection`);
  }
  if (kind === httpFailures.tooLarge) return new Error(`${service} sent an answer too large to read`);
  return new Error(`${service}: ${msg}`);
}

/**
 * Parsed JSON body of a request to `service` sent through `route`, unless `gates` hold it back;
 * `gate` is held while it is out. Every failure names the service.
 */
export async function getJSON(
  gates: ServiceGates, service: Service, url: string, init?: RequestInit, route: Route = direct, gate?: Gate,
  timeoutMs: number = FETCH_TIMEOUT_MS,
): Promise<unknown> {
  const send = async (): Promise<Answer> => {
    gates.check(service);
    const release = gate && (await gate());
    let probed: (() => void) | undefined;
    try {
      // Again after the slot: a wait may have begun, or even run out, while this request queued.
      probed = await gates.admit(service);
      let answer: Answer;
      try {
        answer = await requestText(url, init, timeoutMs);
      } catch (e) {
        gates.unreachable(service);
        throw transportFailure(service, e, timeoutMs);
      }
      gates.answered(service, answer.status, answer.retryAfter);
      return answer;
    } finally {
      probed?.();
      release?.();
    }
  };
  return jsonBody(await route(init ? { url, init } : { url }, send), service, url);
}

/** An answer outside 2xx; the status tells a refused symbol from a refused caller. */
export class HttpStatusError extends Error {
  constructor(readonly status: number, message: string) {
    super(message);
  }
}

/** The service answered, in its own words, that it does not list what was asked for. */
export class UnknownSymbolError extends Error {}

/** The service refused the request's symbol rather than the caller. */
export const symbolRefused = (e: unknown): boolean =>
  e instanceof UnknownSymbolError || (e instanceof HttpStatusError && refusesSymbol(e.status));

function hostOf(url: string): string {
  try {
    return new URL(url).host;
  } catch {
    return url;
  }
}

/**
 * The parsed body of a 2xx answer of `service` to `url`; fails with "HTTP <status> from <host>"
 * (the host names the service) or, for a body that does not parse, naming the service.
 */
export function jsonBody({ status, text }: Answer, service: Service, url: string): unknown {
  if (status < 200 || status > 299) throw new HttpStatusError(status, `HTTP ${status} from ${hostOf(url)}`);
  try {
    return JSON.parse(text) as unknown;
  } catch {
    throw new Error(`${service} sent an answer that is not JSON`);
  }
}

/**
 * One venue's candle feed: the request it makes and how it reads the answer into a series. Reading
 * includes the closing rule, since Yahoo closes daily bars by session, not by the bar clock.
 */
export interface Feed {
  service: Service;
  /** Fails, before anything is sent, for a series the venue doesn't have. */
  request(endpoints: Endpoints, symbol: string, tf: TF, now: number): FeedRequest;
  /** The candle series of a 2xx body; fails with the venue's own message on a payload it can't read. */
  read(body: unknown, symbol: string, tf: TF, now: number): Candle[];
}

/** The one fetch path of every feed; `gate` is held only while the request is out. */
export async function fetchFeed(
  access: ServiceAccess, feed: Feed, symbol: string, tf: TF, now: number, route: Route = direct, gate?: Gate,
): Promise<Candle[]> {
  const req = feed.request(access.endpoints, symbol, tf, now);
  return feed.read(await getJSON(access.gates, feed.service, req.url, req.init, route, gate), symbol, tf, now);
}

/** Services send prices as numbers or as text; anything unreadable becomes NaN. */
export function num(x: unknown): number {
  const v = typeof x === 'number' ? x : typeof x === 'string' ? parseFloat(x) : NaN;
  return Number.isFinite(v) ? v : NaN;
}

const finitePos = (x: unknown): boolean => typeof x === 'number' && Number.isFinite(x) && x > 0;

export function validBar(b: Candle): boolean {
  return typeof b.time === 'number' && Number.isFinite(b.time) &&
    finitePos(b.open) && finitePos(b.high) && finitePos(b.low) && finitePos(b.close) &&
    b.high >= b.low &&
    typeof b.volume === 'number' && Number.isFinite(b.volume) && b.volume >= 0;
}

/** Valid bars, oldest first; of bars sharing an open time the last one in the payload wins. */
export function cleanBars(bars: readonly Candle[]): Candle[] {
  const sorted = bars.filter(validBar).sort((a, b) => a.time - b.time); // sort is stable
  const out: Candle[] = [];
  for (const b of sorted) {
    if (out.length && out[out.length - 1]!.time === b.time) out[out.length - 1] = b;
    else out.push(b);
  }
  return out;
}

export function dropForming(bars: readonly Candle[], tf: TF, now: number): Candle[] {
  return bars.filter((b) => barClosed(tf, b.time, now));
}

export function finalize(bars: readonly Candle[], tf: TF, now: number): Candle[] {
  return dropForming(cleanBars(bars), tf, now).slice(-MAX_CANDLES);
}

/**
 * Merges runs of sorted bars that fall into one bucket into a bar stamped with the bucket's start:
 * first open, highest high, lowest low, last close, summed volume.
 */
export function mergeBuckets(sorted: readonly Candle[], bucketOf: (time: number) => number): Candle[] {
  const out: Candle[] = [];
  for (const b of sorted) {
    const start = bucketOf(b.time);
    const last = out[out.length - 1];
    if (last && last.time === start) {
      last.high = Math.max(last.high, b.high);
      last.low = Math.min(last.low, b.low);
      last.close = b.close;
      last.volume += b.volume;
    } else {
      out.push({ time: start, open: b.open, high: b.high, low: b.low, close: b.close, volume: b.volume });
    }
  }
  return out;
}

/** Sums daily bars into UTC calendar months; a first month that starts after day 1 is partial and dropped. */
export function aggregateMonthly(daily: readonly Candle[]): Candle[] {
  const days = cleanBars(daily);
  if (!days.length) return [];
  const months = mergeBuckets(days, (t) => currentBarOpen('1M', t));
  if (new Date(days[0]!.time).getUTCDate() !== 1) months.shift();
  return months;
}
