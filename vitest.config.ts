import { defineConfig } from 'vitest/config';

// Unit and headless-browser tests; the real-program tests have their own config.
export default defineConfig({
  test: {
    include: ['test/unit/**/*.test.ts', 'test/browser/**/*.test.ts'],
    testTimeout: 30000,
    hookTimeout: 60000,
    passWithNoTests: true,
  },
});
