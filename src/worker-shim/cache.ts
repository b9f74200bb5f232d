// Response cache of the worker's fetch. How long a payload may be answered again is the feeds'
// rule, handed in with each entry.

export interface CacheEntry {
  t: number;
  ttl: number;
  status: number;
  body: string;
}

export const CACHE_MAX = 200;

/** Fresh only while 0 <= now - t < ttl: an entry stamped ahead of the clock (a clock set back) is not. */
export function isFresh(e: { t: number; ttl: number }, now: number): boolean {
  const age = now - e.t;
  return age >= 0 && age < e.ttl;
}

export class FetchCache {
  readonly entries = new Map<string, CacheEntry>();

  constructor(private readonly now: () => number) {}

  fresh(key: string): CacheEntry | undefined {
    const e = this.entries.get(key);
    return e && isFresh(e, this.now()) ? e : undefined;
  }

  store(key: string, entry: CacheEntry): void {
    // Re-inserting keeps the map in storage order, so the oldest entry is always first.
    this.entries.delete(key);
    this.entries.set(key, entry);
    if (this.entries.size <= CACHE_MAX) return;
    const now = this.now();
    for (const [k, e] of this.entries) if (now - e.t > e.ttl || now < e.t) this.entries.delete(k);
    while (this.entries.size > CACHE_MAX) {
      let oldestKey: string | undefined;
      let oldestT = Infinity;
      for (const [k, e] of this.entries) {
        if (e.t < oldestT) {
          oldestT = e.t;
          oldestKey = k;
        }
      }
      this.entries.delete(oldestKey!);
    }
  }
}
