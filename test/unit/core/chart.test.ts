import { describe, expect, it } from 'vitest';
import {
  chartLayout, chartScene, drawChart, FIB_RATIOS, isArmed, keepTick, legPoints, niceStep, planBoxTops,
  priceTicks, ratioPrice, scaleBounds, sliceStart, visibleSlice, type ChartInput, type ChartSetup, type Measure, type Scene,
} from '../../../src/core/chart';
import { fmtPrice, precisionOf } from '../../../src/core/format';
import { LEVEL_COLOR, PALETTE, REWARD_FILL, RISK_FILL } from '../../../src/core/palette';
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

/** A code unit of text is half the font's pixel size wide, as on the recording context. */
const measure: Measure = (text, font) => (text.length * Number(/(\d+(?:\.\d+)?)px/.exec(font)![1])) / 2;

function scene(input: Partial<ChartInput> & { setup: ChartSetup }, w = 600, h = 300): Scene {
  return chartScene(w, h, { candles: candles(40), title: 'T', ...input }, measure);
}

/** Every text of the scene, in paint order. */
function labels(sc: Scene) {
  return [
    ...sc.levels.map((l) => l.label), ...sc.ticks.map((l) => l.label), ...(sc.leg?.marks.map((m) => m.label) ?? []),
    ...sc.plan.map((l) => l.label), ...(sc.lastPrice ? [sc.lastPrice.label] : []), sc.title, ...(sc.times ? [sc.times] : []),
  ];
}
const label = (sc: Scene, prefix: string) => labels(sc).find((l) => l.text.startsWith(prefix));

const chunks = (flat: readonly number[], n: number) =>
  Array.from({ length: flat.length / n }, (_, i) => flat.slice(i * n, i * n + n));

/** Every number held by the scene, however deep. */
function numbers(v: unknown): number[] {
  if (typeof v === 'number') return [v];
  if (Array.isArray(v)) return v.flatMap(numbers);
  if (v && typeof v === 'object') return Object.values(v).flatMap(numbers);
  return [];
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

    const sc = scene({ candles: flat, setup: s });
    expect(sc.plan).toHaveLength(4);
    for (const { line } of sc.plan) expect(line.y).toBeCloseTo(22 + g.plotH / 2, 3);
    const { drawn, layout, ...painted } = sc;
    for (const v of numbers(painted)) expect(Number.isFinite(v)).toBe(true);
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
    const ticks = (h: number) => scene({ setup: setup() }, 600, h).ticks.map((t) => t.label.text);
    expect(ticks(300)).not.toContain(fmtPrice(112.5));
    expect(ticks(301)).toContain(fmtPrice(112.5));
  });

  it('leaves out ticks near the plot edges and within 11 px of a level line, not at 11 px', () => {
    const g = { top: 22, bottom: 282 };
    expect([26.9, 27, 279, 279.1].map((y) => keepTick(y, g, []))).toEqual([false, true, true, false]);
    expect([89, 90, 110, 111].map((y) => keepTick(y, g, [100]))).toEqual([true, false, false, true]);
  });

  it('never places a tick within 11 px of a drawn level line, stroke and label at the tick\'s y', () => {
    const sc = scene({ setup: setup() }, 600, 400);
    const levels = sc.levels.map((l) => l.line.y);
    expect(levels).toHaveLength(FIB_RATIOS.length);
    expect(sc.ticks.length).toBeGreaterThan(0);
    for (const { line, label } of sc.ticks) {
      for (const y of levels) expect(Math.abs(line.y - y)).toBeGreaterThanOrEqual(11);
      expect(line).toMatchObject({ x0: sc.layout.axisX, x1: sc.layout.axisX + 3, color: PALETTE.card, width: 1, dash: [] });
      expect(label).toMatchObject({ x: sc.layout.axisX + 5, y: line.y + 3, color: PALETTE.dim, font: '9px system-ui, sans-serif' });
    }
    expect(sc.axis).toMatchObject({ x: sc.layout.axisX, top: 22, bottom: 382, color: PALETTE.card, width: 1 });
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
    const sc = scene({ setup: s }, 430);
    expect(sc.plan[0]!.label.text).toBe(armed ? `ENTRY stop ${fmtPrice(105.2)} — on break` : `ENTRY ${fmtPrice(105.2)}`);
    expect(sc.ring !== null).toBe(armed);
  });

  it('rings the signal bar around its middle', () => {
    const cs = candles(40);
    const sc = scene({ candles: cs, setup: base });
    const ring = sc.ring!;
    const g = chartLayout(600, 300, scaleBounds(cs, base), 40, sc.layout.right);
    expect(ring).toMatchObject({ color: PALETTE.signal, width: 1.8, dash: [] });
    const bar = cs[39]!;
    expect(ring.x).toBeCloseTo(g.x(39), 9);
    expect(ring.y).toBeCloseTo((g.y(bar.high) + g.y(bar.low)) / 2, 9);
    expect(ring.rx).toBe(Math.max(6, g.bodyW));
    expect(ring.ry).toBeCloseTo((g.y(bar.low) - g.y(bar.high)) / 2 + 8, 9);
  });
});

describe('plan labels', () => {
  const texts = (s: ChartSetup, w: number) => scene({ setup: s }, w).plan.slice(1).map((l) => l.label.text);
  it.each([
    ['BUY fib, wide', setup(), 430, [' · under the spike', ' · next level', ' · 1.618 ext']],
    ['SELL fib, wide: the stop is over the spike', setup({ side: 'SELL', entry: 104.8, sl: 106, tp1: 102.14, tp2: 93.82 }), 430,
      [' · over the spike', ' · next level', ' · 1.618 ext']],
    ['BUY fib, narrow', setup(), 429, ['', '', '']],
    ['breakout, wide', setup({ strategy: 'breakout' }), 800, ['', '', '']],
    ['level, wide', setup({ strategy: 'level' }), 800, ['', '', '']],
  ])('%s', (_, s, w, suffixes) => {
    expect(texts(s, w)).toEqual([
      `SL ${fmtPrice(s.sl, precisionOf(s))}${suffixes[0]}`, `TP1 ${fmtPrice(s.tp1, precisionOf(s))}${suffixes[1]}`,
      `TP2 ${fmtPrice(s.tp2, precisionOf(s))}${suffixes[2]}`,
    ]);
  });

  it('draws each plan line across the plot in its colour and dash, its label boxed above it', () => {
    const s = setup();
    const sc = scene({ setup: s });
    const g = chartLayout(600, 300, scaleBounds(candles(40), s), 40, sc.layout.right);
    const want = [[s.entry, PALETTE.entry, []], [s.sl, PALETTE.red, [5, 3]], [s.tp1, PALETTE.green, [5, 3]], [s.tp2, PALETTE.green, [2, 3]]] as const;
    expect(sc.plan).toHaveLength(4);
    want.forEach(([p, color, dash], k) => {
      const { line, box, label } = sc.plan[k]!;
      expect(line).toEqual({ x0: 8, x1: g.axisX, y: expect.closeTo(g.y(p), 9), color, width: 1.2, dash });
      expect(label).toMatchObject({ x: 13, y: expect.closeTo(g.y(p) - 2, 9), color, font: '10px system-ui, sans-serif' });
      expect(box).toEqual({
        x: 10, y: expect.closeTo(g.y(p) - 11, 9), w: label.text.length * 5 + 6, h: 12, fill: PALETTE.bg, stroke: color, width: 0.8,
      });
    });
  });

  it('pushes apart the boxes of plan lines a few pixels apart, the label riding in its box', () => {
    // Entry and stop 0.1 apart lie under 2 px apart on this plot.
    const sc = scene({ setup: setup({ sl: 105.1 }) });
    const [entry, sl] = sc.plan;
    expect(Math.abs(entry!.line.y - sl!.line.y)).toBeLessThan(2);
    expect(Math.abs(entry!.box.y - sl!.box.y)).toBeGreaterThanOrEqual(13);
    for (const { box, label } of sc.plan) expect(label.y).toBe(box.y + 9);
  });

  it('shades the risk between entry and stop and the reward between entry and the first target, across the plot', () => {
    const s = setup();
    const sc = scene({ setup: s });
    const g = chartLayout(600, 300, scaleBounds(candles(40), s), 40, sc.layout.right);
    const span = (a: number, b: number) => [8, Math.min(g.y(a), g.y(b)), g.plotW, Math.abs(g.y(a) - g.y(b))];
    expect(sc.areas.map((r) => [r.color, [r.x, r.y, r.w, r.h]])).toEqual([
      [RISK_FILL, span(s.entry, s.sl).map((v) => expect.closeTo(v, 9))],
      [REWARD_FILL, span(s.entry, s.tp1).map((v) => expect.closeTo(v, 9))],
    ]);
  });
});

describe('ladder form', () => {
  it('draws every ratio in its colour and stroke, labelled with the ratio and the price', () => {
    // 0.618 of the 1000–1400 leg lies at 1,247.2.
    const s = setup({ legLow: 1000, legHigh: 1400, entry: 1200, sl: 1150, tp1: 1314.4, tp2: 1647.2 });
    const cs = candles(40).map((c) => ({ ...c, open: c.open * 11.5, close: c.close * 11.5, high: c.high * 11.5, low: c.low * 11.5 }));
    const sc = scene({ candles: cs, setup: s }, 800, 600);
    const levels = sc.levels.map((l) => l.label);
    expect(levels.map((c) => c.text)).toEqual(FIB_RATIOS.map((f) => `${(f * 100).toFixed(1)}%  ${fmtPrice(ratioPrice(s, f))}`));
    expect(levels[4]!.text).toBe('61.8%  1,247.2');
    expect(levels.map((c) => c.color)).toEqual(FIB_RATIOS.map((f) => LEVEL_COLOR[f]));
    const g = chartLayout(800, 600, scaleBounds(cs, s), 40, sc.layout.right);
    FIB_RATIOS.forEach((f, k) => {
      const { line, label } = sc.levels[k]!;
      const y = g.y(ratioPrice(s, f));
      expect(line).toMatchObject({ x0: 8, x1: g.axisX, y: expect.closeTo(y, 9), color: LEVEL_COLOR[f] });
      expect([line.width, line.dash]).toEqual(f === 0.5 ? [1.4, []] : f === 1.618 ? [1.2, []] : [0.7, [3, 3]]);
      // right of the axis, or right of the last-price tag where the tag would cover it
      const tag = sc.lastPrice!.box;
      const x = Math.abs(y - sc.lastPrice!.line.y) < 10 ? tag.x + tag.w + 4 : g.axisX + 5;
      expect(label).toMatchObject({ x, y: expect.closeTo(y + 3, 9), font: '9px system-ui, sans-serif' });
    });
  });

  it('draws a BUY level setup on the pinned swing read from its high', () => {
    const s = setup({ strategy: 'level', entry: 103.9, sl: 103, tp1: 105, tp2: 106.18 });
    const sc = scene({ setup: s }, 800, 600);
    const g = chartLayout(800, 600, scaleBounds(candles(40), s), 40, 0);
    const at = (prefix: string) => label(sc, prefix);
    expect(at('61.8%')!.text).toBe(`61.8%  ${fmtPrice(110 - 0.618 * 10)}`);
    expect(at('23.6%')!.y).toBeCloseTo(g.y(110 - 2.36) + 3, 9);
    expect(at('78.6%')!.y).toBeCloseTo(g.y(110 - 7.86) + 3, 9);
    expect(at('0.0%')!.text).toBe(`0.0%  ${fmtPrice(110)}`);
    expect(at('100.0%')!.text).toBe(`100.0%  ${fmtPrice(100)}`);
  });

  it('leaves out a level beyond the plot and cuts its band at the plot\'s edge', () => {
    // Read from the high, the 1.618 line of a pinned 100–110 swing lies at 93.82, under every plan price.
    const s = setup({ strategy: 'level', entry: 103.9, sl: 103, tp1: 105, tp2: 106.18 });
    const sc = scene({ setup: s });
    const g = chartLayout(600, 300, scaleBounds(candles(40), s), 40, 0);
    expect(label(sc, '161.8%')).toBeUndefined();
    expect(sc.levels.some((l) => l.line.color === LEVEL_COLOR[1.618])).toBe(false);
    expect(label(sc, '100.0%')).toBeDefined();
    expect(sc.bands.alpha).toBe(0.09);
    for (const b of sc.bands.rects) {
      expect(b.y).toBeGreaterThanOrEqual(g.top);
      expect(b.y + b.h).toBeLessThanOrEqual(g.bottom + 1e-9);
    }
    const last = sc.bands.rects.find((b) => b.color === LEVEL_COLOR[1.618])!;
    expect(last.y).toBeCloseTo(g.y(100), 9);
    expect(last.y + last.h).toBeCloseTo(g.bottom, 9);
  });

  it('starts an off-screen A\'s leg at the first drawn bar, letters only B, and starts the bands there', () => {
    const cs = candles(140, { 10: { low: 100 }, 70: { high: 110 } });
    const s = setup({ aTime: t(10), bTime: t(70) });
    const sc = scene({ candles: cs, setup: s, maxBars: 90 });
    const drawn = visibleSlice(cs, s, 90);
    expect(sc.drawn).toEqual(drawn);
    const g = chartLayout(600, 300, scaleBounds(drawn, s), 90, 0);
    const leg = sc.leg!;
    expect(leg).toMatchObject({ from: { x: g.x(0), y: g.y(100) }, to: { x: g.x(20), y: g.y(110) }, color: PALETTE.legLine, width: 1.4, dash: [4, 6] });
    expect(leg.marks.map((m) => [m.label.text, m.label.x, m.label.y, m.dot.x, m.dot.y])).toEqual([
      ['B', g.x(20) - 3, g.y(110) - 6, g.x(20), g.y(110)],
    ]);
    expect(sc.bands.rects.length).toBeGreaterThan(0);
    for (const b of sc.bands.rects) expect([b.x, b.x + b.w]).toEqual([g.x(0), g.axisX]);
  });

  it('letters A under and B over on a BUY, the other way on a SELL', () => {
    for (const side of ['BUY', 'SELL'] as const) {
      const cs = candles(40, side === 'BUY' ? { 5: { low: 100 }, 20: { high: 110 } } : { 5: { high: 110 }, 20: { low: 100 } });
      const s = setup({ side, ...(side === 'SELL' ? { entry: 104.8, sl: 106, tp1: 102.14, tp2: 93.82 } : {}) });
      const sc = scene({ candles: cs, setup: s });
      const g = chartLayout(600, 300, scaleBounds(cs, s), 40, sc.layout.right);
      const [ya, yb] = side === 'BUY' ? [g.y(100), g.y(110)] : [g.y(110), g.y(100)];
      const [a, b] = sc.leg!.marks;
      expect(a!.label).toMatchObject({ text: 'A', x: g.x(5) - 3, y: side === 'BUY' ? ya + 13 : ya - 6, font: '600 10px system-ui, sans-serif' });
      expect(b!.label).toMatchObject({ text: 'B', x: g.x(20) - 3, y: side === 'BUY' ? yb - 6 : yb + 13 });
      expect(sc.leg!.marks.map((m) => m.dot)).toEqual([
        { x: g.x(5), y: ya, r: 2.6, color: PALETTE.text }, { x: g.x(20), y: yb, r: 2.6, color: PALETTE.text },
      ]);
    }
  });

  it('without a leg start: all newest bars, bands from the plot\'s left edge, no leg', () => {
    const sc = scene({ candles: candles(140), setup: setup() });
    expect(sc.drawn).toHaveLength(90);
    expect(sc.leg).toBeNull();
    expect(sc.bands.rects.length).toBeGreaterThan(0);
    for (const b of sc.bands.rects) expect(b.x).toBe(8);
  });
});

describe('breakout form', () => {
  it('draws the two range edges, one grey band from the first bar at the range low, no leg, ring or suffixes', () => {
    const cs = candles(30, { 12: { low: 100 }, 20: { high: 110 } });
    const s = setup({ strategy: 'breakout', entry: 110.5, sl: 106, tp1: 120.5, tp2: 130.5, barTime: t(29) });
    const sc = scene({ candles: cs, setup: s }, 800);
    const g = chartLayout(800, 300, scaleBounds(cs, s), 30, 0);
    expect(sc.levels.map((l) => [l.label.text, l.label.y])).toEqual(expect.arrayContaining([
      [`range top ${fmtPrice(110)}`, expect.closeTo(g.y(110) + 3, 9)],
      [`range low ${fmtPrice(100)}`, expect.closeTo(g.y(100) + 3, 9)],
    ]));
    expect(sc.levels).toHaveLength(2);
    expect(labels(sc).some((c) => /%/.test(c.text))).toBe(false);
    expect(sc.bands.rects).toHaveLength(1);
    expect(sc.bands.rects[0]).toMatchObject({ color: '#787b86', x: g.x(12) });
    expect(sc.leg).toBeNull();
    expect(sc.ring).toBeNull();
    expect(label(sc, 'SL ')!.text).toBe(`SL ${fmtPrice(106)}`);
  });
});

describe('bars, last price, title and times', () => {
  it('lays the title and times label out, outside text verbatim; no times label when it is empty', () => {
    const title = '<img src=x onerror=alert(1)> BTC 1h';
    const sc = scene({ setup: setup(), title, timesLabel: '2026-01-05 00:00 → 2026-01-06 15:00 UTC' }, 600, 300);
    expect(sc.background).toEqual({ x: 0, y: 0, w: 600, h: 300, color: PALETTE.bg });
    expect(sc.title).toEqual({ text: title, x: 8, y: 14, color: PALETTE.text, font: '600 11px system-ui, sans-serif' });
    expect(sc.times).toMatchObject({ text: '2026-01-05 00:00 → 2026-01-06 15:00 UTC', x: 8, y: 294, color: PALETTE.dim });
    expect(scene({ setup: setup(), timesLabel: '' }).times).toBeNull();
  });

  it.each([['huge', 1e20], ['tiny', 1e-14]])('writes every price of a %s market as a number', (_, k) => {
    const scaled = candles(40).map((c) => ({ ...c, open: c.open * k, high: c.high * k, low: c.low * k, close: c.close * k }));
    const s = setup({ legLow: 100 * k, legHigh: 110 * k, entry: 105.2 * k, sl: 104 * k, tp1: 107.86 * k, tp2: 116.18 * k });
    const texts = labels(scene({ candles: scaled, setup: s })).map((l) => l.text);
    expect(texts.some((t) => t.startsWith('ENTRY '))).toBe(true);
    expect(texts.filter((t) => /undefined|NaN/.test(t))).toEqual([]);
    expect(texts.filter((t) => /\d\.\d{3}e[+-]\d+/.test(t)).length).toBeGreaterThan(5);
  });

  it('groups rising and falling bars by colour, bodies 0.62 of a slot and at least 1 px high', () => {
    const cs = candles(40, { 39: { open: 105, close: 105 } });
    const sc = scene({ candles: cs, setup: setup() });
    const g = chartLayout(600, 300, scaleBounds(cs, setup()), 40, sc.layout.right);
    const [up, down] = sc.bars.map((b) => ({ color: b.color, bodies: chunks(b.bodies, 4), wicks: chunks(b.wicks, 3) }));
    expect([up!.color, down!.color]).toEqual([PALETTE.green, PALETTE.red]);
    const falling = cs.filter((c) => c.close < c.open).length;
    expect(down!.bodies).toHaveLength(falling);
    expect(up!.bodies).toHaveLength(40 - falling);
    expect(down!.wicks).toHaveLength(falling);
    for (const [, , w] of [...up!.bodies, ...down!.bodies]) expect(w).toBeCloseTo(0.62 * g.slot, 9);
    const doji = up!.bodies.find(([x, , w]) => Math.abs(x! + w! / 2 - g.x(39)) < 1e-9)!;
    expect(doji[3]).toBe(1);
    const wick = up!.wicks.find(([x]) => Math.abs(x! - g.x(39)) < 1e-9)!;
    expect(wick.slice(1)).toEqual([expect.closeTo(g.y(cs[39]!.high), 9), expect.closeTo(g.y(cs[39]!.low), 9)]);
    // A falling bar's body runs from its open down to its close.
    const k = cs.findIndex((c) => c.close < c.open);
    const body = down!.bodies.find(([x, , w]) => Math.abs(x! + w! / 2 - g.x(k)) < 1e-9)!;
    expect([body[1], body[3]]).toEqual([expect.closeTo(g.y(cs[k]!.open), 9), expect.closeTo(g.y(cs[k]!.close) - g.y(cs[k]!.open), 9)]);
  });

  it('tags the last close on the axis in the last bar\'s colour, and not when it lies off the plot', () => {
    const cs = candles(40, { 39: { open: 106, close: 104.5, high: 106.5, low: 104 } });
    const sc = scene({ candles: cs, setup: setup() });
    const tag = sc.lastPrice!;
    // the 50% label beside the tag has widened the right margin
    expect(sc.layout.right).toBeGreaterThan(74);
    const g = chartLayout(600, 300, scaleBounds(cs, setup()), 40, sc.layout.right);
    const y = g.y(104.5);
    expect(tag.label).toEqual({ text: fmtPrice(104.5), x: g.axisX + 5, y: y + 3, color: PALETTE.bg, font: '600 9px system-ui, sans-serif' });
    expect(tag.box).toEqual({ x: g.axisX + 1, y: y - 6, w: fmtPrice(104.5).length * 4.5 + 8, h: 12, color: PALETTE.red });
    expect(tag.line).toEqual({ x0: 8, x1: g.axisX, y, color: PALETTE.red, width: 1, dash: [2, 3], alpha: 0.55 });
    expect(scene({ candles: candles(40, { 39: { close: Number.NaN } }), setup: setup() }).lastPrice).toBeNull();
  });

  it.each<[string, number, number, number, number]>([
    // what the close sits at, the close, width, height, labels it would cover
    ['on the 61.8% level, wide', 106.18, 800, 600, 1],
    // a ladder this dense puts three labels within the tag's reach
    ['on the 50% level, card size', 105, 420, 190, 3],
    ['between the 50% and 61.8% levels, small', 105.6, 362, 160, 2],
    ['2 px under the 38.2% level', 103.75, 600, 300, 1],
    ['on the 23.6% level, share card box', 102.36, 1136, 420, 1],
  ])('writes a level label the price tag would cover beside the tag: close %s', (_what, close, w, h, n) => {
    const cs = candles(40, { 39: { open: close + 0.3, close, high: close + 0.5, low: close - 0.5 } });
    const sc = scene({ candles: cs, setup: setup() }, w, h);
    const tag = sc.lastPrice!.box;
    // a label's digits span 7 px over its baseline to 1 under; its width is the recording measure
    const box = (l: { text: string; x: number; y: number; font: string }) =>
      ({ x0: l.x, x1: l.x + measure(l.text, l.font), y0: l.y - 7, y1: l.y + 1 });
    const meets = (a: ReturnType<typeof box>, b: { x: number; y: number; w: number; h: number }) =>
      a.x0 < b.x + b.w && b.x < a.x1 && a.y0 < b.y + b.h && b.y < a.y1;
    expect(sc.levels.filter((l) => meets(box(l.label), tag)).map((l) => l.label.text)).toEqual([]);
    const beside = sc.levels.filter((l) => l.label.x !== sc.layout.axisX + 5);
    expect(beside).toHaveLength(n);
    for (const l of sc.levels) expect(l.label.y).toBeCloseTo(l.line.y + 3, 9);
    for (const l of beside) {
      expect(l.label.x).toBe(tag.x + tag.w + 4);
      // inside the picture
      expect(l.label.x + measure(l.label.text, l.label.font)).toBeLessThanOrEqual(w);
    }
    // no tick label hides under the tag either
    for (const t of sc.ticks) expect(meets(box(t.label), tag)).toBe(false);
  });

  it('leaves level labels and the margin alone when the close is clear of them', () => {
    const cs = candles(40, { 39: { open: 104.6, close: 104.4, high: 104.8, low: 104.2 } });
    const sc = scene({ candles: cs, setup: setup() }, 800, 600);
    for (const l of sc.levels) expect(l.label).toMatchObject({ x: sc.layout.axisX + 5, y: l.line.y + 3 });
    expect(sc.layout.right).toBe(chartLayout(800, 600, scaleBounds(cs, setup()), 40, 0).right);
  });

  it('widens the right margin to the widest right-hand label, each measured in its own font', () => {
    const seen: Array<[string, string]> = [];
    const wide: Measure = (text, font) => {
      seen.push([text, font]);
      return text === fmtPrice(108.9) && font.startsWith('600 9px') ? 200 : measure(text, font);
    };
    // a close clear of every level
    const cs = candles(40, { 39: { open: 108.5, close: 108.9, high: 109, low: 108.3 } });
    const sc = chartScene(600, 300, { candles: cs, setup: setup(), title: 'T' }, wide);
    expect(sc.layout.right).toBe(200 + 9 + 3);
    expect(sc.lastPrice!.box.w).toBe(208);
    const fonts = new Map(seen.map(([t, f]) => [t, f]));
    expect(fonts.get(sc.levels[0]!.label.text)).toBe('9px system-ui, sans-serif');
    expect(fonts.get(sc.plan[0]!.label.text)).toBe('10px system-ui, sans-serif');
  });
});

describe('painting', () => {
  const input = (over: Partial<ChartInput> = {}): ChartInput => ({
    candles: candles(40, { 5: { low: 100 }, 20: { high: 110 } }), setup: setup({ trigger: 105.2, barTime: t(39) }), title: 'T',
    timesLabel: 'times', ...over,
  });

  it('paints the scene it works out with the context\'s own measure, background first', () => {
    const rc = new RecordingContext();
    drawChart(rc.asContext(), 600, 300, input());
    const sc = chartScene(600, 300, input(), (text, font) => {
      const probe = new RecordingContext();
      probe.font = font;
      return probe.measureText(text).width;
    });
    expect(rc.calls.find((c) => c.op === 'fillRect')).toMatchObject({ args: [0, 0, 600, 300], fill: PALETTE.bg, alpha: 1 });
    // Each label where the scene puts it, in its font and colour.
    expect(rc.texts().map((c) => ({ text: c.text, x: c.args[0], y: c.args[1], color: c.fill, font: c.font, align: c.align })))
      .toEqual(labels(sc).map((l) => ({ ...l, align: 'left' })));
    const bands = rc.calls.filter((c) => c.op === 'fillRect' && c.alpha === 0.09);
    expect(bands.map((c) => [...c.args, c.fill])).toEqual(sc.bands.rects.map((r) => [r.x, r.y, r.w, r.h, r.color]));
    const ring = rc.calls.find((c) => c.op === 'stroke:ellipse')!;
    expect(ring).toMatchObject({ stroke: PALETTE.signal, lineWidth: 1.8, dash: [] });
    expect(ring.args.slice(0, 4)).toEqual([sc.ring!.x, sc.ring!.y, sc.ring!.rx, sc.ring!.ry]);
    const box = sc.plan[1]!.box;
    expect(rc.calls.find((c) => c.op === 'strokeRect' && c.stroke === box.stroke)).toMatchObject({
      args: [box.x, box.y, box.w, box.h], lineWidth: 0.8, dash: [],
    });
    const lastLine = rc.hlines().find((l) => l.c.alpha === 0.55)!;
    expect(lastLine).toMatchObject({ x0: 8, y: sc.lastPrice!.line.y, c: { dash: [2, 3], stroke: sc.lastPrice!.line.color } });
  });

  it('strokes every line in its colour, width and dash, plan lines before any plan box', () => {
    const rc = new RecordingContext();
    drawChart(rc.asContext(), 600, 300, input());
    const sc = chartScene(600, 300, input(), measure);
    const stroked = rc.hlines().map((l) => [l.x0, l.x1, l.y, l.c.stroke, l.c.lineWidth, l.c.dash]);
    const want = [...sc.levels, ...sc.ticks, ...sc.plan].map(({ line: l }) => [l.x0, l.x1, l.y, l.color, l.width, l.dash]);
    const tag = sc.lastPrice!.line;
    expect(stroked).toEqual([...want, [tag.x0, tag.x1, tag.y, tag.color, tag.width, tag.dash]]);
    const lastPlanLine = rc.calls.findIndex((c) => c.op === 'stroke:moveTo' && c.lineWidth === 1.2 && c.stroke === PALETTE.green && c.dash[0] === 2);
    const firstBox = rc.calls.findIndex((c) => c.op === 'strokeRect');
    expect(lastPlanLine).toBeGreaterThan(0);
    expect(firstBox).toBeGreaterThan(lastPlanLine);
    const leg = rc.calls.filter((c) => c.op.startsWith('stroke:') && c.stroke === PALETTE.legLine);
    expect(leg.map((c) => [c.op, ...c.args])).toEqual([
      ['stroke:moveTo', sc.leg!.from.x, sc.leg!.from.y], ['stroke:lineTo', sc.leg!.to.x, sc.leg!.to.y],
    ]);
  });

  it('paints bars of one colour together and sets a style only when it changes', () => {
    class Counting extends RecordingContext {
      sets = { fill: 0, stroke: 0, repeated: 0 };
      override get fillStyle() { return super.fillStyle; }
      override set fillStyle(v: string) {
        if (v === super.fillStyle) this.sets.repeated++;
        this.sets.fill++;
        super.fillStyle = v;
      }
      override get strokeStyle() { return super.strokeStyle; }
      override set strokeStyle(v: string) {
        if (v === super.strokeStyle) this.sets.repeated++;
        this.sets.stroke++;
        super.strokeStyle = v;
      }
    }
    const rc = new Counting();
    drawChart(rc.asContext(), 600, 300, input({ candles: candles(140), maxBars: 140 }));
    expect(rc.sets.repeated).toBe(0);
    // One stroke colour a run of ticks, not one a tick; 140 bars in two colours.
    expect(rc.sets.stroke).toBeLessThan(30);
    const bodies = rc.calls.filter((c) => c.op === 'fill:rect');
    expect(bodies).toHaveLength(140);
    const runs = bodies.filter((c, i) => i === 0 || c.fill !== bodies[i - 1]!.fill);
    expect(runs.map((c) => c.fill)).toEqual([PALETTE.green, PALETTE.red]);
    const sc = chartScene(600, 300, input({ candles: candles(140), maxBars: 140 }), measure);
    expect(bodies.map((c) => c.args)).toEqual(sc.bars.flatMap((b) => chunks(b.bodies, 4)));
    const wicks = rc.calls.filter((c) => (c.op === 'stroke:moveTo' || c.op === 'stroke:lineTo') && c.lineWidth === 1 &&
      (c.stroke === PALETTE.green || c.stroke === PALETTE.red) && c.dash.length === 0);
    expect(wicks.map((c) => c.args)).toEqual(sc.bars.flatMap((b) => chunks(b.wicks, 3).flatMap(([x, top, bottom]) => [[x, top], [x, bottom]])));
  });

  it('leaves the context as it found it', () => {
    const rc = new RecordingContext();
    rc.fillStyle = '#123456';
    rc.font = '13px serif';
    drawChart(rc.asContext(), 600, 300, input());
    expect(rc.fillStyle).toBe('#123456');
    expect(rc.font).toBe('13px serif');
    expect(rc.calls.filter((c) => c.op === 'save')).toHaveLength(rc.calls.filter((c) => c.op === 'restore').length);
  });
});
