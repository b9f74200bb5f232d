import { defineConfig } from 'vitest/config';

// Drives the built desktop program under Xvfb; run by scripts/test.sh after the host is built.
export default defineConfig({
  test: {
    include: ['test/e2e/**/*.test.ts'],
    testTimeout: 120000,
    hookTimeout: 120000,
    fileParallelism: false,
  },
});
