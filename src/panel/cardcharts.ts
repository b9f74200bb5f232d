// The small charts on the setup cards: drawn only near the viewport, from a short-lived candle
// cache whose requests in flight are shared by every card of one market and timeframe.
import { contentBox, drawChart, sizeCanvas } from '../core/chart';
import { VIEW_SETUP_KEY, type CandlesReply, type LiveSetup } from '../core/records';
import type { Candle } from '../engine/types';
import { el, fill } from '../ui/dom';
import { send } from '../ui/send';
import { fix2, stratTagOf } from './plan';

export const CANDLE_TTL_MS = 120_000;
export const CHART_H = 190;
const MARGIN = '300px';

/** Chart keys of the charts the user hid. */
export const collapsedCharts = new Set<string>();
export const candleCache = new Map<string, { candles: Candle[]; at: number }>();
export const candleInflight = new Map<string, Promise<{ candles: Candle[] } | { error: string }>>();
export const chartWrapSetup = new WeakMap<HTMLElement, LiveSetup>();

/** What a drawn box shows, so that a change of its width redraws it without a new request. */
const drawnCharts = new WeakMap<HTMLElement, { canvas: HTMLCanvasElement; candles: Candle[]; setup: LiveSetup; w: number }>();

// Each mount of a box takes a new number; hiding the chart or dropping it off screen takes one
// too. A reply that finds another number on its box came too late and must leave the box alone.
const mountSeq = new WeakMap<HTMLElement, number>();
let seq = 0;

declare const chrome: any;

export const cacheKeyOf = (s: Pick<LiveSetup, 'marketId' | 'tf'>): string => `${s.marketId}|${s.tf}`;
export const chartKeyOf = (s: Pick<LiveSetup, 'marketId' | 'tf' | 'strategy'>): string =>
  `${cacheKeyOf(s)}|${s.strategy}`;

/** The cached candles of a key while they are at most `CANDLE_TTL_MS` old. */
export function cachedCandles(key: string, now = Date.now()): Candle[] | null {
  const hit = candleCache.get(key);
  return hit && now - hit.at <= CANDLE_TTL_MS ? hit.candles : null;
}

/** The candles of a good "getCandles" reply, or the reason to show instead. */
export function candlesOf(reply: unknown): { candles: Candle[] } | { error: string } {
  const r = reply as Partial<CandlesReply & { error: unknown; candles: unknown }> | null;
  if (r && r.ok === true && Array.isArray(r.candles) && r.candles.length > 0) return { candles: r.candles as Candle[] };
  const error = r && typeof r.error === 'string' && r.error ? r.error : 'no data';
  return { error };
}

export const askCandles = (s: LiveSetup): Promise<unknown> =>
  send({ type: 'getCandles', marketId: s.marketId, tf: s.tf });

let observer: IntersectionObserver | null = null;

/** The one visibility observer of the card charts, made on first use. */
export function chartObserver(): IntersectionObserver {
  observer ??= new IntersectionObserver(onVisibility, { rootMargin: MARGIN });
  return observer;
}

function onVisibility(entries: IntersectionObserverEntry[]): void {
  for (const entry of entries) {
    const wrap = entry.target as HTMLElement;
    const s = chartWrapSetup.get(wrap);
    if (!s) continue;
    if (entry.isIntersecting) {
      if (!collapsedCharts.has(chartKeyOf(s)) && wrap.dataset.mounted !== '1') {
        wrap.dataset.mounted = '1';
        void mountChart(wrap, s);
      }
    } else if (wrap.dataset.mounted === '1') {
      dropChart(wrap);
    }
  }
}

/** Empties the box and forgets its mount, so that a late reply draws nothing there. */
export function dropChart(wrap: HTMLElement): void {
  delete wrap.dataset.mounted;
  drawnCharts.delete(wrap);
  mountSeq.set(wrap, ++seq);
  wrap.replaceChildren();
}

export function watchChart(wrap: HTMLElement, s: LiveSetup): void {
  chartWrapSetup.set(wrap, s);
  chartObserver().observe(wrap);
  sizeObserver().observe(wrap);
}

export function unwatchChart(wrap: HTMLElement): void {
  observer?.unobserve(wrap);
  resizer?.unobserve(wrap);
  resizePending.delete(wrap);
  drawnCharts.delete(wrap);
}

// Boxes whose width changed wait for one animation frame, in which all of them are drawn again:
// a window dragged wider redraws each chart at most once a frame.
let resizer: ResizeObserver | null = null;
const resizePending = new Set<HTMLElement>();
let resizeFrame = 0;

function sizeObserver(): ResizeObserver {
  resizer ??= new ResizeObserver((entries) => {
    for (const entry of entries) {
      const wrap = entry.target as HTMLElement;
      if (drawnCharts.has(wrap)) resizePending.add(wrap);
    }
    if (resizePending.size && !resizeFrame) resizeFrame = requestAnimationFrame(redrawResized);
  });
  return resizer;
}

function redrawResized(): void {
  resizeFrame = 0;
  const boxes = [...resizePending];
  resizePending.clear();
  for (const wrap of boxes) {
    const held = drawnCharts.get(wrap);
    if (!held || !wrap.isConnected || held.canvas.parentElement !== wrap) continue;
    if (chartCssWidth(wrap) !== held.w) drawInto(wrap, held.canvas, held.candles, held.setup);
  }
}

/** Sizes the canvas to its box and draws the setup on it. */
function drawInto(wrap: HTMLElement, canvas: HTMLCanvasElement, candles: Candle[], s: LiveSetup): void {
  const w = chartCssWidth(wrap);
  // The canvas's border lies outside the drawing, not inside the size set here.
  canvas.style.boxSizing = 'content-box';
  const ctx = sizeCanvas(canvas, w, CHART_H);
  if (!ctx) return;
  drawChart(ctx, w, CHART_H, { candles, setup: s, title: chartTitle(s) });
  drawnCharts.set(wrap, { canvas, candles, setup: s, w });
}

/** The chart toggle of a card: hides the chart of this key on every card, or shows it at once. */
export function toggleChart(wrap: HTMLElement, s: LiveSetup, btn: HTMLElement): void {
  const key = chartKeyOf(s);
  if (!collapsedCharts.has(key)) {
    collapsedCharts.add(key);
    dropChart(wrap);
    btn.textContent = '▾ show chart';
  } else {
    collapsedCharts.delete(key);
    btn.textContent = '▴ hide chart';
    wrap.dataset.mounted = '1';
    void mountChart(wrap, s);
  }
}

const px = (v: string): number => parseFloat(v) || 0;

/**
 * Width of the drawing in CSS pixels: inside the box's padding and border, less the canvas's own
 * border, so that the bitmap is shown at exactly its drawn size and never rescaled.
 */
export function chartCssWidth(wrap: HTMLElement): number {
  const canvas = wrap.querySelector('canvas');
  const cs = canvas ? getComputedStyle(canvas) : null;
  const border = cs ? px(cs.borderLeftWidth) + px(cs.borderRightWidth) : 0;
  const inner = contentBox(wrap).width;
  if (inner > 60) return inner - border;
  const list = document.getElementById('setups');
  const listInner = list ? contentBox(list).width : 0;
  return Math.max(260, (listInner > 0 ? listInner : 320) - 26) - border;
}

export function chartTitle(s: LiveSetup): string {
  return `${s.marketId} ${s.tf} — ${s.side} ${stratTagOf(s.strategy)[0]} (score ${s.score}) · R:R ${fix2(s.rr)}`;
}

/** Hands the setup to the large chart view, laid over the panel by the bridge. */
export async function openLargeChart(s: LiveSetup): Promise<void> {
  await chrome.storage.session.set({ [VIEW_SETUP_KEY]: s });
  await chrome.tabs.create({ url: chrome.runtime.getURL('chart.html') });
}

const nextFrame = () => new Promise<void>((r) => requestAnimationFrame(() => r()));

export async function mountChart(wrap: HTMLElement, s: LiveSetup): Promise<void> {
  const mine = ++seq;
  mountSeq.set(wrap, mine);
  const current = () => wrap.isConnected && mountSeq.get(wrap) === mine && wrap.dataset.mounted === '1';

  const note = el('div', { class: 'chartNote', text: 'loading chart…' });
  fill(wrap, note);
  const key = cacheKeyOf(s);
  let candles = cachedCandles(key);
  if (!candles) {
    let pending = candleInflight.get(key);
    if (!pending) {
      // A good reply is cached when it arrives, even for a box that has since gone: the next
      // mount of that market and timeframe needs no request of its own.
      pending = askCandles(s)
        .then((reply) => {
          const got = candlesOf(reply);
          if ('candles' in got) candleCache.set(key, { candles: got.candles, at: Date.now() });
          return got;
        }, () => candlesOf(null))
        .finally(() => candleInflight.delete(key));
      candleInflight.set(key, pending);
    }
    const got = await pending;
    if (!current()) return;
    if ('error' in got) {
      note.textContent = `chart unavailable (${got.error})`;
      return;
    }
    candles = got.candles;
  }

  const canvas = el('canvas', { class: 'chartCanvas', title: 'Click to open a large view' });
  canvas.addEventListener('click', () => void openLargeChart(s));
  fill(wrap, canvas);
  await nextFrame();
  if (!current()) return;

  drawInto(wrap, canvas, candles, s);
}
