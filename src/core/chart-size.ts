// How big a chart is drawn and at what pixel ratio, for every caller: the ratio, a box's padding
// and a canvas's border are read here and nowhere else, so the drawing code works in CSS pixels.
import { drawChart, type ChartInput } from './chart';

export interface Size {
  w: number;
  h: number;
}

const finite = (x: unknown): x is number => typeof x === 'number' && Number.isFinite(x);
const px = (v: string): number => parseFloat(v) || 0;

/** min(2, devicePixelRatio), 1 when the page reports none. */
export function chartDpr(ratio: number | undefined = globalThis.devicePixelRatio): number {
  return finite(ratio) && ratio > 0 ? Math.min(2, ratio) : 1;
}

/**
 * The width and height inside an element's border and padding, in CSS pixels, floored so that a
 * canvas of that size fits without being squeezed by the style rules.
 */
export function contentBox(elem: Element): Size {
  const r = elem.getBoundingClientRect();
  const cs = getComputedStyle(elem);
  const width = r.width - px(cs.borderLeftWidth) - px(cs.borderRightWidth) - px(cs.paddingLeft) - px(cs.paddingRight);
  const height = r.height - px(cs.borderTopWidth) - px(cs.borderBottomWidth) - px(cs.paddingTop) - px(cs.paddingBottom);
  return { w: Math.max(0, Math.floor(width)), h: Math.max(0, Math.floor(height)) };
}

/**
 * The drawing size of a canvas that fills `room` (CSS pixels) with its own border outside the
 * drawing, so that the bitmap is shown at exactly its drawn size; never under `floor`.
 */
export function drawingSize(canvas: Element | null, room: Size, floor: Size = { w: 0, h: 0 }): Size {
  const cs = canvas ? getComputedStyle(canvas) : null;
  const bx = cs ? px(cs.borderLeftWidth) + px(cs.borderRightWidth) : 0;
  const by = cs ? px(cs.borderTopWidth) + px(cs.borderBottomWidth) : 0;
  return { w: Math.max(floor.w, room.w - bx), h: Math.max(floor.h, room.h - by) };
}

/**
 * Lays `canvas` out at a display size of css with its border outside, whatever its backing store
 * holds: a chart not drawn yet takes the room its drawing will have.
 */
export function placeCanvas(canvas: HTMLCanvasElement, cssW: number, cssH: number): void {
  canvas.style.boxSizing = 'content-box';
  canvas.style.width = `${cssW}px`;
  canvas.style.height = `${cssH}px`;
}

/**
 * Gives `canvas` a backing store of round(css × dpr) and a display size of css with its border
 * outside, and returns its context scaled so that one unit is one CSS pixel; null when the canvas
 * gives no 2D context.
 */
export function sizeCanvas(
  canvas: HTMLCanvasElement, cssW: number, cssH: number, dpr: number = chartDpr(),
): CanvasRenderingContext2D | null {
  canvas.width = Math.round(cssW * dpr);
  canvas.height = Math.round(cssH * dpr);
  placeCanvas(canvas, cssW, cssH);
  const ctx = canvas.getContext('2d');
  if (!ctx) return null;
  ctx.setTransform(dpr, 0, 0, dpr, 0, 0);
  return ctx;
}

/**
 * Draws a chart into a box of a larger picture, at that picture's own scale: the origin moved to
 * the box's corner and the drawing clipped to the box.
 */
export function drawChartInBox(
  ctx: CanvasRenderingContext2D, box: { x: number; y: number; w: number; h: number }, input: ChartInput,
): void {
  ctx.save();
  ctx.beginPath();
  ctx.rect(box.x, box.y, box.w, box.h);
  ctx.clip();
  ctx.translate(box.x, box.y);
  drawChart(ctx, box.w, box.h, input);
  ctx.restore();
}
