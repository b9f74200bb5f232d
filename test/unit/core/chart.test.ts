import { describe, expect, it } from 'vitest';
import {
  C, chartDpr, chartLayout, drawChart, FIB_RATIOS, isArmed, keepTick, LEVEL_COLOR, legPoints, niceStep, planBoxTops,
  priceTicks, ratioPrice, scaleBounds, sliceStart, visibleSlice, type ChartInput, type ChartSetup,
} from '../../../src/core/chart';
import { fmtPrice } from '../../../src/core/format';
import { TRIGGERED_PREFIX } from '../../../src/core/records';
import type { Candle } from '../../../src/engine/types';
import { RecordingContext } from './record-ctx';

const HOUR = 3_600_000;
const T0 = Date.UTC(2026, 0, 5);
const t = (i: number) => T0 + i * HOUR;

/** Bars wandering between 101 and 109, well inside a 100–110 leg unless a bar is pinned to an end. */
function candles(n: number, pin: Record<number, Partial<Candle>> = {}): Candle[] {
  return Array.from({ length: n }, (_, i) => {
    const mid = 105 + 3 * Math.sin(i / 5);
    const up = i % 3 !== 0;
    return {
      time: t(i), open: up ? mid - 0.5 : mid + 0.5, close: up ? mid + 0.5 : mid - 0.5,
      high: mid + 1, low: mid - 1, volume: 1, ...pin[i],
    };
  });
}

function setup(over: Partial<ChartSetup> = {}): ChartSetup {
  return { strategy: 'fib', side: 'BUY', legLow: 100, legHigh: 110, entry: 105.2, sl: 104, tp1: 107.86, tp2: 116.18, ...over };
}

function draw(input: Partial<ChartInput> & { setup: ChartSetup }, w = 600, h = 300): RecordingContext {
  const rc = new RecordingContext();
  drawChart(rc.asContext(), w, h, { candles: candles(40), title: 'T', ...input });
  return rc;
}

describe('bars drawn', () => {
  it.each([
    ['30 candles or fewer: all, whatever maxBars', 25, {}, 20, 0],
    ['A late: the slice keeps 30 bars', 140, { aTime: t(120) }, 140, 110],
    ['A mid: 6 bars before A', 140, { aTime: t(60) }, 140, 54],
    ['A mid, maxBars 90', 140, { aTime: t(60) }, 90, 54],
    ['A too early for maxBars: the newest 90', 140, { aTime: t(10) }, 90, 50],
    ['no aTime and no bar at a leg price: the newest maxBars', 140, {}, 90, 50],
    ['aTime on no bar: the first bar at a leg price', 140, { aTime: t(999) }, 90, 94],
    ['maxBars absent: 90', 140, {}, undefined, 50],
  ])('%s', (_, n, over, maxBars, first) => {
    const pin: Record<number, Partial<Candle>> = first === 94 ? { 100: { low: 100 } } : {};
    const cs = candles(n, pin);
    const s = setup(over);
    expect(sliceStart(cs, s, maxBars)).toBe(first);
    const v = maxBars === undefined ? visibleSlice(cs, s) : visibleSlice(cs, s, maxBars);
    expect(v[0]!.time).toBe(t(first));
    expect(v.at(-1)).toBe(cs.at(-1));
  });

  it('finds the leg start within eps of the leg prices, not exactly', () => {
    const cs = candles(140, { 80: { high: 110 + 5e-6 } });
    expect(sliceStart(cs, setup(), 140)).toBe(74);
    expect(sliceStart(candles(140, { 80: { high: 110 + 5e-5 } }), setup(), 140)).toBe(0);
  });
});

describe('price range and ticks', () => {
  it('takes in bars and every plan price, 5 % each way, passing over what is not a number', () => {
    const b = scaleBounds(candles(10), setup({ tp2: Number.NaN, sl: 95 }));
    // Bars lie inside the leg: 95 (sl) to 110 (legHigh).
    expect(b.min).toBeCloseTo(95 - 0.75, 9);
    expect(b.max).toBeCloseTo(110 + 0.75, 9);
  });

  it.each([
    ['small prices', 0.5, 1e-9],
    ['prices in the millions', 3_000_000, 3e-3],
    ['prices above 17 million', 25_000_000, 2.5e-2],
  ])('widens a zero span so nothing divides by zero: %s', (_, p, pad) => {
    const flat = Array.from({ length: 40 }, (_, i) => ({ time: t(i), open: p, high: p, low: p, close: p, volume: 1 }));
    const s = setup({ legLow: p, legHigh: p, entry: p, sl: p, tp1: p, tp2: p, trigger: p, barTime: t(39) });
    const b = scaleBounds(flat, s);
    expect(b.max - b.min).toBeGreaterThan(0);
    expect((b.max - p) / pad).toBeCloseTo(1, 6);
    expect((p - b.min) / pad).toBeCloseTo(1, 6);
    const g = chartLayout(600, 300, b, 40);
    expect(g.y(p)).toBeCloseTo(22 + g.plotH / 2, 3);

    const rc = draw({ candles: flat, setup: s });
    const plan = rc.hlines().filter((l) => l.c.lineWidth === 1.2 && l.x0 === 8);
    expect(plan).toHaveLength(4);
    for (const l of plan) expect(l.y).toBeCloseTo(22 + g.plotH / 2, 3);
    for (const c of rc.calls) for (const a of c.args) expect(Number.isFinite(a)).toBe(true);
  });

  it.each([
    [100, 5, 20], [23, 8, 5], [7, 8, 1], [0, 5, 1], [-3, 5, 1], [Number.NaN, 5, 1], [0.0004, 5, 0.0001], [30, 0, 50],
  ])('niceStep(%s, %s) = %s', (span, target, step) => {
    expect(niceStep(span, target)).toBeCloseTo(step, 12);
  });

  it('steps ticks by count: a step lost in the price ends the loop, and the count is capped', () => {
    expect(priceTicks(3_000_000, 3_000_000.000001, 1e-12).length).toBeLessThanOrEqual(64);
    expect(priceTicks(0, 1, 1e-6)).toHaveLength(64);
    expect(priceTicks(101, 119, 5)).toEqual([105, 110, 115]);
  });

  it('asks for 8 ticks on a chart taller than 300 px, 5 otherwise', () => {
    // The 16.18 leg padded to 17.8: a step of 5 at 5 ticks, 2.5 at 8; 112.5 lies clear of every level line.
    const ticks = (h: number) => draw({ setup: setup() }, 600, h).texts().filter((c) => c.fill === C.text).map((c) => c.text);
    expect(ticks(300)).not.toContain(fmtPrice(112.5));
    expect(ticks(301)).toContain(fmtPrice(112.5));
  });

  it('leaves out ticks near the plot edges and within 11 px of a level line, not at 11 px', () => {
    const g = { top: 22, bottom: 282 };
    expect([26.9, 27, 279, 279.1].map((y) => keepTick(y, g, []))).toEqual([false, true, true, false]);
    expect([89, 90, 110, 111].map((y) => keepTick(y, g, [100]))).toEqual([true, false, false, true]);
  });

  it('never draws a tick label within 11 px of a drawn level label', () => {
    const rc = draw({ setup: setup() }, 600, 400);
    const levels = rc.texts().filter((c) => /%/.test(c.text!)).map((c) => c.args[1]!);
    const ticks = rc.texts().filter((c) => c.fill === C.text);
    expect(ticks.length).toBeGreaterThan(0);
    for (const tk of ticks) for (const y of levels) expect(Math.abs(tk.args[1]! - y)).toBeGreaterThanOrEqual(11);
  });
});

describe('geometry', () => {
  it('lays out margins, price→y and bar→x', () => {
    const b = { min: 100, max: 200 };
    const g = chartLayout(600, 300, b, 50);
    expect(g.right).toBeCloseTo(84, 9);
    expect(g.plotW).toBeCloseTo(508, 9);
    expect(g.plotH).toBe(260);
    expect(g.axisX).toBeCloseTo(516, 9);
    expect(g.y(200)).toBe(22);
    expect(g.y(100)).toBe(282);
    expect(g.x(0)).toBeCloseTo(8 + 508 / 100, 9);
    expect(g.x(49)).toBeCloseTo(516 - 508 / 100, 9);
    expect(chartLayout(300, 190, b, 1).right).toBe(74);
    expect(chartLayout(1200, 600, b, 1).right).toBe(110);
    // A label wider than the margin widens it, up to 40 % of the width.
    expect(chartLayout(300, 190, b, 1, 100).right).toBe(100);
    expect(chartLayout(300, 190, b, 1, 200).right).toBe(120);
  });

  it.each([
    ['BUY fib: 0 at the low', setup(), [100, 103.82, 106.18, 110, 116.18]],
    ['SELL fib: 0 at the high', setup({ side: 'SELL' }), [110, 106.18, 103.82, 100, 93.82]],
    ['BUY level: read from the pinned high', setup({ strategy: 'level' }), [110, 106.18, 103.82, 100, 93.82]],
    ['SELL level', setup({ strategy: 'level', side: 'SELL' }), [110, 106.18, 103.82, 100, 93.82]],
  ])('ladder %s', (_, s, prices) => {
    expect([0, 0.382, 0.618, 1, 1.618].map((f) => ratioPrice(s, f))).toEqual(prices.map((p) => expect.closeTo(p, 9)));
  });

  it('puts a breakout range edge exactly at the range prices on both sides', () => {
    for (const side of ['BUY', 'SELL'] as const) {
      const s = setup({ strategy: 'breakout', side, legLow: 0.1, legHigh: 0.3 });
      expect([ratioPrice(s, 0), ratioPrice(s, 1)].sort()).toEqual([0.1, 0.3]);
    }
  });

  it('finds A and B by time, an early A off-screen, else by price from the oldest bar', () => {
    const cs = candles(140, { 10: { low: 100 }, 70: { high: 110 } });
    const drawn = visibleSlice(cs, setup({ aTime: t(10) }), 90);
    expect(legPoints(drawn, setup({ aTime: t(10), bTime: t(70) }))).toEqual({ a: 0, b: 20, aOffscreen: true });
    expect(legPoints(cs, setup({ aTime: t(10), bTime: t(70) }))).toEqual({ a: 10, b: 70, aOffscreen: false });
    // B off the drawn bars: both searched afresh by price.
    expect(legPoints(cs.slice(0, 50), setup({ aTime: t(10), bTime: t(70) }))).toEqual({ a: 10, b: null, aOffscreen: false });
    expect(legPoints(cs, setup())).toEqual({ a: 10, b: 70, aOffscreen: false });
    // SELL: A at the high, B at a later low.
    const sell = candles(140, { 20: { low: 100 }, 30: { high: 110 }, 50: { low: 100 } });
    expect(legPoints(sell, setup({ side: 'SELL' }))).toEqual({ a: 30, b: 50, aOffscreen: false });
    expect(legPoints(candles(40), setup())).toEqual({ a: null, b: null, aOffscreen: false });
  });

  it('keeps plan-label boxes just above their lines, pushing apart only those that overlap', () => {
    expect(planBoxTops([100, 150, 60], 22, 282)).toEqual([89, 139, 49]);
    const tops = planBoxTops([100, 104, 103], 22, 282);
    const sorted = [...tops].sort((a, b) => a - b);
    expect(sorted[0]).toBe(89);
    expect(sorted[1]! - sorted[0]!).toBeGreaterThanOrEqual(13);
    expect(sorted[2]! - sorted[1]!).toBeGreaterThanOrEqual(13);
    // A stack at the bottom edge moves up to stay inside the plot.
    expect(Math.max(...planBoxTops([281, 282, 282], 22, 282))).toBe(270);
  });

  it('caps the pixel ratio at 2 and reads a missing or zero one as 1', () => {
    expect([3, 2, 1.5, 1, 0, undefined, Number.NaN].map((r) => chartDpr(r))).toEqual([2, 2, 1.5, 1, 1, 1, 1]);
  });
});

describe('entry waiting for its trigger', () => {
  const base = setup({ trigger: 105.2, barTime: t(39) });
  it.each([
    ['trigger at the entry', base, true],
    ['entry triggered', { ...base, confirm: `${TRIGGERED_PREFIX}hammer at 50%` }, false],
    ['reopened from the ledger', { ...base, outcomeTag: 'TP1 ✓' }, false],
    ['reopened, still open', { ...base, outcomeTag: '' }, false],
    ['no trigger', setup(), false],
    ['trigger away from the entry', { ...base, trigger: 105.3 }, false],
  ])('%s', (_, s, armed) => {
    expect(isArmed(s)).toBe(armed);
    const rc = draw({ setup: s }, 430);
    expect(rc.text('ENTRY ')!.text).toBe(armed ? `ENTRY stop ${fmtPrice(105.2)} — on break` : `ENTRY ${fmtPrice(105.2)}`);
    const rings = rc.calls.filter((c) => c.op === 'stroke:ellipse');
    expect(rings).toHaveLength(armed ? 1 : 0);
  });

  it('rings the signal bar around its middle', () => {
    const cs = candles(40);
    const rc = draw({ candles: cs, setup: base });
    const ring = rc.calls.find((c) => c.op === 'stroke:ellipse')!;
    const g = chartLayout(600, 300, scaleBounds(cs, base), 40, 0);
    expect(ring.stroke).toBe(C.signal);
    expect(ring.lineWidth).toBe(1.8);
    const bar = cs[39]!;
    expect(ring.args[0]).toBeCloseTo(g.x(39), 9);
    expect(ring.args[1]).toBeCloseTo((g.y(bar.high) + g.y(bar.low)) / 2, 9);
    expect(ring.args[2]).toBe(Math.max(6, g.bodyW));
    expect(ring.args[3]).toBeCloseTo((g.y(bar.low) - g.y(bar.high)) / 2 + 8, 9);
  });
});

describe('plan labels', () => {
  const texts = (s: ChartSetup, w: number) => {
    const rc = draw({ setup: s }, w);
    return ['SL ', 'TP1 ', 'TP2 '].map((p) => rc.text(p)!.text);
  };
  it.each([
    ['BUY fib, wide', setup(), 430, [' · under the spike', ' · next level', ' · 1.618 ext']],
    ['SELL fib, wide: the stop is over the spike', setup({ side: 'SELL', entry: 104.8, sl: 106, tp1: 102.14, tp2: 93.82 }), 430,
      [' · over the spike', ' · next level', ' · 1.618 ext']],
    ['BUY fib, narrow', setup(), 429, ['', '', '']],
    ['breakout, wide', setup({ strategy: 'breakout' }), 800, ['', '', '']],
    ['level, wide', setup({ strategy: 'level' }), 800, ['', '', '']],
  ])('%s', (_, s, w, suffixes) => {
    expect(texts(s, w)).toEqual([
      `SL ${fmtPrice(s.sl)}${suffixes[0]}`, `TP1 ${fmtPrice(s.tp1)}${suffixes[1]}`, `TP2 ${fmtPrice(s.tp2)}${suffixes[2]}`,
    ]);
  });

  it('draws each plan line across the plot in its colour and dash, its label boxed above it', () => {
    const s = setup();
    const rc = draw({ setup: s });
    const g = chartLayout(600, 300, scaleBounds(candles(40), s), 40, 0);
    const want = [[s.entry, C.entry, []], [s.sl, C.down, [5, 3]], [s.tp1, C.up, [5, 3]], [s.tp2, C.up, [2, 3]]] as const;
    for (const [p, color, dash] of want) {
      const line = rc.hlines().find((l) => l.c.lineWidth === 1.2 && l.c.stroke === color && Math.abs(l.y - g.y(p)) < 1e-9)!;
      expect(line).toMatchObject({ x0: 8, x1: g.axisX });
      expect(line.c).toMatchObject({ stroke: color, dash });
      const label = rc.texts().find((c) => c.fill === color && c.font === '10px system-ui, sans-serif' &&
        Math.abs(c.args[1]! - (g.y(p) - 2)) < 1e-9)!;
      expect(label.args[0]).toBe(13);
      const box = [10, g.y(p) - 11, label.text!.length * 5 + 6, 12];
      expect(rc.calls.find((c) => c.op === 'strokeRect' && c.stroke === color && c.args[1] === box[1])).toMatchObject({ args: box, lineWidth: 0.8 });
      expect(rc.calls.some((c) => c.op === 'fillRect' && c.fill === C.bg && c.args.every((a, i) => a === box[i]))).toBe(true);
    }
  });

  it('shades the risk between entry and stop and the reward between entry and the first target, across the plot', () => {
    const s = setup();
    const rc = draw({ setup: s });
    const g = chartLayout(600, 300, scaleBounds(candles(40), s), 40, 0);
    const span = (a: number, b: number) => [8, Math.min(g.y(a), g.y(b)), g.plotW, Math.abs(g.y(a) - g.y(b))];
    const fills = rc.calls.filter((c) => c.op === 'fillRect' && (c.fill === C.riskFill || c.fill === C.rewardFill));
    expect(fills.map((c) => [c.fill, c.args])).toEqual([
      [C.riskFill, span(s.entry, s.sl).map((v) => expect.closeTo(v, 9))],
      [C.rewardFill, span(s.entry, s.tp1).map((v) => expect.closeTo(v, 9))],
    ]);
  });
});

describe('ladder form', () => {
  it('draws every ratio in its colour and stroke, labelled with the ratio and the price', () => {
    // 0.618 of the 1000–1400 leg lies at 1,247.2.
    const s = setup({ legLow: 1000, legHigh: 1400, entry: 1200, sl: 1150, tp1: 1314.4, tp2: 1647.2 });
    const cs = candles(40).map((c) => ({ ...c, open: c.open * 11.5, close: c.close * 11.5, high: c.high * 11.5, low: c.low * 11.5 }));
    const rc = draw({ candles: cs, setup: s }, 800, 600);
    const levels = rc.texts().filter((c) => /%  /.test(c.text!));
    expect(levels.map((c) => c.text)).toEqual(FIB_RATIOS.map((f) => `${(f * 100).toFixed(1)}%  ${fmtPrice(ratioPrice(s, f))}`));
    expect(levels[4]!.text).toBe('61.8%  1,247.2');
    expect(levels.map((c) => c.fill)).toEqual(FIB_RATIOS.map((f) => LEVEL_COLOR[f]));
    const g = chartLayout(800, 600, scaleBounds(cs, s), 40, 0);
    for (const f of FIB_RATIOS) {
      const y = g.y(ratioPrice(s, f));
      const line = rc.hlines().find((l) => l.c.stroke === LEVEL_COLOR[f] && Math.abs(l.y - y) < 1e-9)!;
      expect(line.x1).toBe(g.axisX);
      expect([line.c.lineWidth, line.c.dash]).toEqual(f === 0.5 ? [1.4, []] : f === 1.618 ? [1.2, []] : [0.7, [3, 3]]);
    }
  });

  it('draws a BUY level setup on the pinned swing read from its high', () => {
    const s = setup({ strategy: 'level', entry: 103.9, sl: 103, tp1: 105, tp2: 106.18 });
    const rc = draw({ setup: s }, 800, 600);
    const g = chartLayout(800, 600, scaleBounds(candles(40), s), 40, 0);
    const at = (label: string) => rc.text(label);
    expect(at('61.8%')!.text).toBe(`61.8%  ${fmtPrice(110 - 0.618 * 10)}`);
    expect(at('23.6%')!.args[1]).toBeCloseTo(g.y(110 - 2.36) + 3, 9);
    expect(at('78.6%')!.args[1]).toBeCloseTo(g.y(110 - 7.86) + 3, 9);
    expect(at('0.0%')!.text).toBe(`0.0%  ${fmtPrice(110)}`);
    expect(at('100.0%')!.text).toBe(`100.0%  ${fmtPrice(100)}`);
  });

  it('leaves out a level beyond the plot and cuts its band at the plot\'s edge', () => {
    // Read from the high, the 1.618 line of a pinned 100–110 swing lies at 93.82, under every plan price.
    const s = setup({ strategy: 'level', entry: 103.9, sl: 103, tp1: 105, tp2: 106.18 });
    const rc = draw({ setup: s });
    const g = chartLayout(600, 300, scaleBounds(candles(40), s), 40, 0);
    expect(rc.text('161.8%')).toBeUndefined();
    expect(rc.hlines().some((l) => l.c.stroke === LEVEL_COLOR[1.618])).toBe(false);
    expect(rc.text('100.0%')).toBeDefined();
    const bands = rc.calls.filter((c) => c.op === 'fillRect' && c.alpha === 0.09);
    for (const b of bands) {
      expect(b.args[1]).toBeGreaterThanOrEqual(g.top);
      expect(b.args[1]! + b.args[3]!).toBeLessThanOrEqual(g.bottom + 1e-9);
    }
    const last = bands.find((b) => b.fill === LEVEL_COLOR[1.618])!;
    expect(last.args[1]).toBeCloseTo(g.y(100), 9);
    expect(last.args[1]! + last.args[3]!).toBeCloseTo(g.bottom, 9);
  });

  it('starts an off-screen A\'s leg at the first drawn bar, letters only B, and starts the bands there', () => {
    const cs = candles(140, { 10: { low: 100 }, 70: { high: 110 } });
    const s = setup({ aTime: t(10), bTime: t(70) });
    const rc = draw({ candles: cs, setup: s, maxBars: 90 });
    const drawn = visibleSlice(cs, s, 90);
    const g = chartLayout(600, 300, scaleBounds(drawn, s), 90, 0);
    const legAt = rc.calls.findIndex((c) => c.op === 'stroke:moveTo' && c.stroke === C.legLine);
    expect(rc.calls[legAt]!.args).toEqual([g.x(0), g.y(100)]);
    expect(rc.calls[legAt + 1]!.args).toEqual([g.x(20), g.y(110)]);
    expect(rc.calls[legAt]!).toMatchObject({ lineWidth: 1.4, dash: [4, 6] });
    expect(rc.texts().filter((c) => c.text === 'A' || c.text === 'B').map((c) => [c.text, c.args])).toEqual([
      ['B', [g.x(20) - 3, g.y(110) - 6]],
    ]);
    const bands = rc.calls.filter((c) => c.op === 'fillRect' && c.alpha === 0.09);
    expect(bands.length).toBeGreaterThan(0);
    for (const b of bands) expect(b.args[0]).toBe(g.x(0));
  });

  it('letters A under and B over on a BUY, the other way on a SELL', () => {
    for (const side of ['BUY', 'SELL'] as const) {
      const cs = candles(40, side === 'BUY' ? { 5: { low: 100 }, 20: { high: 110 } } : { 5: { high: 110 }, 20: { low: 100 } });
      const s = setup({ side, ...(side === 'SELL' ? { entry: 104.8, sl: 106, tp1: 102.14, tp2: 93.82 } : {}) });
      const rc = draw({ candles: cs, setup: s });
      const g = chartLayout(600, 300, scaleBounds(cs, s), 40, 0);
      const [ya, yb] = side === 'BUY' ? [g.y(100), g.y(110)] : [g.y(110), g.y(100)];
      const a = rc.texts().find((c) => c.text === 'A')!;
      const b = rc.texts().find((c) => c.text === 'B')!;
      expect(a.args).toEqual([g.x(5) - 3, side === 'BUY' ? ya + 13 : ya - 6]);
      expect(b.args).toEqual([g.x(20) - 3, side === 'BUY' ? yb - 6 : yb + 13]);
      expect(rc.calls.filter((c) => c.op === 'fill:arc' && c.fill === C.bright)).toHaveLength(2);
    }
  });

  it('without a leg start: all newest bars, bands from the plot\'s left edge, no leg', () => {
    const rc = draw({ candles: candles(140), setup: setup() });
    expect(rc.calls.some((c) => c.stroke === C.legLine)).toBe(false);
    const bands = rc.calls.filter((c) => c.op === 'fillRect' && c.alpha === 0.09);
    for (const b of bands) expect(b.args[0]).toBe(8);
  });
});

describe('breakout form', () => {
  it('draws the two range edges, one grey band from the first bar at the range low, no leg, ring or suffixes', () => {
    const cs = candles(30, { 12: { low: 100 }, 20: { high: 110 } });
    const s = setup({ strategy: 'breakout', entry: 110.5, sl: 106, tp1: 120.5, tp2: 130.5, barTime: t(29) });
    const rc = draw({ candles: cs, setup: s }, 800);
    const g = chartLayout(800, 300, scaleBounds(cs, s), 30, 0);
    const labels = rc.texts().filter((c) => c.text!.startsWith('range '));
    expect(labels.map((c) => [c.text, c.args[1]])).toEqual(expect.arrayContaining([
      [`range top ${fmtPrice(110)}`, expect.closeTo(g.y(110) + 3, 9)],
      [`range low ${fmtPrice(100)}`, expect.closeTo(g.y(100) + 3, 9)],
    ]));
    expect(labels).toHaveLength(2);
    expect(rc.texts().some((c) => /%/.test(c.text!))).toBe(false);
    const bands = rc.calls.filter((c) => c.op === 'fillRect' && c.alpha === 0.09);
    expect(bands).toHaveLength(1);
    expect(bands[0]).toMatchObject({ fill: '#787b86' });
    expect(bands[0]!.args[0]).toBe(g.x(12));
    expect(rc.calls.some((c) => c.stroke === C.legLine || c.op === 'stroke:ellipse')).toBe(false);
    expect(rc.text('SL ')!.text).toBe(`SL ${fmtPrice(106)}`);
  });
});

describe('painting', () => {
  it('paints the background first and hands outside text to the canvas verbatim', () => {
    const title = '<img src=x onerror=alert(1)> BTC 1h';
    const rc = draw({ setup: setup(), title, timesLabel: '2026-01-05 00:00 → 2026-01-06 15:00 UTC' }, 600, 300);
    expect(rc.calls.find((c) => c.op === 'fillRect')).toMatchObject({ args: [0, 0, 600, 300], fill: C.bg, alpha: 1 });
    expect(rc.text('<img')).toMatchObject({ text: title, args: [8, 14], fill: C.bright, font: '600 11px system-ui, sans-serif' });
    expect(rc.text('2026-01-05')).toMatchObject({ args: [8, 294], fill: C.text });
    expect(draw({ setup: setup(), timesLabel: '' }).texts().some((c) => c.args[1] === 294)).toBe(false);
  });

  it.each([['huge', 1e20], ['tiny', 1e-14]])('writes every price of a %s market as a number', (_, k) => {
    const scaled = candles(40).map((c) => ({ ...c, open: c.open * k, high: c.high * k, low: c.low * k, close: c.close * k }));
    const s = setup({ legLow: 100 * k, legHigh: 110 * k, entry: 105.2 * k, sl: 104 * k, tp1: 107.86 * k, tp2: 116.18 * k });
    const rc = new RecordingContext();
    drawChart(rc.asContext(), 600, 300, { candles: scaled, setup: s, title: 'T' });
    const texts = rc.texts().map((c) => c.text!);
    expect(texts.some((t) => t.startsWith('ENTRY '))).toBe(true);
    expect(texts.filter((t) => /undefined|NaN/.test(t))).toEqual([]);
    expect(texts.filter((t) => /\d\.\d{3}e[+-]\d+/.test(t)).length).toBeGreaterThan(5);
  });

  it('draws rising and falling bars in their colours, bodies 0.62 of a slot and at least 1 px high', () => {
    const cs = candles(40, { 39: { open: 105, close: 105 } });
    const rc = draw({ candles: cs, setup: setup() });
    const g = chartLayout(600, 300, scaleBounds(cs, setup()), 40, 0);
    const bodies = rc.calls.filter((c) => c.op === 'fill:rect');
    expect(bodies).toHaveLength(40);
    for (const b of bodies) expect(b.args[2]).toBeCloseTo(0.62 * g.slot, 9);
    const doji = bodies.find((b) => Math.abs(b.args[0]! + b.args[2]! / 2 - g.x(39)) < 1e-9)!;
    expect(doji).toMatchObject({ fill: C.up });
    expect(doji.args[3]).toBe(1);
    const falling = cs.filter((c) => c.close < c.open).length;
    expect(bodies.filter((b) => b.fill === C.down)).toHaveLength(falling);
  });

  it('tags the last close on the axis in the last bar\'s colour', () => {
    const cs = candles(40, { 39: { open: 106, close: 104.5, high: 106.5, low: 104 } });
    const rc = draw({ candles: cs, setup: setup() });
    const g = chartLayout(600, 300, scaleBounds(cs, setup()), 40, 0);
    const y = g.y(104.5);
    const text = rc.text(fmtPrice(104.5))!;
    expect(text).toMatchObject({ fill: C.bg, args: [g.axisX + 5, y + 3], font: '600 9px system-ui, sans-serif' });
    const box = rc.calls.find((c) => c.op === 'fillRect' && c.fill === C.down)!;
    expect(box.args).toEqual([g.axisX + 1, y - 6, fmtPrice(104.5).length * 4.5 + 8, 12]);
    const line = rc.hlines().find((l) => l.c.stroke === C.down && l.c.alpha === 0.55)!;
    expect(line).toMatchObject({ x0: 8, x1: g.axisX, y });
  });

  it('leaves the context as it found it', () => {
    const rc = new RecordingContext();
    rc.fillStyle = '#123456';
    drawChart(rc.asContext(), 600, 300, { candles: candles(40), setup: setup(), title: 'T' });
    expect(rc.fillStyle).toBe('#123456');
    expect(rc.calls.filter((c) => c.op === 'save')).toHaveLength(rc.calls.filter((c) => c.op === 'restore').length);
  });
});
