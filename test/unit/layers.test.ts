// Which part of the application may import which, read from the import lines of the sources
// (type imports too: a type taken from a bridge ties the service to it as much as a function).
import { existsSync, readdirSync, readFileSync, statSync } from 'node:fs';
import { dirname, join, relative, resolve } from 'node:path';
import ts from 'typescript';
import { describe, expect, it } from 'vitest';
import { findCycles } from '../support/cycles';

const ROOT = resolve(__dirname, '../..');
const SRC = join(ROOT, 'src');

function sources(dir: string): string[] {
  return readdirSync(dir).flatMap((name) => {
    const p = join(dir, name);
    if (statSync(p).isDirectory()) return sources(p);
    return p.endsWith('.ts') ? [p] : [];
  });
}

function resolveImport(from: string, spec: string): string | null {
  if (!spec.startsWith('.')) return null;
  const base = resolve(dirname(from), spec);
  for (const p of [base, `${base}.ts`, join(base, 'index.ts')]) {
    if (existsSync(p) && statSync(p).isFile()) return p;
  }
  throw new Error(`${relative(ROOT, from)} imports ${spec}, which names no source file`);
}

/** Every source file under src, with the source files it imports, as paths from the repository root. */
const IMPORTS = new Map(sources(SRC).map((file) => {
  const named = ts.preProcessFile(readFileSync(file, 'utf8'), true, true).importedFiles.map((f) => f.fileName);
  const own = named.map((spec) => resolveImport(file, spec)).filter((p): p is string => p !== null);
  return [relative(ROOT, file), own.map((p) => relative(ROOT, p))] as const;
}));

/** The imports of the files matching `from` that reach a file matching `to`, as "file -> import". */
function crossings(from: RegExp, to: (target: string) => boolean): string[] {
  return [...IMPORTS].filter(([file]) => from.test(file))
    .flatMap(([file, targets]) => targets.filter(to).map((t) => `${file} -> ${t}`));
}

const SERVICE = /^src\/(core\/|background\.ts$)/;
const BRIDGES = /^src\/(chrome-shim|worker-shim)\//;

describe('layers', () => {
  it('reads the import lines it judges by', () => {
    expect(IMPORTS.get('src/core/share.ts')).toContain('src/data/series.ts');
    expect(IMPORTS.get('src/desktop-worker.ts')).toEqual(expect.arrayContaining(['src/worker-shim/index.ts', 'src/background.ts']));
    // a type import counts
    expect(IMPORTS.get('src/core/runtime.ts')).toContain('src/runtime/types.ts');
  });

  it('keeps the scanner service off the bridges', () => {
    expect(crossings(SERVICE, (t) => BRIDGES.test(t))).toEqual([]);
  });

  it('hands the bridges what they need from the entries: they reach only each other, the shared runtime and the host channel', () => {
    expect(crossings(BRIDGES, (t) => !/^src\/(chrome-shim|worker-shim|runtime|host)\//.test(t))).toEqual([]);
  });

  it('keeps the engine on its own modules, off the feeds and everything above them', () => {
    expect(crossings(/^src\/engine\//, (t) => !t.startsWith('src/engine/'))).toEqual([]);
  });

  it('keeps the shared runtime module neutral: it imports from neither side', () => {
    expect(crossings(/^src\/runtime\//, (t) => !t.startsWith('src/runtime/'))).toEqual([]);
  });

  it('has no loop among the folders of src: every import runs down', () => {
    const part = (p: string) => p.split('/').slice(0, 2).join('/');
    const edges = new Map<string, Set<string>>();
    for (const [file, targets] of IMPORTS) {
      const from = part(file);
      for (const t of targets) if (part(t) !== from) (edges.get(from) ?? edges.set(from, new Set()).get(from)!).add(part(t));
    }
    expect(edges.get('src/core')).toContain('src/data');
    expect(findCycles(edges)).toEqual([]);
  });
});
