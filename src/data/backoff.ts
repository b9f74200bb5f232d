// Per-service waiting. A service that refuses us, or cannot be reached, gets no request before the
// time it named or, without one, a delay that doubles with each failure in a row: calling on after
// a refusal is what gets a trader's address banned. When a wait runs out, one request tries the
// service before the rest may follow: the six cell loops of a lane would otherwise all go at once.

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

/** The request that tries a service whose wait has run out; `done` settles once it has ended. */
interface Probe {
  done: Promise<void>;
}

interface GateState {
  streak: number;
  wait?: ServiceWait;
  probe?: Probe;
}

export class ServiceGates {
  private readonly state = new Map<Service, GateState>();

  constructor(private readonly clock: () => number) {}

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

  /**
   * Lets a request go, or throws as `check` does. The first request after a wait goes alone: the
   * others are held until it has ended, then go or throw as its answer tells. For that first
   * request this gives the function to call once it has been answered or has failed, whatever
   * happened: the held requests wait for that call.
   */
  async admit(service: Service): Promise<(() => void) | undefined> {
    for (;;) {
      this.check(service);
      const s = this.state.get(service);
      if (s?.probe) {
        await s.probe.done;
        continue;
      }
      if (!s?.wait) return undefined;
      let end!: () => void;
      const probe: Probe = { done: new Promise<void>((resolve) => { end = resolve; }) };
      s.probe = probe;
      return () => {
        const now = this.state.get(service);
        if (now?.probe === probe) delete now.probe;
        end();
      };
    }
  }

  /** A status the service answered with; `retryAfter` is its header, where it could be read. */
  answered(service: Service, status: number, retryAfter?: string | null): void {
    if (refusesService(status)) this.fail(service, 'refused', retryAfter);
    else if (status >= 200 && status <= 299) this.state.delete(service);
    else {
      // It answers again, if only to say the symbol is unknown: the wait is over, but a refusal
      // after it still counts on from the last one.
      const s = this.state.get(service);
      if (s?.wait && this.clock() >= s.wait.until) delete s.wait;
    }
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
