// How one run of the worker reaches the market-data services: where each one answers, the waits
// they have asked for, and Yahoo's request slots. The worker's entry makes it and hands it on; a
// test makes its own, pointed at its local server.
import { ServiceGates } from './backoff';
import { DEFAULT_ENDPOINTS, type Endpoints } from './endpoints';

/** Taken before a request is sent and released once it has ended (Yahoo's request slots). */
export type Gate = () => Promise<() => void>;

/** At most `size` requests in flight, served in order of arrival. */
export function requestSlots(size: number): Gate {
  let active = 0;
  const waiters: Array<() => void> = [];
  return () => {
    let released = false;
    const release = () => {
      if (released) return; // a second call must not free someone else's slot
      released = true;
      const next = waiters.shift();
      if (next) next(); // the slot passes on directly, so a newcomer can't jump the queue
      else active--;
    };
    if (active < size) {
      active++;
      return Promise.resolve(release);
    }
    return new Promise((resolve) => waiters.push(() => resolve(release)));
  };
}

export interface AccessOptions {
  /** The run's clock, which the services' waits run on. */
  clock?: () => number;
  /** Origins in place of the build's. */
  endpoints?: Partial<Endpoints>;
}

export class ServiceAccess {
  readonly endpoints: Readonly<Endpoints>;
  readonly gates: ServiceGates;
  /** Yahoo allows two chart requests in flight. */
  readonly yahooSlot: Gate = requestSlots(2);

  constructor({ clock = () => Date.now(), endpoints = {} }: AccessOptions = {}) {
    this.endpoints = { ...DEFAULT_ENDPOINTS, ...endpoints };
    this.gates = new ServiceGates(clock);
  }
}
