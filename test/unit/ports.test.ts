// The tests' fixed local ports against this machine's ephemeral range: a port inside it can be
// held by the source side of any loopback connection, and the stand-in that wants it then fails
// to listen (EADDRINUSE) and takes every later test file with it.
import { readdirSync, readFileSync, statSync } from 'node:fs';
import { join, relative, resolve } from 'node:path';
import { describe, expect, it } from 'vitest';
import { FOREIGN_PORT, PORTS, RANGE_FILE, ephemeralRange } from '../e2e/markets';

const ROOT = resolve(__dirname, '../..');

function files(dir: string): string[] {
  return readdirSync(dir).flatMap((name) => {
    const p = join(dir, name);
    if (statSync(p).isDirectory()) return name === 'node_modules' ? [] : files(p);
    return /\.(ts|mjs|sh|cpp|h|json)$/.test(name) ? [p] : [];
  });
}

/** Every port written as a number where the tests, benches, scripts and the test build listen or connect. */
function literalPorts(): Array<{ where: string; port: number }> {
  const found: Array<{ where: string; port: number }> = [];
  for (const f of ['test', 'bench', 'scripts', 'host/tests', 'config'].flatMap((d) => files(join(ROOT, d)))) {
    const text = readFileSync(f, 'utf8');
    for (const m of text.matchAll(/(?:(?:127\.0\.0\.1|localhost):|\.listen\()(\d{1,5})\b/g)) {
      const port = Number(m[1]);
      if (port !== 0) found.push({ where: `${relative(ROOT, f)}:${text.slice(0, m.index).split('\n').length}`, port });
    }
  }
  return found;
}

describe('fixed test ports', () => {
  const origins = JSON.parse(readFileSync(join(ROOT, 'config/origins.test.json'), 'utf8')) as Record<string, string>;

  it('are the test build origins, one port each', () => {
    const fromOrigins = Object.values(origins).map((o) => Number(new URL(o).port));
    expect(Object.values(PORTS).sort()).toEqual(fromOrigins.sort());
    expect(new Set([...fromOrigins, FOREIGN_PORT]).size).toBe(fromOrigins.length + 1);
  });

  it('lie outside the ephemeral port range', () => {
    const [lo, hi] = ephemeralRange();
    const all = [
      ...Object.entries(origins).map(([k, o]) => ({ where: `config/origins.test.json ${k}`, port: Number(new URL(o).port) })),
      { where: 'test/e2e/markets.ts FOREIGN_PORT', port: FOREIGN_PORT },
      ...literalPorts(),
    ];
    expect(all.length).toBeGreaterThan(6);
    const inside = all.filter(({ port }) => port >= lo && port <= hi).map(({ where, port }) => `${where}: ${port}`);
    expect(inside, `ports inside ${RANGE_FILE} (${lo}-${hi}); move them below ${lo}`).toEqual([]);
  });
});
