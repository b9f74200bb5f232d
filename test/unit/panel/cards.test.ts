// Texts of the setup cards and ledger rows: sizing, sentiment words, the copied plan, the win/loss
// line, and a ledger row rebuilt for the large chart view.
import { describe, expect, it } from 'vitest';
import { historyStats } from '../../../src/core/history';
import type { HistoryEntry } from '../../../src/core/records';
import { badgeOf, isChartable, reopenedSetup, statsText } from '../../../src/panel/ledger';
import { positionSize, retraceText, sentimentVsSide, sizeText, tradePlanText } from '../../../src/panel/plan';
import { ledgerRow, liveSetup } from '../../fixtures/panel-records';

describe('position size', () => {
  it.each([
    // account, risk %, entry, stop, text
    [10_000, 1, 100, 98, '50.00 (≈$100 risk)'],
    [10_000, 1, 100, 99.99, '1.000e+4 (≈$100 risk)'],
    [5_000, 0.5, 65_000, 64_000, '0.02500 (≈$25 risk)'],
    [1_000, 1, 1, 0.999, '1.000e+4 (≈$10 risk)'],
    [100, 1, 2_000_000, 1_000_000, '0.000001000 (≈$1 risk)'],
    [100, 1, 20_000_000, 10_000_000, '1.000e-7 (≈$1 risk)'],
    [12_345, 2, 50, 45, '49.38 (≈$247 risk)'],
    [0, 1, 100, 98, null],
    [-5, 1, 100, 98, null],
    [10_000, 1, 100, 100, null],
  ])('account %s at %s%% with entry %s and stop %s', (account, risk, entry, sl, text) => {
    expect(sizeText(account, risk, entry, sl)).toBe(text);
  });

  it.each([
    // market, entry, stop, text at $10,000 and 1 %
    ['BTC', 65_000, 64_000, '0.1000 (≈$100 risk)'],
    ['AAPL', 200, 198, '50.00 (≈$100 risk)'],
    ['XAUUSD', 2_000, 1_990, '10.00 (≈$100 risk)'],
    // 14,900 dollars bought at 150 and sold at 149 lose ¥14,900, $100 at the stop
    ['USDJPY', 150, 149, '1.490e+4 (≈$100 risk)'],
    ['USDCHF', 0.9, 0.91, '9100 (≈$100 risk)'],
    ['EURGBP', 0.85, 0.84, '1.000e+4 (≈£100 risk)'],
    ['GBPJPY', 190, 189, '100.0 (≈¥100 risk)'],
    ['GER40', 18_000, 17_900, '1.000 (≈€100 risk)'],
    ['EURCHF', 0.95, 0.94, '1.000e+4 (≈100 CHF risk)'],
    ['HK50', 17_000, 16_900, '1.000 (≈100 HKD risk)'],
  ])('sizes %s in the currency of its price', (marketId, entry, sl, text) => {
    const s = liveSetup({ marketId, entry, sl });
    expect(positionSize(s, { accountSize: 10_000, riskPct: 1 })).toBe(text);
    expect(tradePlanText(s, { accountSize: 10_000, riskPct: 1 })).toContain(`Size: ${text} @ 1% risk`);
  });

  it('reads a missing account as 0 and a missing risk as 1 per cent', () => {
    const s = liveSetup({ entry: 100, sl: 98 });
    expect(positionSize(s, {})).toBeNull();
    expect(positionSize(s, { accountSize: 10_000 })).toBe('50.00 (≈$100 risk)');
  });
});

describe('sentiment against the side', () => {
  it.each([
    [20, 'BUY', ' — with this BUY'],
    [-20, 'BUY', ' — against this BUY'],
    [-64, 'SELL', ' — with this SELL'],
    [57, 'SELL', ' — against this SELL'],
    [19, 'BUY', ''],
    [-19.5, 'SELL', ''],
    [undefined, 'BUY', ''],
  ] as const)('%s on a %s', (sentiment, side, text) => {
    expect(sentimentVsSide({ sentiment, side })).toBe(text);
  });
});

describe('copied plan', () => {
  const base = liveSetup({ side: 'SELL', marketId: 'ETH', tf: '1h', score: 71, entry: 100, sl: 102, tp1: 96, tp2: 90.5, rr: 2 });

  it('holds the size, futures and sentiment lines only when the setup and settings give them', () => {
    expect(tradePlanText({ ...base, derivs: 'funding +0.01%', sentiment: -40 }, { accountSize: 10_000, riskPct: 2 })).toBe([
      'Kestrova — SELL ETH 1h (Fib 50%) score 71',
      'Entry 100.00 | SL 102.00 | TP1 96.00 | TP2 90.50 | R:R 2.00',
      'Size: 100.0 (≈$200 risk) @ 2% risk',
      'Derivs: funding +0.01%',
      'Sentiment: -40 (leaning bearish — with this SELL)',
      'Not financial advice.',
    ].join('\n'));
    expect(tradePlanText({ ...base, strategy: 'breakout', sentiment: 12 }, { accountSize: 0 })).toBe([
      'Kestrova — SELL ETH 1h (Range Breakout) score 71',
      'Entry 100.00 | SL 102.00 | TP1 96.00 | TP2 90.50 | R:R 2.00',
      'Sentiment: +12 (mixed)',
      'Not financial advice.',
    ].join('\n'));
  });

  it('names a level setup as a Fibonacci one and has no size when entry equals stop', () => {
    const text = tradePlanText({ ...base, strategy: 'level', sl: 100 }, { accountSize: 10_000 });
    expect(text.split('\n')[0]).toBe('Kestrova — SELL ETH 1h (Fib 50%) score 71');
    expect(text).not.toContain('Size: ');
  });
});

describe('ledger rows', () => {
  it('tallies fib and breakout results, never level ones', () => {
    const rows = [
      ledgerRow({ outcome: 'tp1' }), ledgerRow({ outcome: 'tp1' }), ledgerRow({ outcome: 'sl' }),
      ledgerRow({ strategy: 'level', outcome: 'tp1' }), ledgerRow({ outcome: 'open' }), ledgerRow({ outcome: 'expired' }),
    ];
    expect(statsText(historyStats(rows))).toBe('Fib 2W/1L');
    expect(statsText(historyStats([...rows, ledgerRow({ strategy: 'breakout', outcome: 'sl' })]))).toBe('Fib 2W/1L · Brk 0W/1L');
    expect(statsText(historyStats([ledgerRow({ strategy: 'level', outcome: 'sl' })]))).toBe('');
  });

  it.each([
    ['open', 'OPEN', 'histOpen'], ['tp1', 'TP1 ✓', 'histWin'], ['sl', 'SL ✗', 'histLoss'], ['expired', '—', 'histOpen'],
  ])('badge of %s', (outcome, text, cls) => {
    expect(badgeOf(outcome)).toEqual([text, cls]);
  });

  it('is chartable only with its swing and second target', () => {
    expect(isChartable(ledgerRow())).toBe(true);
    for (const k of ['legLow', 'legHigh', 'tp2'] as const) {
      const row = ledgerRow();
      delete (row as Partial<HistoryEntry>)[k];
      expect(isChartable(row)).toBe(false);
    }
  });
});

describe('a ledger row reopened for the chart view', () => {
  const range = { legLow: 100, legHigh: 110 };

  it.each([
    ['breakout', 'BUY', 110, 0],
    ['breakout', 'SELL', 100, 0],
    ['fib', 'BUY', 105, null],
    ['level', 'SELL', 105, null],
  ] as const)('a %s %s hands fib50 %s and retracePct %s', (strategy, side, fib50, retracePct) => {
    const s = reopenedSetup(ledgerRow({ ...range, strategy, side }));
    expect(s.fib50).toBe(fib50);
    expect(s.retracePct).toBe(retracePct);
  });

  it('holds the row fields, its firing time, no freshness and its badge, and nothing else', () => {
    const row = ledgerRow({ outcome: 'sl', firedAt: 1234, trigger: 110.5, aTime: 5, sentiment: -30, adx: 31, resolvedAt: 99 });
    const s = reopenedSetup(row);
    expect(s).toEqual({
      strategy: 'fib', side: 'BUY', legLow: 100, legHigh: 120, entry: 110.5, sl: 107.2, tp1: 116.4, tp2: 132.4,
      rr: 1.79, score: 76, barTime: row.barTime, marketId: 'BTC', label: 'Bitcoin', tf: '15m', retracePct: null,
      fib50: 110, confirm: 'hammer at 50%', trigger: 110.5, aTime: 5, sentiment: -30, foundAt: 1234, fresh: false,
      outcomeTag: 'SL ✗',
    });
    const bare = reopenedSetup({ ...ledgerRow(), confirm: undefined as unknown as string });
    expect(bare.confirm).toBe('');
    expect('trigger' in bare || 'bTime' in bare || 'sentiment' in bare).toBe(false);
  });

  it('prints no depth for a reopened fib alert', () => {
    expect(retraceText(reopenedSetup(ledgerRow()).retracePct)).toBe('—');
    expect(retraceText(0.618)).toBe('62%');
  });
});
