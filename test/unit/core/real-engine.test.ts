// One sweep through the real detectors, so the records the service writes are checked against
// what the engine actually returns, not against a stand-in.
import { afterEach, beforeEach, expect, it, vi } from 'vitest';
import { doScan } from '../../../src/core/scanner';
import { DEFAULT_CONFIG, type LiveSetup } from '../../../src/core/records';
import { M15, MON, legAndHammer, startKit, type Kit } from './sweep-kit';

let k: Kit;
beforeEach(async () => { k = await startKit(); });
afterEach(() => k.close());

it('a real Fibonacci signal reaches the board, the pending map and one notification', async () => {
  const last = MON + 10 * 3_600_000;
  k.series.set('BTCUSDT|15m', legAndHammer(last));
  k.fc.local.put('config', { ...DEFAULT_CONFIG, markets: ['BTC'], tfs: ['15m'] });
  k.clock.t = last + M15 + 3000;
  const notify = vi.fn();
  await doScan(false, { notify }, k.readings);
  const [card] = k.fc.session.peek('liveSetups') as LiveSetup[];
  expect(card).toMatchObject({ strategy: 'fib', side: 'BUY', marketId: 'BTC', tf: '15m', barTime: last, fresh: true, score: 76 });
  expect(k.fc.local.peek('pendingFib')['BTC|15m']).toMatchObject({ trigger: card!.entry, levelRatio: 0.5 });
  expect(notify).toHaveBeenCalledTimes(1);
  expect(notify.mock.calls[0]![0]).toBe('Kestrova — BUY BTC · 15m · Fib 50% · score 76');
  expect(notify.mock.calls[0]![1]).toMatch(/^Entry 105\.80 · SL 103\.39 · TP1 105\.93 · TP2 \d+\.\d{2} · R:R \d\.\d\d\nhammer off the 50\.0%/);
  // No daily candles were served, so no day bias was applied.
  expect(card!.confirm).not.toContain('day-bias');
});
