// The service's one clock. Tests set it so that bar closes, saves and schedules are deterministic.

/** True only in the test build; the shipped bundles fold the hook below away. */
declare const __KESTROVA_TEST_CLOCK__: boolean | undefined;

const systemTime = (): number => Date.now();

/**
 * The test build's end-to-end tests move the worker's time forward (through a global they set
 * over the debugging protocol) so that bars close in seconds rather than hours.
 */
const defaultSource: () => number =
  typeof __KESTROVA_TEST_CLOCK__ !== 'undefined' && __KESTROVA_TEST_CLOCK__
    ? () => Date.now() + ((globalThis as { __kestrovaClockShift?: number }).__kestrovaClockShift ?? 0)
    : systemTime;

let source: () => number = defaultSource;

export function clockNow(): number {
  return source();
}

/** Replace the clock; `null` restores the system time. */
export function setClock(fn: (() => number) | null): void {
  source = fn ?? defaultSource;
}
