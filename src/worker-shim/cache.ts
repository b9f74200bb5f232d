// Response cache of the worker's fetch: how long a payload may be answered again.

import { nextBarClose, type TF } from '../data/timeframes';

export interface CacheEntry {
  t: number;
  ttl: number;
  status: number;
  body: string;
}

export const CACHE_MAX = 200;
const MIN_TTL = 20_000;
const MAX_TTL = 120_000;

const BAR_MINUTES: Record<string, number> = {
  '1m': 1, '5m': 5, '15m': 15, '30m': 30, '60m': 60, '1h': 60, '4h': 240,
  '1d': 1440, '1wk': 10080, '1w': 10080, '1M': 43200, '1mo': 43200,
};

const MINUTES_TF: Record<number, TF> = {
  1: '1m', 5: '5m', 15: '15m', 60: '1h', 240: '4h', 1440: '1d', 10080: '1w', 43200: '1M',
};

/** The bar-length text a request names, if any. */
function barLengthText(url: string, body: string): string | null {
  const digits = /interval=(\d+)(?![A-Za-z0-9_])/.exec(url);
  if (digits) return digits[1]!;
  const word = /interval=([A-Za-z0-9_]+)/.exec(url);
  if (word) return word[1]!;
  const member = /"interval"\s*:\s*"([A-Za-z0-9_]+)"/.exec(body);
  return member ? member[1]! : null;
}

function barMinutes(url: string, body: string): number {
  const text = barLengthText(url, body);
  if (text === null) return 0;
  if (/^\d+$/.test(text)) return Number(text);
  return BAR_MINUTES[text] ?? 0;
}

export function cacheTtlFor(url: string, body: string): number {
  const minutes = barMinutes(url, body);
  if (!(minutes > 0)) return MIN_TTL;
  return Math.min(MAX_TTL, Math.max(MIN_TTL, minutes * 60_000 * 0.9));
}

/**
 * Validity of a payload stored at `t` for a request sent at `sentAt`: its time-to-live, cut at
 * the first close of its bar length after the request left, so that a bar still forming in the
 * payload is never served as closed. A request that straddled a close leaves nothing valid.
 */
export function cacheLifeFor(url: string, body: string, t: number, sentAt = t): number {
  const ttl = cacheTtlFor(url, body);
  const tf = MINUTES_TF[barMinutes(url, body)];
  if (!tf) return ttl;
  // Weekly bars open on Mondays or Thursdays depending on the venue: honour the earlier close.
  const close = tf === '1w'
    ? Math.min(nextBarClose(tf, sentAt, 'epoch'), nextBarClose(tf, sentAt, 'mon'))
    : nextBarClose(tf, sentAt);
  return Math.min(ttl, close - t);
}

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
