// Bundles the four script assets for the web view (Chromium 102).
import { build } from 'esbuild';
import { mkdirSync, readFileSync } from 'node:fs';

const out = process.env.KESTROVA_ASSET_DIR || 'build/assets';
mkdirSync(out, { recursive: true });

const origins = JSON.parse(readFileSync(process.env.KESTROVA_ORIGINS || 'config/origins.json', 'utf8'));
const branding = JSON.parse(readFileSync('config/branding.json', 'utf8'));

const entries = {
  panel: 'src/desktop-main.ts',
  chartview: 'src/desktop-chart.ts',
  options: 'src/desktop-options.ts',
  worker: 'src/desktop-worker.ts',
};

await build({
  entryPoints: entries,
  outdir: out,
  bundle: true,
  format: 'esm',
  target: 'chrome102',
  minify: true,
  legalComments: 'none',
  logLevel: 'warning',
  define: {
    __KESTROVA_ORIGINS__: JSON.stringify(origins),
    __KESTROVA_BRANDING__: JSON.stringify(branding),
    // Only the test program may let its tests move the scanner's clock.
    __KESTROVA_TEST_CLOCK__: process.env.KESTROVA_TEST_HOOKS === 'true' ? 'true' : 'false',
  },
});
