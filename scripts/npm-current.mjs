// Exits 0 when node_modules holds every package of package-lock.json at its locked version,
// 1 when an install is due (packages missing, or the lock file changed since the install).
import { existsSync, readFileSync } from 'node:fs';

const read = (path) => {
  try {
    return JSON.parse(readFileSync(path, 'utf8'));
  } catch {
    return undefined;
  }
};
const want = read('package-lock.json')?.packages;
// npm's record of what it installed.
const have = read('node_modules/.package-lock.json')?.packages;

const current = (() => {
  if (!want || !have) return false;
  for (const [path, entry] of Object.entries(want)) {
    if (path === '') continue;
    const got = have[path];
    // Optional packages for other systems are never installed.
    if (!got) {
      if (entry.optional) continue;
      return false;
    }
    if (got.version !== entry.version || got.integrity !== entry.integrity) return false;
    if (!existsSync(`${path}/package.json`)) return false;
  }
  return Object.keys(have).every((path) => path in want);
})();

process.exit(current ? 0 : 1);
