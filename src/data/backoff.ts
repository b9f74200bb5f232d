// Per-service waiting. A service that refuses us, or cannot be reached, gets no request before the
// time it named or, without one, a delay that doubles with each failure in a row: calling on after
// a refusal is what gets a trader's address banned.

/** The market-data services as a trader knows them: every failure of a feed names its own. */
export type Service = 'Binance' | 'Kraken' | 'Hyperliquid' | 'Yahoo Finance' | 'Binance futures';

/** Why a service is being left alone. */
export type WaitCause = 'refused' | 'unreachable';

export interface ServiceWait {
  service: Service;
  /** Epoch ms of the next request allowed. */
  until: number;
  cause: WaitCause;
}

export const FIRST_DELAY_MS = 8_000;
export const MAX_DELAY_MS = 600_000;

/** Answers that refuse the caller rather than the request: the whole service waits. */
const SERVICE_REFUSALS: ReadonlySet<number> = new Set([403, 418, 429, 503]);

export const refusesService = (status: number): boolean => SERVICE_REFUSALS.has(status);

/** The service does not know what was asked for (a symbol it does not list). */
export const refusesSymbol = (status: number): boolean => status === 400 || status === 404;

/** Milliseconds a `Retry-After` value asks for (seconds or an HTTP date), or undefined when it names no wait. */
export function retryAfterMs(value: string | null | undefined, now: number): number | undefined {
  const v = value?.trim();
  if (!v) return undefined;
  const ms = /^\d+$/.test(v) ? Number(v) * 1000 : Date.parse(v) - now;
  return Number.isFinite(ms) && ms > 0 ? ms : undefined;
}

/** Thrown instead of sending: the service is still to be left alone. */
export class ServiceWaitError extends Error {
  constructor(readonly wait: ServiceWait, now: number) {
    super(`${wait.service} ${wait.cause === 'refused' ? 'asks to wait' : 'cannot be reached'}: ` +
      `next try in ${Math.max(1, Math.ceil((wait.until - now) / 1000))} s`);
    this.name = 'ServiceWaitError';
  }
}

interface GateState {
  streak: number;
  wait?: ServiceWait;
}

export class ServiceGates {
  private readonly state = new Map<Service, GateState>();

  constructor(private clock: () => number) {}

  now(): number {
    return this.clock();
  }

  /** The wait still running for `service` at `now`, if any. */
  waiting(service: Service, now: number = this.clock()): ServiceWait | undefined {
    const w = this.state.get(service)?.wait;
    return w && now < w.until ? w : undefined;
  }

  /** Every wait still running, soonest end first. */
  waits(now: number = this.clock()): ServiceWait[] {
    return [...this.state.keys()].flatMap((s) => this.waiting(s, now) ?? []).sort((a, b) => a.until - b.until);
  }

  /** Throws instead of letting a request go while the service is waited for. */
  check(service: Service): void {
    const now = this.clock();
    const w = this.waiting(service, now);
    if (w) throw new ServiceWaitError(w, now);
  }

  /** A status the service answered with; `retryAfter` is its header, where it could be read. */
  answered(service: Service, status: number, retryAfter?: string | null): void {
    if (refusesService(status)) this.fail(service, 'refused', retryAfter);
    else if (status >= 200 && status <= 299) this.state.delete(service);
  }

  /** No answer came: no connection or no answer in time. */
  unreachable(service: Service): void {
    this.fail(service, 'unreachable');
  }

  private fail(service: Service, cause: WaitCause, retryAfter?: string | null): void {
    const now = this.clock();
    const s = this.state.get(service) ?? { streak: 0 };
    const named = retryAfterMs(retryAfter, now);
    // Requests already out when the wait began come back refused too: one refusal, not several.
    if (s.wait && now < s.wait.until) {
      if (named !== undefined) s.wait.until = Math.max(s.wait.until, now + named);
      return;
    }
    s.streak++;
    const delay = named ?? Math.min(MAX_DELAY_MS, FIRST_DELAY_MS * 2 ** Math.min(s.streak - 1, 20));
    s.wait = { service, until: now + delay, cause };
    this.state.set(service, s);
  }
}
