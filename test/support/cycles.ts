// Import loops in a graph of modules or folders, each written "a -> b -> a".

/** Depth-first: a node met again while it is still on the path closes a loop. */
export function findCycles(edges: ReadonlyMap<string, Iterable<string>>): string[] {
  const cycles: string[] = [];
  const done = new Set<string>();
  const visit = (p: string, path: string[]): void => {
    if (path.includes(p)) {
      cycles.push([...path.slice(path.indexOf(p)), p].join(' -> '));
      return;
    }
    if (done.has(p)) return;
    for (const next of edges.get(p) ?? []) visit(next, [...path, p]);
    done.add(p);
  };
  for (const p of edges.keys()) visit(p, []);
  return cycles;
}
