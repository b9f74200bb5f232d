// Draws one setup over its candles on a 2D context in CSS pixels. The geometry (which bars, the
// price range, the ticks, price→y and bar→x) is computed apart from the painting, so it can be
// checked without a canvas; the painting reads nothing but its arguments.
import { fmtPrice } from './format';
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

export const LEVEL_COLOR: Readonly<Record<number, string>> = {
  0: '#787b86',
  0.236: '#f23645',
  0.382: '#ff9800',
  0.5: '#4caf50',
  0.618: '#009688',
  0.786: '#00bcd4',
  1: '#787b86',
  1.618: '#2962ff',
};

export const C = {
  bg: '#0d1117',
  grid: '#1c2129',
  text: '#8b949e',
  bright: '#e6edf3',
  up: '#2ea043',
  down: '#da3633',
  entry: '#e3b341',
  signal: '#c084fc',
  legLine: '#9598a1',
  riskFill: 'rgba(218, 54, 51, 0.10)',
  rewardFill: 'rgba(46, 160, 67, 0.08)',
} as const;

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
  dash: number[];
  label: string;
}

function planLines(s: ChartSetup, wide: boolean): PlanLine[] {
  const fib = s.strategy === 'fib';
  const armed = isArmed(s);
  const entry = armed ? `ENTRY stop ${fmtPrice(s.entry)}${wide ? ' — on break' : ''}` : `ENTRY ${fmtPrice(s.entry)}`;
  // The stop lies beyond the signal bar's extreme: below it on a BUY, above it on a SELL.
  const spike = s.side === 'SELL' ? ' · over the spike' : ' · under the spike';
  return [
    { price: s.entry, color: C.entry, dash: [], label: entry },
    { price: s.sl, color: C.down, dash: [5, 3], label: `SL ${fmtPrice(s.sl)}${wide && fib ? spike : ''}` },
    { price: s.tp1, color: C.up, dash: [5, 3], label: `TP1 ${fmtPrice(s.tp1)}${wide && fib ? ' · next level' : ''}` },
    { price: s.tp2, color: C.up, dash: [2, 3], label: `TP2 ${fmtPrice(s.tp2)}${wide && fib ? ' · 1.618 ext' : ''}` },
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

function levelStroke(f: number): { width: number; dash: number[] } {
  if (f === 0.5) return { width: 1.4, dash: [] };
  if (f === 1.618) return { width: 1.2, dash: [] };
  return { width: 0.7, dash: [3, 3] };
}

function hline(ctx: CanvasRenderingContext2D, x0: number, x1: number, y: number): void {
  ctx.beginPath();
  ctx.moveTo(x0, y);
  ctx.lineTo(x1, y);
  ctx.stroke();
}

function drawBars(ctx: CanvasRenderingContext2D, bars: readonly Candle[], g: Layout): void {
  // One path per colour: a chart of 140 bars is four strokes and fills, not 280.
  for (const rising of [true, false]) {
    const color = rising ? C.up : C.down;
    ctx.strokeStyle = color;
    ctx.fillStyle = color;
    ctx.lineWidth = 1;
    ctx.setLineDash([]);
    ctx.beginPath();
    for (let i = 0; i < bars.length; i++) {
      const c = bars[i]!;
      if ((c.close >= c.open) !== rising) continue;
      const x = g.x(i);
      ctx.moveTo(x, g.y(c.high));
      ctx.lineTo(x, g.y(c.low));
    }
    ctx.stroke();
    ctx.beginPath();
    for (let i = 0; i < bars.length; i++) {
      const c = bars[i]!;
      if ((c.close >= c.open) !== rising) continue;
      const yo = g.y(c.open);
      const yc = g.y(c.close);
      const top = Math.min(yo, yc);
      ctx.rect(g.x(i) - g.bodyW / 2, top, g.bodyW, Math.max(1, Math.abs(yc - yo)));
    }
    ctx.fill();
  }
}

function levelLabel(s: ChartSetup, f: number, p: number): string {
  if (s.strategy !== 'breakout') return `${(f * 100).toFixed(1)}%  ${fmtPrice(p)}`;
  return (f === (s.side === 'SELL' ? 0 : 1) ? 'range top ' : 'range low ') + fmtPrice(p);
}

export function drawChart(ctx: CanvasRenderingContext2D, w: number, h: number, input: ChartInput): void {
  const s = input.setup;
  const bars = visibleSlice(input.candles ?? [], s, input.maxBars ?? 90);
  const bounds = scaleBounds(bars, s);
  const breakout = s.strategy === 'breakout';
  const ratios = breakout ? RANGE_RATIOS : FIB_RATIOS;
  const step = niceStep(bounds.max - bounds.min, h > 300 ? 8 : 5);
  const ticks = priceTicks(bounds.min, bounds.max, step);
  const levels = ratios.map((f) => {
    const p = ratioPrice(s, f);
    return { f, p, label: levelLabel(s, f, p) };
  });
  const last = bars[bars.length - 1];

  ctx.save();
  ctx.font = F_SMALL;
  let labelW = 0;
  for (const t of [...levels.map((l) => l.label), ...ticks.map(fmtPrice)]) labelW = Math.max(labelW, ctx.measureText(t).width + 5);
  if (last && finite(last.close)) {
    ctx.font = F_TAG;
    labelW = Math.max(labelW, ctx.measureText(fmtPrice(last.close)).width + 9);
  }
  const g = chartLayout(w, h, bounds, bars.length, labelW + 3);
  const leg = legPoints(bars, s);
  const startX = leg.a !== null ? g.x(leg.a) : MARGIN_LEFT;

  ctx.setLineDash([]);
  ctx.globalAlpha = 1;
  ctx.textAlign = 'left';
  ctx.textBaseline = 'alphabetic';

  ctx.fillStyle = C.bg;
  ctx.fillRect(0, 0, w, h);

  const bandW = g.axisX - startX;
  ctx.globalAlpha = 0.09;
  for (let i = 0; i + 1 < ratios.length; i++) {
    const y1 = g.y(ratioPrice(s, ratios[i]!));
    const y2 = g.y(ratioPrice(s, ratios[i + 1]!));
    const top = Math.max(g.top, Math.min(y1, y2));
    const bot = Math.min(g.bottom, Math.max(y1, y2));
    if (!(bot > top) || bandW <= 0) continue;
    ctx.fillStyle = LEVEL_COLOR[ratios[i + 1]!]!;
    ctx.fillRect(startX, top, bandW, bot - top);
  }
  ctx.globalAlpha = 1;

  const area = (a: number, b: number, color: string) => {
    if (!finite(a) || !finite(b)) return;
    const ya = g.y(a);
    const yb = g.y(b);
    ctx.fillStyle = color;
    ctx.fillRect(MARGIN_LEFT, Math.min(ya, yb), g.plotW, Math.abs(yb - ya));
  };
  area(s.entry, s.sl, C.riskFill);
  area(s.entry, s.tp1, C.rewardFill);

  const reserved: number[] = [];
  ctx.font = F_SMALL;
  for (const { f, p, label } of levels) {
    const y = g.y(p);
    if (!(y >= g.top - 1 && y <= g.bottom + 1)) continue;
    const color = LEVEL_COLOR[f]!;
    const st = levelStroke(f);
    ctx.strokeStyle = color;
    ctx.lineWidth = st.width;
    ctx.setLineDash(st.dash);
    hline(ctx, startX, g.axisX, y);
    ctx.fillStyle = color;
    ctx.fillText(label, g.axisX + 5, y + 3);
    reserved.push(y);
  }
  ctx.setLineDash([]);

  ctx.strokeStyle = C.grid;
  ctx.lineWidth = 1;
  ctx.beginPath();
  ctx.moveTo(g.axisX, g.top);
  ctx.lineTo(g.axisX, g.bottom);
  ctx.stroke();

  ctx.fillStyle = C.text;
  for (const p of ticks) {
    const y = g.y(p);
    if (!keepTick(y, g, reserved)) continue;
    hline(ctx, g.axisX, g.axisX + 3, y);
    ctx.fillText(fmtPrice(p), g.axisX + 5, y + 3);
  }

  drawBars(ctx, bars, g);

  if (!breakout && leg.a !== null && leg.b !== null) {
    const buy = s.side === 'BUY';
    const pa = { x: g.x(leg.a), y: g.y(buy ? s.legLow : s.legHigh) };
    const pb = { x: g.x(leg.b), y: g.y(buy ? s.legHigh : s.legLow) };
    ctx.strokeStyle = C.legLine;
    ctx.lineWidth = 1.4;
    ctx.setLineDash([4, 6]);
    ctx.beginPath();
    ctx.moveTo(pa.x, pa.y);
    ctx.lineTo(pb.x, pb.y);
    ctx.stroke();
    ctx.setLineDash([]);
    ctx.fillStyle = C.bright;
    ctx.font = F_LETTER;
    const mark = (pt: { x: number; y: number }, letter: string, under: boolean) => {
      ctx.beginPath();
      ctx.arc(pt.x, pt.y, 2.6, 0, Math.PI * 2);
      ctx.fill();
      ctx.fillText(letter, pt.x - 3, under ? pt.y + 13 : pt.y - 6);
    };
    if (!leg.aOffscreen) mark(pa, 'A', buy);
    mark(pb, 'B', !buy);
  }

  if (isArmed(s) && finite(s.barTime)) {
    let i = bars.length - 1;
    while (i >= 0 && bars[i]!.time !== s.barTime) i--;
    if (i >= 0) {
      const c = bars[i]!;
      const yh = g.y(c.high);
      const yl = g.y(c.low);
      ctx.strokeStyle = C.signal;
      ctx.lineWidth = 1.8;
      ctx.beginPath();
      ctx.ellipse(g.x(i), (yh + yl) / 2, Math.max(6, g.bodyW), Math.abs(yl - yh) / 2 + 8, 0, 0, Math.PI * 2);
      ctx.stroke();
    }
  }

  ctx.font = F_PLAN;
  const plan = planLines(s, w >= WIDE_AT).filter((l) => finite(l.price));
  const tops = planBoxTops(plan.map((l) => g.y(l.price)), g.top, g.bottom);
  for (const line of plan) {
    const y = g.y(line.price);
    ctx.strokeStyle = line.color;
    ctx.lineWidth = 1.2;
    ctx.setLineDash(line.dash);
    hline(ctx, MARGIN_LEFT, g.axisX, y);
    ctx.setLineDash([]);
  }
  // Boxes after every line, so no line runs through another line's label.
  plan.forEach((line, k) => {
    const top = tops[k]!;
    const tw = ctx.measureText(line.label).width;
    ctx.fillStyle = C.bg;
    ctx.fillRect(10, top, tw + 6, PLAN_BOX_H);
    ctx.strokeStyle = line.color;
    ctx.lineWidth = 0.8;
    ctx.strokeRect(10, top, tw + 6, PLAN_BOX_H);
    ctx.fillStyle = line.color;
    ctx.fillText(line.label, 13, top + 9);
  });

  if (last && finite(last.close)) {
    const y = g.y(last.close);
    if (y >= g.top && y <= g.bottom) {
      const color = last.close >= last.open ? C.up : C.down;
      ctx.globalAlpha = 0.55;
      ctx.strokeStyle = color;
      ctx.lineWidth = 1;
      ctx.setLineDash([2, 3]);
      hline(ctx, MARGIN_LEFT, g.axisX, y);
      ctx.setLineDash([]);
      ctx.globalAlpha = 1;
      ctx.font = F_TAG;
      const text = fmtPrice(last.close);
      ctx.fillStyle = color;
      ctx.fillRect(g.axisX + 1, y - 6, ctx.measureText(text).width + 8, 12);
      ctx.fillStyle = C.bg;
      ctx.fillText(text, g.axisX + 5, y + 3);
    }
  }

  ctx.font = F_TITLE;
  ctx.fillStyle = C.bright;
  ctx.fillText(String(input.title ?? ''), MARGIN_LEFT, 14);

  if (input.timesLabel) {
    ctx.font = F_SMALL;
    ctx.fillStyle = C.text;
    ctx.fillText(input.timesLabel, MARGIN_LEFT, h - 6);
  }
  ctx.restore();
}

// Sizing for callers that draw on screen. The ratio is taken here and nowhere else; drawing code
// works in CSS pixels.

/** min(2, devicePixelRatio), 1 when the page reports none. */
export function chartDpr(ratio: number | undefined = globalThis.devicePixelRatio): number {
  return finite(ratio) && ratio > 0 ? Math.min(2, ratio) : 1;
}

/**
 * The width and height inside an element's border and padding, in CSS pixels, floored so that a
 * canvas of that size fits without being squeezed by the style rules.
 */
export function contentBox(elem: Element): { width: number; height: number } {
  const r = elem.getBoundingClientRect();
  const cs = getComputedStyle(elem);
  const px = (v: string) => parseFloat(v) || 0;
  const width = r.width - px(cs.borderLeftWidth) - px(cs.borderRightWidth) - px(cs.paddingLeft) - px(cs.paddingRight);
  const height = r.height - px(cs.borderTopWidth) - px(cs.borderBottomWidth) - px(cs.paddingTop) - px(cs.paddingBottom);
  return { width: Math.max(0, Math.floor(width)), height: Math.max(0, Math.floor(height)) };
}

/**
 * Gives `canvas` a backing store of round(css × dpr) and a display size of css, and returns its
 * context scaled so that one unit is one CSS pixel; null when the canvas gives no 2D context.
 */
export function sizeCanvas(
  canvas: HTMLCanvasElement, cssW: number, cssH: number, dpr: number = chartDpr(),
): CanvasRenderingContext2D | null {
  canvas.width = Math.round(cssW * dpr);
  canvas.height = Math.round(cssH * dpr);
  canvas.style.width = `${cssW}px`;
  canvas.style.height = `${cssH}px`;
  const ctx = canvas.getContext('2d');
  if (!ctx) return null;
  ctx.setTransform(dpr, 0, 0, dpr, 0, 0);
  return ctx;
}
