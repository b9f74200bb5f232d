// The service's one clock. Tests set it so that bar closes, saves and schedules are deterministic.

let source: () => number = () => Date.now();

export function clockNow(): number {
  return source();
}

/** Replace the clock; `null` restores the system time. */
export function setClock(fn: (() => number) | null): void {
  source = fn ?? (() => Date.now());
}
