import { vi } from 'vitest';

// vi.waitFor gives up after one second, which a sweep through the real detectors can outlast on a
// busy machine; the wait still ends as soon as its effect is there.
export const until = <T>(check: () => T | Promise<T>, timeout = 15000): Promise<T> => vi.waitFor(check, { timeout, interval: 20 });
