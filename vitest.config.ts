import { readFileSync } from 'node:fs';
import { availableParallelism } from 'node:os';
import { defineConfig } from 'vitest/config';

// Unit and headless-browser tests; the real-program tests have their own config.
export default defineConfig({
  define: {
    __KESTROVA_BRANDING__: JSON.stringify(JSON.parse(readFileSync(new URL('config/branding.json', import.meta.url), 'utf8'))),
  },
  test: {
    include: ['test/unit/**/*.test.ts', 'test/browser/**/*.test.ts'],
    // Page tests drive a real browser; on a busy machine a long journey through a page takes a while.
    testTimeout: 90000,
    hookTimeout: 60000,
    passWithNoTests: true,
    // Each page test file drives a browser of its own, several processes each: a worker per core
    // overloads the machine until every page journey runs out of time at once.
    maxWorkers: Math.max(2, Math.floor(availableParallelism() / 2)),
    minWorkers: 1,
  },
});
