import { readFileSync } from 'node:fs';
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
  },
});
