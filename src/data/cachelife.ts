// How long a feed's payload may be answered again: read from the bar length its request names,
// and never past that bar's close.

import { nextBarClose, type TF } from './timeframes';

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
