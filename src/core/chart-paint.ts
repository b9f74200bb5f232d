// Painters of a chart scene: each paints one kind of element at the positions it is given and
// decides nothing. Styles and text measuring go through one pen, which sets a style only when it
// changes.

export interface Point {
  x: number;
  y: number;
}

export interface Rect {
  x: number;
  y: number;
  w: number;
  h: number;
}

export interface FilledRect extends Rect {
  color: string;
}

/** Text at a left-aligned baseline position. */
export interface Label {
  text: string;
  x: number;
  y: number;
  color: string;
  font: string;
}

export interface Stroke {
  color: string;
  width: number;
  dash: readonly number[];
}

/** A horizontal line from x0 to x1. */
export interface HLine extends Stroke {
  x0: number;
  x1: number;
  y: number;
}

export interface LabelledLine {
  line: HLine;
  label: Label;
}

export interface Bands {
  alpha: number;
  rects: FilledRect[];
}

export interface Axis extends Stroke {
  x: number;
  top: number;
  bottom: number;
}

/**
 * The bars of one colour, flat for speed: `wicks` holds x, top and bottom of each wick (from high
 * to low) in turn, `bodies` x, y, width and height of each body (from open to close).
 */
export interface BarGroup {
  color: string;
  wickWidth: number;
  wicks: number[];
  bodies: number[];
}

export interface LegMark {
  dot: Point & { r: number; color: string };
  label: Label;
}

export interface Leg extends Stroke {
  from: Point;
  to: Point;
  marks: LegMark[];
}

export interface Ring extends Stroke, Point {
  rx: number;
  ry: number;
}

export interface PlanLabel extends LabelledLine {
  box: Rect & { fill: string; stroke: string; width: number };
}

export interface PriceTag {
  line: HLine & { alpha: number };
  box: FilledRect;
  label: Label;
}

/** Everything a chart shows, in paint order, in CSS pixels. */
export interface ChartScene {
  background: FilledRect;
  bands: Bands;
  areas: FilledRect[];
  levels: LabelledLine[];
  axis: Axis;
  ticks: LabelledLine[];
  bars: BarGroup[];
  leg: Leg | null;
  ring: Ring | null;
  plan: PlanLabel[];
  lastPrice: PriceTag | null;
  title: Label;
  times: Label | null;
}

function sameDash(a: readonly number[], b: readonly number[]): boolean {
  if (a === b) return true;
  if (a.length !== b.length) return false;
  for (let i = 0; i < a.length; i++) if (a[i] !== b[i]) return false;
  return true;
}

/** The context's styles as last set through it; the painters set none directly. */
export class Pen {
  private fillStyle: string | null = null;
  private strokeStyle: string | null = null;
  private lineWidth: number | null = null;
  private dash: readonly number[] = [];
  private alpha = 1;
  private font: string | null = null;

  constructor(readonly ctx: CanvasRenderingContext2D) {
    ctx.setLineDash([]);
    ctx.globalAlpha = 1;
    ctx.textAlign = 'left';
    ctx.textBaseline = 'alphabetic';
  }

  fill(color: string): void {
    if (color !== this.fillStyle) this.ctx.fillStyle = this.fillStyle = color;
  }

  stroke(s: Stroke): void {
    if (s.color !== this.strokeStyle) this.ctx.strokeStyle = this.strokeStyle = s.color;
    if (s.width !== this.lineWidth) this.ctx.lineWidth = this.lineWidth = s.width;
    if (!sameDash(s.dash, this.dash)) {
      this.ctx.setLineDash(s.dash as number[]);
      this.dash = s.dash;
    }
  }

  opacity(alpha: number): void {
    if (alpha !== this.alpha) this.ctx.globalAlpha = this.alpha = alpha;
  }

  /** Text widths for the scene, in the font the pen keeps. */
  readonly measure = (text: string, font: string): number => {
    if (font !== this.font) this.ctx.font = this.font = font;
    return this.ctx.measureText(text).width;
  };

  text(t: Label): void {
    if (t.font !== this.font) this.ctx.font = this.font = t.font;
    this.fill(t.color);
    this.ctx.fillText(t.text, t.x, t.y);
  }

  hline(l: HLine): void {
    this.stroke(l);
    const { ctx } = this;
    ctx.beginPath();
    ctx.moveTo(l.x0, l.y);
    ctx.lineTo(l.x1, l.y);
    ctx.stroke();
  }

  rect(r: FilledRect): void {
    this.fill(r.color);
    this.ctx.fillRect(r.x, r.y, r.w, r.h);
  }
}

const SOLID: readonly number[] = [];

export function paintBands(pen: Pen, b: Bands): void {
  if (b.rects.length === 0) return;
  pen.opacity(b.alpha);
  for (const r of b.rects) pen.rect(r);
  pen.opacity(1);
}

export function paintLabelledLines(pen: Pen, lines: readonly LabelledLine[]): void {
  for (const { line, label } of lines) {
    pen.hline(line);
    pen.text(label);
  }
}

export function paintAxis(pen: Pen, a: Axis): void {
  pen.stroke(a);
  const { ctx } = pen;
  ctx.beginPath();
  ctx.moveTo(a.x, a.top);
  ctx.lineTo(a.x, a.bottom);
  ctx.stroke();
}

/** One path of wicks and one of bodies per colour: 140 bars are four strokes and fills, not 280. */
export function paintBars(pen: Pen, groups: readonly BarGroup[]): void {
  const { ctx } = pen;
  for (const g of groups) {
    pen.stroke({ color: g.color, width: g.wickWidth, dash: SOLID });
    pen.fill(g.color);
    const { wicks: wk, bodies: bd } = g;
    ctx.beginPath();
    for (let i = 0; i < wk.length; i += 3) {
      ctx.moveTo(wk[i]!, wk[i + 1]!);
      ctx.lineTo(wk[i]!, wk[i + 2]!);
    }
    ctx.stroke();
    ctx.beginPath();
    for (let i = 0; i < bd.length; i += 4) ctx.rect(bd[i]!, bd[i + 1]!, bd[i + 2]!, bd[i + 3]!);
    ctx.fill();
  }
}

export function paintLeg(pen: Pen, leg: Leg): void {
  const { ctx } = pen;
  pen.stroke(leg);
  ctx.beginPath();
  ctx.moveTo(leg.from.x, leg.from.y);
  ctx.lineTo(leg.to.x, leg.to.y);
  ctx.stroke();
  for (const { dot, label } of leg.marks) {
    pen.fill(dot.color);
    ctx.beginPath();
    ctx.arc(dot.x, dot.y, dot.r, 0, Math.PI * 2);
    ctx.fill();
    pen.text(label);
  }
}

export function paintRing(pen: Pen, r: Ring): void {
  pen.stroke(r);
  const { ctx } = pen;
  ctx.beginPath();
  ctx.ellipse(r.x, r.y, r.rx, r.ry, 0, 0, Math.PI * 2);
  ctx.stroke();
}

/** Every line before any box, so that no line runs through another line's label. */
export function paintPlan(pen: Pen, plan: readonly PlanLabel[]): void {
  for (const { line } of plan) pen.hline(line);
  for (const { box, label } of plan) {
    pen.fill(box.fill);
    pen.ctx.fillRect(box.x, box.y, box.w, box.h);
    pen.stroke({ color: box.stroke, width: box.width, dash: SOLID });
    pen.ctx.strokeRect(box.x, box.y, box.w, box.h);
    pen.text(label);
  }
}

export function paintPriceTag(pen: Pen, tag: PriceTag): void {
  pen.opacity(tag.line.alpha);
  pen.hline(tag.line);
  pen.opacity(1);
  pen.rect(tag.box);
  pen.text(tag.label);
}

/** Paints the scene over what the context holds; the caller saves and restores the context's state. */
export function paintScene(pen: Pen, s: ChartScene): void {
  pen.rect(s.background);
  paintBands(pen, s.bands);
  for (const a of s.areas) pen.rect(a);
  paintLabelledLines(pen, s.levels);
  paintAxis(pen, s.axis);
  paintLabelledLines(pen, s.ticks);
  paintBars(pen, s.bars);
  if (s.leg) paintLeg(pen, s.leg);
  if (s.ring) paintRing(pen, s.ring);
  paintPlan(pen, s.plan);
  if (s.lastPrice) paintPriceTag(pen, s.lastPrice);
  pen.text(s.title);
  if (s.times) pen.text(s.times);
}
