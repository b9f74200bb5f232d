// The small charts on the setup cards: drawn only near the viewport, from a short-lived candle
// cache whose requests in flight are shared by every card of one market and timeframe.
import { drawChart } from '../core/chart';
import { contentBox, drawingSize, placeCanvas, sizeCanvas } from '../core/chart-size';
import { candlesOfReply } from '../core/messages';
import { VIEW_SETUP_KEY, chartTitle, type CandlesReply, type LiveSetup } from '../core/records';
import type { Candle } from '../engine/types';
import { el, fill } from '../ui/dom';
import { pageRuntime } from '../ui/runtime';
import { send } from './messaging';
import { panel, type CandlesOrWhy } from './state';

export const CANDLE_TTL_MS = 120_000;
export const CHART_H = 190;
const MARGIN = '300px';

const charts = panel.charts;

export const cacheKeyOf = (s: Pick<LiveSetup, 'marketId' | 'tf'>): string => `${s.marketId}|${s.tf}`;
export const chartKeyOf = (s: Pick<LiveSetup, 'marketId' | 'tf' | 'strategy'>): string =>
  `${cacheKeyOf(s)}|${s.strategy}`;

/** The cached candles of a key while they are at most `CANDLE_TTL_MS` old. */
export function cachedCandles(key: string, now = Date.now()): Candle[] | null {
  const hit = charts.cache.get(key);
  return hit && now - hit.at <= CANDLE_TTL_MS ? hit.candles : null;
}

/** Asks the service for the setup's candles, and keeps a good reply in the cache. */
async function askCandles(s: LiveSetup): Promise<CandlesOrWhy> {
  let reply: CandlesReply | null = null;
  try {
    reply = await send({ type: 'getCandles', marketId: s.marketId, tf: s.tf });
  } catch {
    /* read as no reply */
  }
  const got = candlesOfReply(reply);
  if ('candles' in got) charts.cache.set(cacheKeyOf(s), { candles: got.candles, at: Date.now() });
  return got;
}

/**
 * The setup's candles for its share picture: the cached ones while fresh, else a request of its
 * own, not shared with a chart's request in flight.
 */
export async function shareCandles(s: LiveSetup): Promise<CandlesOrWhy> {
  const candles = cachedCandles(cacheKeyOf(s));
  return candles ? { candles } : askCandles(s);
}

/** The one visibility observer of the card charts, made on first use. */
export function chartObserver(): IntersectionObserver {
  charts.observer ??= new IntersectionObserver(onVisibility, { rootMargin: MARGIN });
  return charts.observer;
}

function onVisibility(entries: IntersectionObserverEntry[]): void {
  for (const entry of entries) {
    const wrap = entry.target as HTMLElement;
    const s = charts.wrapSetup.get(wrap);
    if (!s) continue;
    if (entry.isIntersecting) {
      if (!charts.collapsed.has(chartKeyOf(s)) && wrap.dataset.mounted !== '1') {
        wrap.dataset.mounted = '1';
        void mountChart(wrap, s);
      }
    } else if (wrap.dataset.mounted === '1') {
      dropChart(wrap);
    }
  }
}

/**
 * Blanks the box's chart and forgets its mount, so that a late reply draws nothing there. The
 * canvas keeps its place, so the list does not move as charts come and go off screen.
 */
export function dropChart(wrap: HTMLElement): void {
  delete wrap.dataset.mounted;
  charts.drawn.delete(wrap);
  charts.mountSeq.set(wrap, ++charts.seq);
  const canvas = wrap.querySelector('canvas');
  if (canvas) blank(canvas);
  wrap.replaceChildren(...(canvas ? [canvas] : []));
}

/** Frees the backing store of a drawn chart; its shown size stays. */
function blank(canvas: HTMLCanvasElement): void {
  canvas.width = 0;
  canvas.height = 0;
  delete canvas.dataset.drawn;
}

/**
 * The box's chart canvas, made when missing: laid out at the size it will be drawn at before any
 * candles are asked for, and marked `data-drawn` only once a drawing is on it.
 */
function chartCanvas(wrap: HTMLElement, s: LiveSetup): HTMLCanvasElement {
  let canvas = wrap.querySelector('canvas');
  if (!canvas) {
    canvas = el('canvas', { class: 'chartCanvas', title: 'Click to open a large view' });
    canvas.addEventListener('click', () => void openLargeChart(s));
    blank(canvas);
    wrap.prepend(canvas);
  }
  placeCanvas(canvas, chartCssWidth(wrap), CHART_H);
  return canvas;
}

export function watchChart(wrap: HTMLElement, s: LiveSetup): void {
  charts.wrapSetup.set(wrap, s);
  if (!isChartHidden(s)) chartCanvas(wrap, s);
  chartObserver().observe(wrap);
  sizeObserver().observe(wrap);
}

export function unwatchChart(wrap: HTMLElement): void {
  charts.observer?.unobserve(wrap);
  charts.resizer?.unobserve(wrap);
  charts.resizePending.delete(wrap);
  charts.drawn.delete(wrap);
}

// A window dragged wider redraws each chart at most once a frame. A chart not drawn yet is laid
// out again at once, before the box is painted: a box built before the list had its width gets
// its exact width there.
function sizeObserver(): ResizeObserver {
  charts.resizer ??= new ResizeObserver((entries) => {
    for (const entry of entries) {
      const wrap = entry.target as HTMLElement;
      if (charts.drawn.has(wrap)) charts.resizePending.add(wrap);
      else {
        const canvas = wrap.querySelector('canvas');
        if (canvas) placeCanvas(canvas, chartCssWidth(wrap), CHART_H);
      }
    }
    if (charts.resizePending.size && !charts.resizeFrame) charts.resizeFrame = requestAnimationFrame(redrawResized);
  });
  return charts.resizer;
}

function redrawResized(): void {
  charts.resizeFrame = 0;
  const boxes = [...charts.resizePending];
  charts.resizePending.clear();
  for (const wrap of boxes) {
    const held = charts.drawn.get(wrap);
    if (!held || !wrap.isConnected || held.canvas.parentElement !== wrap) continue;
    if (chartCssWidth(wrap) !== held.w) drawInto(wrap, held.canvas, held.candles, held.setup);
  }
}

/** Sizes the canvas to its box and draws the setup on it. */
function drawInto(wrap: HTMLElement, canvas: HTMLCanvasElement, candles: Candle[], s: LiveSetup): void {
  const w = chartCssWidth(wrap);
  const ctx = sizeCanvas(canvas, w, CHART_H);
  if (!ctx) return;
  drawChart(ctx, w, CHART_H, { candles, setup: s, title: chartTitle(s, 'tag') });
  canvas.dataset.drawn = '1';
  charts.drawn.set(wrap, { canvas, candles, setup: s, w });
}

/** Whether the user hid the charts of this setup's market, timeframe and strategy. */
export const isChartHidden = (s: LiveSetup): boolean => charts.collapsed.has(chartKeyOf(s));

const SHOW = '▾ show chart';
const HIDE = '▴ hide chart';

/**
 * The chart toggle of a card: hides the chart of this key on every card, or shows it on every
 * card at once. The card clicked decides which, by what it shows: a card drawn before another
 * card of its key was hidden still shows its chart, and its first click must hide it.
 */
export function toggleChart(wrap: HTMLElement, s: LiveSetup, btn: HTMLElement): void {
  const key = chartKeyOf(s);
  const hide = btn.textContent !== SHOW;
  if (hide) charts.collapsed.add(key);
  else charts.collapsed.delete(key);
  const boxes = [...document.querySelectorAll<HTMLElement>('.chartWrap')]
    .filter((w) => w !== wrap && charts.wrapSetup.has(w) && chartKeyOf(charts.wrapSetup.get(w)!) === key);
  for (const [w, ws, b] of [[wrap, s, btn] as const, ...boxes.map((w) => [w, charts.wrapSetup.get(w)!, toggleOf(w)] as const)]) {
    if (b) b.textContent = hide ? SHOW : HIDE;
    if (hide) {
      dropChart(w);
      w.replaceChildren();
    } else if (w.dataset.mounted !== '1') {
      w.dataset.mounted = '1';
      void mountChart(w, ws);
    }
  }
}

const toggleOf = (wrap: HTMLElement): HTMLElement | null =>
  wrap.parentElement?.querySelector<HTMLElement>(':scope > .chartToggle') ?? null;

/**
 * Width of the drawing in CSS pixels: the box's room, or the list's while the box has none yet,
 * less the canvas's own border, so that the bitmap is shown at exactly its drawn size.
 */
export function chartCssWidth(wrap: HTMLElement): number {
  const inner = contentBox(wrap).w;
  let room = inner;
  if (inner <= 60) {
    const list = document.getElementById('setups');
    const listInner = list ? contentBox(list).w : 0;
    room = Math.max(260, (listInner > 0 ? listInner : 320) - 26);
  }
  return drawingSize(wrap.querySelector('canvas'), { w: room, h: CHART_H }).w;
}

/** Hands the setup to the large chart view, laid over the panel by the bridge. */
export async function openLargeChart(s: LiveSetup): Promise<void> {
  const chrome = pageRuntime();
  await chrome.storage.session.set({ [VIEW_SETUP_KEY]: s });
  await chrome.tabs.create({ url: chrome.runtime.getURL('chart.html') });
}

export async function mountChart(wrap: HTMLElement, s: LiveSetup): Promise<void> {
  const mine = ++charts.seq;
  charts.mountSeq.set(wrap, mine);
  const current = () => wrap.isConnected && charts.mountSeq.get(wrap) === mine && wrap.dataset.mounted === '1';

  const canvas = chartCanvas(wrap, s);
  const note = el('div', { class: 'chartNote', text: 'loading chart…' });
  fill(wrap, canvas, note);
  const key = cacheKeyOf(s);
  let candles = cachedCandles(key);
  if (!candles) {
    let pending = charts.inflight.get(key);
    if (!pending) {
      // A good reply is cached when it arrives, even for a box that has since gone: the next
      // mount of that market and timeframe needs no request of its own.
      pending = askCandles(s).finally(() => charts.inflight.delete(key));
      charts.inflight.set(key, pending);
    }
    const got = await pending;
    if (!current()) return;
    if ('error' in got) {
      note.textContent = `chart unavailable (${got.error})`;
      return;
    }
    candles = got.candles;
  }

  note.remove();
  drawInto(wrap, canvas, candles, s);
}
