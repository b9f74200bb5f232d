// Draws one setup over its candles on a 2D context in CSS pixels. The geometry (which bars, the
// price range, the ticks, price→y and bar→x, every label's box) makes a scene of ready positions
// apart from the painting, so it can be checked without a canvas; the painters only paint it.
import {
  paintScene, Pen, type BarGroup, type ChartScene, type FilledRect, type LabelledLine, type Leg, type LegMark, type PlanLabel,
  type Point, type PriceTag, type Ring,
} from './chart-paint';
import { fmtPrice, precisionOf } from './format';
import { LEVEL_COLOR, PALETTE, REWARD_FILL, RISK_FILL } from './palette';
import { TRIGGERED_PREFIX } from './records';
import type { Candle, Setup } from '../engine/types';

/** The setup fields the chart reads; a `LiveSetup` has them all. */
export type ChartSetup = Pick<Setup, 'strategy' | 'side' | 'legLow' | 'legHigh' | 'entry' | 'sl' | 'tp1' | 'tp2'> &
  Partial<Pick<Setup, 'aTime' | 'bTime' | 'barTime' | 'trigger' | 'confirm'>> & { outcomeTag?: string };

export interface ChartInput {
  candles: Candle[];
  setup: ChartSetup;
  maxBars?: number;
  title: string;
  timesLabel?: string;
}

export const FIB_RATIOS: readonly number[] = [0, 0.236, 0.382, 0.5, 0.618, 0.786, 1, 1.618];
const RANGE_RATIOS: readonly number[] = [0, 1];
const SOLID: readonly number[] = [];

const FONT = 'system-ui, sans-serif';
const F_SMALL = `9px ${FONT}`;
const F_LETTER = `600 10px ${FONT}`;
const F_PLAN = `10px ${FONT}`;
const F_TAG = `600 9px ${FONT}`;
const F_TITLE = `600 11px ${FONT}`;

export const MARGIN_LEFT = 8;
export const MARGIN_TOP = 22;
export const MARGIN_BOTTOM = 18;
/** Narrowest chart whose plan labels carry their explanations. */
export const WIDE_AT = 430;
const MIN_BARS = 30;
const LEAD_BARS = 6;
// A span with a handful of nice steps never needs more; the cap only guards the loop.
const MAX_TICKS = 64;

const finite = (x: unknown): x is number => typeof x === 'number' && Number.isFinite(x);

/** Rebuilt from a ledger row: its entry has long since triggered. */
export function isReopened(s: { outcomeTag?: unknown }): boolean {
  return typeof s.outcomeTag === 'string';
}

/** The entry still waits for a bar to trade through its trigger. */
export function isArmed(s: ChartSetup): boolean {
  return finite(s.trigger) && s.trigger === s.entry &&
    !(typeof s.confirm === 'string' && s.confirm.startsWith(TRIGGERED_PREFIX)) && !isReopened(s);
}

/**
 * Price of ladder ratio f: 0 at the leg's start, 1 at its end. A pinned swing is read from its high
 * on both sides, as the level watch measures it. The two ends are the exact leg prices.
 */
export function ratioPrice(s: ChartSetup, f: number): number {
  const fromHigh = s.strategy === 'level' || s.side === 'SELL';
  const [start, end] = fromHigh ? [s.legHigh, s.legLow] : [s.legLow, s.legHigh];
  if (f === 0) return start;
  if (f === 1) return end;
  return fromHigh ? s.legHigh - f * (s.legHigh - s.legLow) : s.legLow + f * (s.legHigh - s.legLow);
}

function legEps(s: ChartSetup): number {
  return (s.legHigh - s.legLow) * 1e-6 + 1e-9;
}

const near = (a: number, b: number, eps: number) => Math.abs(a - b) <= eps;

/** Index of the first bar drawn. */
export function sliceStart(candles: readonly Candle[], setup: ChartSetup, maxBars = 90): number {
  const count = candles.length;
  if (count <= MIN_BARS) return 0;
  const most = Math.max(1, Math.floor(finite(maxBars) ? maxBars : 90));
  let L = -1;
  if (finite(setup.aTime)) L = candles.findIndex((c) => c.time === setup.aTime);
  if (L < 0) {
    const eps = legEps(setup);
    L = candles.findIndex((c) => near(c.high, setup.legHigh, eps) || near(c.low, setup.legLow, eps));
  }
  const start = L >= 0 ? Math.max(0, Math.min(L - LEAD_BARS, count - MIN_BARS)) : Math.max(0, count - most);
  return Math.max(start, count - most);
}

export function visibleSlice(candles: Candle[], setup: ChartSetup, maxBars = 90): Candle[] {
  return candles.slice(sliceStart(candles, setup, maxBars));
}

export interface Bounds {
  min: number;
  max: number;
}

export function scaleBounds(candles: readonly Candle[], setup: ChartSetup): Bounds {
  let lo = Infinity;
  let hi = -Infinity;
  const take = (p: unknown) => {
    if (!finite(p)) return;
    if (p < lo) lo = p;
    if (p > hi) hi = p;
  };
  for (const c of candles) {
    take(c.low);
    take(c.high);
  }
  for (const p of [setup.legLow, setup.legHigh, setup.entry, setup.sl, setup.tp1, setup.tp2]) take(p);
  if (lo > hi) return { min: 0, max: 1 };
  const span = hi - lo;
  // A fixed 1e-9 vanishes beside prices in the millions (lo + 1e-9 === lo), leaving a zero span.
  const pad = span > 0 ? span * 0.05 : Math.max(1e-9, Math.max(Math.abs(lo), Math.abs(hi)) * 1e-9);
  return { min: lo - pad, max: hi + pad };
}

export function niceStep(span: number, target: number): number {
  if (!(span > 0) || !Number.isFinite(span)) return 1;
  const rough = span / Math.max(1, target);
  const mag = 10 ** Math.floor(Math.log10(rough));
  const norm = rough / mag;
  for (const m of [1, 2, 2.5, 5]) if (norm <= m) return m * mag;
  return 10 * mag;
}

/** Tick prices from the first multiple of `step` at or above `min`, not above `max`. */
export function priceTicks(min: number, max: number, step: number): number[] {
  const out: number[] = [];
  if (!(step > 0) || !(max >= min)) return out;
  const first = Math.ceil(min / step) * step;
  for (let k = 0; k < MAX_TICKS; k++) {
    const v = first + k * step;
    if (v > max) break;
    out.push(v);
  }
  return out;
}

/** A tick too near the plot's edges or a level line's label would crowd it. */
export function keepTick(y: number, g: Pick<Layout, 'top' | 'bottom'>, reserved: readonly number[]): boolean {
  if (y < g.top + 5 || y > g.bottom - 3) return false;
  return !reserved.some((r) => Math.abs(r - y) < 11);
}

export interface Layout {
  w: number;
  h: number;
  right: number;
  plotW: number;
  plotH: number;
  axisX: number;
  top: number;
  bottom: number;
  slot: number;
  bodyW: number;
  y(p: number): number;
  x(i: number): number;
}

/**
 * `labelW` is the room the widest right-hand label needs: the margin grows to hold it (up to 40 % of
 * the width), so a price in the hundred thousands is not cut off on a narrow card.
 */
export function chartLayout(w: number, h: number, b: Bounds, n: number, labelW = 0): Layout {
  const right = Math.max(74, Math.min(110, 0.14 * w), Math.min(labelW, 0.4 * w));
  const plotW = w - MARGIN_LEFT - right;
  const plotH = h - MARGIN_TOP - MARGIN_BOTTOM;
  const slot = n > 0 ? plotW / n : plotW;
  const range = b.max - b.min;
  return {
    w, h, right, plotW, plotH,
    axisX: MARGIN_LEFT + plotW,
    top: MARGIN_TOP,
    bottom: MARGIN_TOP + plotH,
    slot,
    bodyW: Math.max(1, 0.62 * slot),
    y: (p) => MARGIN_TOP + (range > 0 ? ((b.max - p) / range) * plotH : plotH / 2),
    x: (i) => MARGIN_LEFT + (i + 0.5) * slot,
  };
}

export interface LegPoints {
  a: number | null;
  b: number | null;
  /** A lies before the drawn bars; the leg starts at the first one. */
  aOffscreen: boolean;
}

export function legPoints(bars: readonly Candle[], s: ChartSetup): LegPoints {
  let a: number | null = null;
  let b: number | null = null;
  let aOffscreen = false;
  if (finite(s.aTime) && finite(s.bTime)) {
    const ia = bars.findIndex((c) => c.time === s.aTime);
    const ib = bars.findIndex((c) => c.time === s.bTime);
    if (ia >= 0) a = ia;
    else if (bars.length > 0 && s.aTime < bars[0]!.time) {
      a = 0;
      aOffscreen = true;
    }
    if (ib >= 0) b = ib;
  }
  if (a === null || b === null) {
    a = null;
    b = null;
    aOffscreen = false;
    const eps = legEps(s);
    const buy = s.side === 'BUY';
    const ia = bars.findIndex((c) => (buy ? near(c.low, s.legLow, eps) : near(c.high, s.legHigh, eps)));
    if (ia >= 0) {
      a = ia;
      for (let i = ia + 1; i < bars.length; i++) {
        const c = bars[i]!;
        if (buy ? near(c.high, s.legHigh, eps) : near(c.low, s.legLow, eps)) {
          b = i;
          break;
        }
      }
    }
  }
  return { a, b, aOffscreen };
}

interface PlanLine {
  price: number;
  color: string;
  dash: readonly number[];
  label: string;
}

function planLines(s: ChartSetup, wide: boolean, d: number | undefined): PlanLine[] {
  const fib = s.strategy === 'fib';
  const armed = isArmed(s);
  const entry = armed ? `ENTRY stop ${fmtPrice(s.entry, d)}${wide ? ' — on break' : ''}` : `ENTRY ${fmtPrice(s.entry, d)}`;
  // The stop lies beyond the signal bar's extreme: below it on a BUY, above it on a SELL.
  const spike = s.side === 'SELL' ? ' · over the spike' : ' · under the spike';
  return [
    { price: s.entry, color: PALETTE.entry, dash: SOLID, label: entry },
    { price: s.sl, color: PALETTE.red, dash: [5, 3], label: `SL ${fmtPrice(s.sl, d)}${wide && fib ? spike : ''}` },
    { price: s.tp1, color: PALETTE.green, dash: [5, 3], label: `TP1 ${fmtPrice(s.tp1, d)}${wide && fib ? ' · next level' : ''}` },
    { price: s.tp2, color: PALETTE.green, dash: [2, 3], label: `TP2 ${fmtPrice(s.tp2, d)}${wide && fib ? ' · 1.618 ext' : ''}` },
  ];
}

const PLAN_BOX_H = 12;

/**
 * Tops of the plan-label boxes: each sits just above its line, and boxes that would overlap are
 * pushed apart (an entry and a stop a few pixels apart stay readable). Kept inside [top, bottom].
 */
export function planBoxTops(ys: readonly number[], top: number, bottom: number): number[] {
  const gap = PLAN_BOX_H + 1;
  const order = ys.map((y, i) => ({ y, i })).sort((a, b) => a.y - b.y);
  const tops: number[] = new Array(ys.length);
  let prev = -Infinity;
  for (const { y, i } of order) {
    const t = Math.max(y - 11, prev + gap);
    tops[i] = t;
    prev = t;
  }
  // Pushed past the bottom: move the stack back up from the last box.
  let limit = bottom - PLAN_BOX_H;
  for (let k = order.length - 1; k >= 0; k--) {
    const i = order[k]!.i;
    if (tops[i]! > limit) tops[i] = limit;
    limit = tops[i]! - gap;
  }
  // Never up into the title.
  for (const { i } of order) if (tops[i]! < top - 4) tops[i] = top - 4;
  return tops;
}

function levelStroke(f: number): { width: number; dash: readonly number[] } {
  if (f === 0.5) return { width: 1.4, dash: SOLID };
  if (f === 1.618) return { width: 1.2, dash: SOLID };
  return { width: 0.7, dash: [3, 3] };
}

function levelLabel(s: ChartSetup, f: number, p: number, d: number | undefined): string {
  if (s.strategy !== 'breakout') return `${(f * 100).toFixed(1)}%  ${fmtPrice(p, d)}`;
  return (f === (s.side === 'SELL' ? 0 : 1) ? 'range top ' : 'range low ') + fmtPrice(p, d);
}

/** Width of `text` in CSS pixels when set in `font`. */
export type Measure = (text: string, font: string) => number;

function barGroups(bars: readonly Candle[], g: Layout): BarGroup[] {
  const up: BarGroup = { color: PALETTE.green, wickWidth: 1, wicks: [], bodies: [] };
  const down: BarGroup = { color: PALETTE.red, wickWidth: 1, wicks: [], bodies: [] };
  for (let i = 0; i < bars.length; i++) {
    const c = bars[i]!;
    const group = c.close >= c.open ? up : down;
    const x = g.x(i);
    group.wicks.push(x, g.y(c.high), g.y(c.low));
    const yo = g.y(c.open);
    const yc = g.y(c.close);
    group.bodies.push(x - g.bodyW / 2, Math.min(yo, yc), g.bodyW, Math.max(1, Math.abs(yc - yo)));
  }
  return [up, down];
}

function legOf(s: ChartSetup, leg: LegPoints, g: Layout): Leg | null {
  if (s.strategy === 'breakout' || leg.a === null || leg.b === null) return null;
  const buy = s.side === 'BUY';
  const from = { x: g.x(leg.a), y: g.y(buy ? s.legLow : s.legHigh) };
  const to = { x: g.x(leg.b), y: g.y(buy ? s.legHigh : s.legLow) };
  const mark = (pt: Point, text: string, under: boolean): LegMark => ({
    dot: { x: pt.x, y: pt.y, r: 2.6, color: PALETTE.text },
    label: { text, x: pt.x - 3, y: under ? pt.y + 13 : pt.y - 6, color: PALETTE.text, font: F_LETTER },
  });
  const marks = leg.aOffscreen ? [] : [mark(from, 'A', buy)];
  marks.push(mark(to, 'B', !buy));
  return { from, to, color: PALETTE.legLine, width: 1.4, dash: [4, 6], marks };
}

function ringOf(s: ChartSetup, bars: readonly Candle[], g: Layout): Ring | null {
  if (!isArmed(s) || !finite(s.barTime)) return null;
  let i = bars.length - 1;
  while (i >= 0 && bars[i]!.time !== s.barTime) i--;
  if (i < 0) return null;
  const c = bars[i]!;
  const yh = g.y(c.high);
  const yl = g.y(c.low);
  return {
    x: g.x(i), y: (yh + yl) / 2, rx: Math.max(6, g.bodyW), ry: Math.abs(yl - yh) / 2 + 8,
    color: PALETTE.signal, width: 1.8, dash: SOLID,
  };
}

function planOf(s: ChartSetup, w: number, g: Layout, measure: Measure, d: number | undefined): PlanLabel[] {
  const plan = planLines(s, w >= WIDE_AT, d).filter((l) => finite(l.price));
  const ys = plan.map((l) => g.y(l.price));
  const tops = planBoxTops(ys, g.top, g.bottom);
  return plan.map((l, k) => {
    const top = tops[k]!;
    return {
      line: { x0: MARGIN_LEFT, x1: g.axisX, y: ys[k]!, color: l.color, width: 1.2, dash: l.dash },
      box: { x: 10, y: top, w: measure(l.label, F_PLAN) + 6, h: PLAN_BOX_H, fill: PALETTE.bg, stroke: l.color, width: 0.8 },
      label: { text: l.label, x: 13, y: top + 9, color: l.color, font: F_PLAN },
    };
  });
}

function lastPriceOf(last: Candle | undefined, text: string | null, g: Layout, measure: Measure): PriceTag | null {
  if (!last || text === null) return null;
  const y = g.y(last.close);
  if (!(y >= g.top && y <= g.bottom)) return null;
  const color = last.close >= last.open ? PALETTE.green : PALETTE.red;
  return {
    line: { x0: MARGIN_LEFT, x1: g.axisX, y, color, width: 1, dash: [2, 3], alpha: 0.55 },
    box: { x: g.axisX + 1, y: y - 6, w: measure(text, F_TAG) + 8, h: 12, color },
    label: { text, x: g.axisX + 5, y: y + 3, color: PALETTE.bg, font: F_TAG },
  };
}

interface Level {
  f: number;
  p: number;
  label: string;
}

/** A price and its label, written once: formatting is most of the scene's own work. */
interface Priced {
  p: number;
  text: string;
}

/** Room for the widest label right of the axis, so that a price in the hundred thousands fits. */
function rightLabelWidth(levels: readonly Level[], ticks: readonly Priced[], lastText: string | null, measure: Measure): number {
  let w = 0;
  for (const l of levels) w = Math.max(w, measure(l.label, F_SMALL) + 5);
  for (const t of ticks) w = Math.max(w, measure(t.text, F_SMALL) + 5);
  if (lastText !== null) w = Math.max(w, measure(lastText, F_TAG) + 9);
  return w + 3;
}

/** A band between each two neighbouring levels, cut to the plot, in the colour of the second. */
function bandsOf(levels: readonly Level[], startX: number, g: Layout): FilledRect[] {
  const bands: FilledRect[] = [];
  const bandW = g.axisX - startX;
  for (let i = 0; i + 1 < levels.length; i++) {
    const y1 = g.y(levels[i]!.p);
    const y2 = g.y(levels[i + 1]!.p);
    const top = Math.max(g.top, Math.min(y1, y2));
    const bot = Math.min(g.bottom, Math.max(y1, y2));
    if (!(bot > top) || bandW <= 0) continue;
    bands.push({ x: startX, y: top, w: bandW, h: bot - top, color: LEVEL_COLOR[levels[i + 1]!.f]! });
  }
  return bands;
}

function areasOf(s: ChartSetup, g: Layout): FilledRect[] {
  const areas: FilledRect[] = [];
  const area = (a: number, b: number, color: string) => {
    if (!finite(a) || !finite(b)) return;
    const ya = g.y(a);
    const yb = g.y(b);
    areas.push({ x: MARGIN_LEFT, y: Math.min(ya, yb), w: g.plotW, h: Math.abs(yb - ya), color });
  };
  area(s.entry, s.sl, RISK_FILL);
  area(s.entry, s.tp1, REWARD_FILL);
  return areas;
}

/** The level lines inside the plot, or at most a pixel beyond it. */
function levelLinesOf(levels: readonly Level[], startX: number, g: Layout): LabelledLine[] {
  const lines: LabelledLine[] = [];
  for (const { f, p, label } of levels) {
    const y = g.y(p);
    if (!(y >= g.top - 1 && y <= g.bottom + 1)) continue;
    const color = LEVEL_COLOR[f]!;
    lines.push({
      line: { x0: startX, x1: g.axisX, y, color, ...levelStroke(f) },
      label: { text: label, x: g.axisX + 5, y: y + 3, color, font: F_SMALL },
    });
  }
  return lines;
}

/**
 * Baselines closer than this put a 9 px level label (its digits 7 px over the baseline, 1 under)
 * under the last-price tag's 12 px box.
 */
export const TAG_REACH = 10;

/** The levels whose label the last-price tag at `tagY` would cover. */
export function levelsUnderTag(levelYs: readonly number[], tagY: number | null): boolean[] {
  return levelYs.map((y) => tagY !== null && Math.abs(y - tagY) < TAG_REACH);
}

function ticksOf(ticks: readonly Priced[], levelLines: readonly LabelledLine[], g: Layout,
  tagY: number | null): LabelledLine[] {
  // A tick under the price tag would be hidden by it.
  const reserved = levelLines.map((l) => l.line.y);
  if (tagY !== null) reserved.push(tagY);
  const lines: LabelledLine[] = [];
  for (const { p, text } of ticks) {
    const y = g.y(p);
    if (!keepTick(y, g, reserved)) continue;
    lines.push({
      line: { x0: g.axisX, x1: g.axisX + 3, y, color: PALETTE.card, width: 1, dash: SOLID },
      label: { text, x: g.axisX + 5, y: y + 3, color: PALETTE.dim, font: F_SMALL },
    });
  }
  return lines;
}

export interface Scene extends ChartScene {
  /** The bars drawn and the geometry they were placed by. */
  drawn: Candle[];
  layout: Layout;
}

/**
 * Where everything of the chart goes at w × h CSS pixels. Pure: text widths come from `measure`,
 * so the scene can be worked out without a canvas.
 */
export function chartScene(w: number, h: number, input: ChartInput, measure: Measure): Scene {
  const s = input.setup;
  const bars = visibleSlice(input.candles ?? [], s, input.maxBars ?? 90);
  const bounds = scaleBounds(bars, s);
  // The setup's one precision, shared by the axis and every label.
  const d = precisionOf(s);
  const ticks = priceTicks(bounds.min, bounds.max, niceStep(bounds.max - bounds.min, h > 300 ? 8 : 5))
    .map((p): Priced => ({ p, text: fmtPrice(p, d) }));
  const levels = (s.strategy === 'breakout' ? RANGE_RATIOS : FIB_RATIOS).map((f): Level => {
    const p = ratioPrice(s, f);
    return { f, p, label: levelLabel(s, f, p, d) };
  });
  const last = bars[bars.length - 1];
  const lastText = last && finite(last.close) ? fmtPrice(last.close, d) : null;
  let g = chartLayout(w, h, bounds, bars.length, rightLabelWidth(levels, ticks, lastText, measure));
  // Setups form at levels, so the close often sits on one: a label the price tag would cover is
  // written beside the tag instead, on its own line, with the right margin widened to hold both.
  const lastY = last && finite(last.close) ? g.y(last.close) : null;
  const tagW = lastText === null ? 0 : measure(lastText, F_TAG) + 8;
  const under = levelsUnderTag(levels.map((l) => g.y(l.p)), lastY !== null && lastY >= g.top && lastY <= g.bottom ? lastY : null);
  if (under.some(Boolean)) {
    const beside = Math.max(...levels.filter((_, k) => under[k]).map((l) => measure(l.label, F_SMALL)));
    g = chartLayout(w, h, bounds, bars.length,
      Math.max(rightLabelWidth(levels, ticks, lastText, measure), 1 + tagW + 4 + beside + 3));
  }
  const leg = legPoints(bars, s);
  // The ladder starts at A, or at the plot's left edge without one.
  const startX = leg.a !== null ? g.x(leg.a) : MARGIN_LEFT;
  const levelLines = levelLinesOf(levels, startX, g);
  // Measured in the order the right margin was, so a canvas's font changes least.
  const lastPrice = lastPriceOf(last, lastText, g, measure);
  if (lastPrice) {
    for (const l of levelLines) {
      if (Math.abs(l.line.y - lastPrice.line.y) < TAG_REACH) l.label = { ...l.label, x: lastPrice.box.x + lastPrice.box.w + 4 };
    }
  }
  return {
    drawn: bars,
    layout: g,
    background: { x: 0, y: 0, w, h, color: PALETTE.bg },
    bands: { alpha: 0.09, rects: bandsOf(levels, startX, g) },
    areas: areasOf(s, g),
    levels: levelLines,
    axis: { x: g.axisX, top: g.top, bottom: g.bottom, color: PALETTE.card, width: 1, dash: SOLID },
    ticks: ticksOf(ticks, levelLines, g, lastPrice ? lastPrice.line.y : null),
    bars: barGroups(bars, g),
    leg: legOf(s, leg, g),
    ring: ringOf(s, bars, g),
    plan: planOf(s, w, g, measure, d),
    lastPrice,
    title: { text: String(input.title ?? ''), x: MARGIN_LEFT, y: 14, color: PALETTE.text, font: F_TITLE },
    times: input.timesLabel ? { text: input.timesLabel, x: MARGIN_LEFT, y: h - 6, color: PALETTE.dim, font: F_SMALL } : null,
  };
}

export function drawChart(ctx: CanvasRenderingContext2D, w: number, h: number, input: ChartInput): void {
  ctx.save();
  const pen = new Pen(ctx);
  paintScene(pen, chartScene(w, h, input, pen.measure));
  ctx.restore();
}
