import { describe, expect, it } from 'vitest';
import { READ_REPLY, candlesOfReply } from '../../../src/core/messages';
import { chartTitle, type LiveSetup } from '../../../src/core/records';
import type { Candle } from '../../../src/engine/types';

const bar: Candle = { time: 0, open: 1, high: 2, low: 0.5, close: 1.5, volume: 1 };

describe('a setup chart title', () => {
  const s = (over: Partial<LiveSetup>) =>
    ({ marketId: 'BTC', tf: '1h', side: 'BUY', strategy: 'fib', score: 72, rr: 2.456, ...over }) as LiveSetup;

  it.each<[string, Partial<LiveSetup>, 'tag' | 'name', string]>([
    ['a fib card', {}, 'tag', 'BTC 1h — BUY FIB (score 72) · R:R 2.46'],
    ['a breakout in the large view', { strategy: 'breakout', side: 'SELL' }, 'name', 'BTC 1h — SELL Range Breakout (score 72) · R:R 2.46'],
    ['a level card', { strategy: 'level' }, 'tag', 'BTC 1h — BUY LVL (score 72) · R:R 2.46'],
    ['a level setup in the large view, named as a fib one', { strategy: 'level' }, 'name', 'BTC 1h — BUY Fib 50% (score 72) · R:R 2.46'],
    ['a strategy the page does not know', { strategy: 'other' as never }, 'tag', 'BTC 1h — BUY FIB (score 72) · R:R 2.46'],
    ['a stored row without its ratio', { rr: undefined as never }, 'name', 'BTC 1h — BUY Fib 50% (score 72) · R:R —'],
  ])('%s', (_name, over, word, title) => {
    expect(chartTitle(s(over), word)).toBe(title);
  });
});

describe('a candles reply', () => {
  it.each<[string, unknown, string | undefined, ReturnType<typeof candlesOfReply>]>([
    ['good candles', { ok: true, candles: [bar] }, undefined, { candles: [bar] }],
    ['no reply, in the cards', null, undefined, { error: 'no data' }],
    ['no reply, in the large view', undefined, 'no reply', { error: 'no reply' }],
    ['the service error', { ok: false, error: 'feed down' }, 'no reply', { error: 'feed down' }],
    ['a refusal without a reason', { ok: false }, undefined, { error: 'no data' }],
    ['no candles at all', { ok: true, candles: [] }, 'no reply', { error: 'no data' }],
    ['candles that are not a list', { ok: true, candles: 'x' }, undefined, { error: 'no data' }],
  ])('%s', (_name, reply, noReply, got) => {
    expect(candlesOfReply(READ_REPLY.getCandles(reply), noReply)).toEqual(got);
  });
});
