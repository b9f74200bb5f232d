// The share card, a branded picture of one setup for social networks, and the text posted with it.
import { SITE_DISPLAY, SITE_URL } from './branding';
import { isReopened } from './chart';
import { drawChartInBox } from './chart-size';
import { fmtDateTime, fmtPct, fmtPrice, precisionOf } from './format';
import {
  DEFAULT_DATE_FORMAT, DEFAULT_SHARE_LAYOUT, fmtRr, strategyWords, type LiveSetup, type ShareLayout,
} from './records';
import type { Candle } from '../engine/types';
import { PALETTE } from './palette';

export interface ShareOptions {
  layout?: ShareLayout | string;
  dateFormat?: string;
}

const FONT = 'system-ui, sans-serif';
const PAD = 32;
const BOX_H = 44;
const BOX_STEP = 52;
const DERIVS_MAX = 52;

export interface PlanRow {
  name: string;
  value: string;
  color: string;
}

/** The card's size for a layout; anything but "portrait" is landscape. */
export function cardSize(layout: string | undefined): { W: number; H: number } {
  return layout === 'portrait' ? { W: 1080, H: 1350 } : { W: 1200, H: 675 };
}

export function planRows(alert: LiveSetup): PlanRow[] {
  const breakout = alert.strategy === 'breakout';
  // A ledger row keeps no retracement depth, so a reopened setup has none to show.
  const depthKnown = Number.isFinite(alert.retracePct) && !isReopened(alert);
  const d = precisionOf(alert);
  return [
    { name: 'Entry', value: fmtPrice(alert.entry, d), color: PALETTE.gold },
    { name: 'Stop', value: fmtPrice(alert.sl, d), color: PALETTE.red },
    { name: 'Target 1', value: fmtPrice(alert.tp1, d), color: PALETTE.green },
    { name: 'Target 2', value: fmtPrice(alert.tp2, d), color: PALETTE.green },
    { name: 'R:R', value: fmtRr(alert.rr), color: PALETTE.text },
    breakout
      ? { name: 'Broke level', value: fmtPrice(alert.fib50, d), color: PALETTE.text }
      : { name: 'Retrace', value: depthKnown ? fmtPct(alert.retracePct) : '—', color: PALETTE.text },
  ];
}

/** "📊 " and the text, cut to 52 code units with an ellipsis; never splits a surrogate pair. */
export function derivsText(derivs: string): string {
  const line = `📊 ${derivs}`;
  if (line.length <= DERIVS_MAX) return line;
  let cut = DERIVS_MAX - 1;
  const code = line.charCodeAt(cut - 1);
  if (code >= 0xd800 && code <= 0xdbff) cut -= 1;
  return `${line.slice(0, cut)}…`;
}

function roundRect(ctx: CanvasRenderingContext2D, x: number, y: number, w: number, h: number, r: number): void {
  ctx.beginPath();
  ctx.moveTo(x + r, y);
  ctx.arcTo(x + w, y, x + w, y + h, r);
  ctx.arcTo(x + w, y + h, x, y + h, r);
  ctx.arcTo(x, y + h, x, y, r);
  ctx.arcTo(x, y, x + w, y, r);
  ctx.closePath();
}

function rule(ctx: CanvasRenderingContext2D, x0: number, x1: number, y: number): void {
  ctx.strokeStyle = PALETTE.border;
  ctx.lineWidth = 1;
  ctx.beginPath();
  ctx.moveTo(x0, y);
  ctx.lineTo(x1, y);
  ctx.stroke();
}

function text(ctx: CanvasRenderingContext2D, t: string, x: number, y: number, font: string, color: string, right = false): void {
  ctx.font = font;
  ctx.fillStyle = color;
  ctx.textAlign = right ? 'right' : 'left';
  ctx.fillText(t, x, y);
  ctx.textAlign = 'left';
}

/**
 * Left-aligned text that must end by `maxRight`: a long market id or futures line steps the font
 * down (to 70 % at most) rather than running off the card.
 */
function fitText(
  ctx: CanvasRenderingContext2D, t: string, x: number, y: number, weight: string, size: number, color: string,
  maxRight: number,
): void {
  const room = maxRight - x;
  let px = size;
  const font = (n: number) => `${weight}${n}px ${FONT}`;
  ctx.font = font(px);
  while (px > size * 0.7 && ctx.measureText(t).width > room) ctx.font = font(--px);
  ctx.fillStyle = color;
  ctx.textAlign = 'left';
  if (ctx.measureText(t).width > room) ctx.fillText(t, x, y, room);
  else ctx.fillText(t, x, y);
}

function header(ctx: CanvasRenderingContext2D, W: number): void {
  text(ctx, '◤ Kestrova', PAD, 48, `700 34px ${FONT}`, PALETTE.gold);
  text(ctx, 'Fibonacci & Breakout Setup Scanner — desktop app', W - PAD, 44, `16px ${FONT}`, PALETTE.dim, true);
  rule(ctx, PAD, W - PAD, 64);
}

function footer(ctx: CanvasRenderingContext2D, W: number, H: number): void {
  rule(ctx, PAD, W - PAD, H - 52);
  text(ctx, 'Educational tool — not financial advice · signals computed on closed candles only', PAD, H - 24,
    `14px ${FONT}`, PALETTE.dim);
  text(ctx, SITE_DISPLAY, W - PAD, H - 24, `600 14px ${FONT}`, PALETTE.gold, true);
}

function sideBadgeAndTitle(ctx: CanvasRenderingContext2D, alert: LiveSetup, x: number, y0: number, right: number): void {
  ctx.fillStyle = alert.side === 'SELL' ? PALETTE.red : PALETTE.green;
  roundRect(ctx, x, y0 - 28, 92, 40, 8);
  ctx.fill();
  text(ctx, alert.side === 'SELL' ? 'SELL' : 'BUY', x + 16, y0, `700 24px ${FONT}`, PALETTE.white);
  fitText(ctx, `${alert.marketId} · ${alert.tf}`, x + 108, y0 + 2, '700 ', 34, PALETTE.text, right);
}

function stratAndTime(
  ctx: CanvasRenderingContext2D, alert: LiveSetup, x: number, y1: number, dateFormat: string, right: number,
): void {
  fitText(ctx, `${strategyWords(alert.strategy).title} · score ${alert.score}/100`, x, y1, '600 ', 20, PALETTE.gold, right);
  fitText(ctx, `🕐 ${fmtDateTime(alert.foundAt, dateFormat)} (local)`, x, y1 + 28, '', 16, PALETTE.dim, right);
}

/** Draws the plan boxes from `top`; gives where a seventh box would begin. */
function rowBoxes(ctx: CanvasRenderingContext2D, alert: LiveSetup, x: number, top: number, boxW: number): number {
  for (const row of planRows(alert)) {
    ctx.fillStyle = PALETTE.panel;
    roundRect(ctx, x, top, boxW, BOX_H, 8);
    ctx.fill();
    text(ctx, row.name, x + 14, top + 28, `16px ${FONT}`, PALETTE.dim);
    text(ctx, row.value, x + boxW - 14, top + 29, `600 20px ${FONT}`, row.color, true);
    top += BOX_STEP;
  }
  return top;
}

function derivsLine(ctx: CanvasRenderingContext2D, alert: LiveSetup, x: number, y: number, right: number): void {
  if (typeof alert.derivs !== 'string' || alert.derivs === '') return;
  fitText(ctx, derivsText(alert.derivs), x, y, '', 15, PALETTE.dim, right);
}

export function drawShareCard(ctx: CanvasRenderingContext2D, alert: LiveSetup, candles: Candle[], opts: ShareOptions = {}): void {
  const portrait = opts.layout === 'portrait';
  const { W, H } = cardSize(opts.layout);
  const dateFormat = opts.dateFormat ?? DEFAULT_DATE_FORMAT;

  ctx.fillStyle = PALETTE.bg;
  ctx.fillRect(0, 0, W, H);
  ctx.strokeStyle = PALETTE.border;
  ctx.lineWidth = 2;
  ctx.strokeRect(1, 1, W - 2, H - 2);

  header(ctx, W);

  const box = { x: PAD, y: 84, w: portrait ? W - 2 * PAD : 730, h: portrait ? 600 : 512 };
  drawChartInBox(ctx, box, { candles, setup: alert, maxBars: 110, title: `${alert.marketId} ${alert.tf}` });
  ctx.strokeStyle = PALETTE.border;
  ctx.lineWidth = 1;
  ctx.strokeRect(box.x, box.y, box.w, box.h);

  const x = portrait ? PAD : 800;
  const y0 = portrait ? 748 : 116;
  const right = W - PAD;
  sideBadgeAndTitle(ctx, alert, x, y0, right);
  const y1 = y0 + 42;
  stratAndTime(ctx, alert, x, y1, dateFormat, right);
  const next = rowBoxes(ctx, alert, x, y1 + 28 + 18, portrait ? W - 2 * PAD : 368);
  derivsLine(ctx, alert, x, next + (portrait ? 16 : 14), right);

  footer(ctx, W, H);
}

export async function renderSharePng(
  alert: LiveSetup, candles: Candle[], layout: ShareLayout | string = DEFAULT_SHARE_LAYOUT, dateFormat: string = DEFAULT_DATE_FORMAT,
): Promise<Blob> {
  const { W, H } = cardSize(layout);
  const canvas = new OffscreenCanvas(W, H);
  const ctx = canvas.getContext('2d') as unknown as CanvasRenderingContext2D | null;
  if (!ctx) throw new Error('no 2d context');
  drawShareCard(ctx, alert, candles, { layout, dateFormat });
  return canvas.convertToBlob({ type: 'image/png' });
}

export function shareText(alert: LiveSetup): string {
  const d = precisionOf(alert);
  return [
    `${alert.side} $${alert.marketId} ${alert.tf} — ${strategyWords(alert.strategy).name} setup (score ${alert.score})`,
    `Entry ${fmtPrice(alert.entry, d)} · SL ${fmtPrice(alert.sl, d)} · TP1 ${fmtPrice(alert.tp1, d)} · R:R ${fmtRr(alert.rr)}`,
    `Spotted by Kestrova → ${SITE_URL}`,
  ].join('\n');
}
