// Reading the setup, fetching its candles and drawing them as large as the frame allows.
import { drawChart } from '../core/chart';
import { chartDpr, contentBox, drawingSize, sizeCanvas } from '../core/chart-size';
import { candlesOfReply } from '../core/messages';
import { DATE_FORMATS, SHARE_LAYOUTS, VIEW_SETUP_KEY, type LiveSetup, type StateReply } from '../core/records';
import { pageRuntime } from '../ui/runtime';
import { send } from './messaging';
import { page, ui } from './state';
import { NO_SETUP, chartTitle, documentTitle, timesLabel, unavailableText, viewTitle } from './texts';

export const MAX_BARS = 140;
// Floors far below the smallest window's chart area: a picture drawn wider than it is shown
// would be scaled down and blurred.
export const MIN_W = 160;
export const MIN_H = 120;

/** Takes from a "getState" reply only the values this page offers; anything else keeps the defaults. */
export function takeSettings(reply: StateReply | null): void {
  if (!reply) return;
  const { shareLayout, dateFormat } = reply.settings;
  const offered = <T>(values: readonly T[], v: unknown): v is T => values.includes(v as T);
  if (offered(SHARE_LAYOUTS, shareLayout)) page.shareLayout = shareLayout;
  if (offered(DATE_FORMATS, dateFormat)) page.dateFormat = dateFormat;
}

export function showNote(text: string): void {
  ui.viewNote.textContent = text;
  ui.viewNote.hidden = false;
}

async function readSetup(): Promise<LiveSetup | null> {
  try {
    const got = await pageRuntime().storage.session.get(VIEW_SETUP_KEY);
    const s = got?.[VIEW_SETUP_KEY];
    return s && typeof s === 'object' && !Array.isArray(s) ? (s as LiveSetup) : null;
  } catch {
    return null;
  }
}

export async function init(): Promise<void> {
  takeSettings(await send({ type: 'getState' }));
  const setup = await readSetup();
  page.setupRead = true;
  if (!setup) {
    showNote(NO_SETUP);
    return;
  }
  page.setup = setup;
  ui.viewTitle.textContent = viewTitle(setup);
  document.title = documentTitle(setup);
  await loadCandles();
}

export async function loadCandles(): Promise<void> {
  const s = page.setup;
  if (!s) return;
  const mine = ++page.loadSeq;
  const got = candlesOfReply(await send({ type: 'getCandles', marketId: s.marketId, tf: s.tf }), 'no reply');
  if (mine !== page.loadSeq) return;
  if ('error' in got) {
    showNote(unavailableText(got.error));
    return;
  }
  page.candles = got.candles;
  render();
}

/**
 * The drawing's size: the area inside its padding, less the canvas's own border, so the picture
 * is shown at exactly the size it is drawn.
 */
export function chartSize(): { w: number; h: number } {
  return drawingSize(ui.bigChart, contentBox(ui.bigChart.parentElement ?? document.body), { w: MIN_W, h: MIN_H });
}

export function render(): void {
  const s = page.setup;
  const candles = page.candles;
  if (!s || !candles || candles.length === 0) return;
  ui.viewNote.hidden = true;
  ui.bigChart.hidden = false;
  const { w, h } = chartSize();
  const ctx = sizeCanvas(ui.bigChart, w, h, chartDpr());
  if (!ctx) return;
  drawChart(ctx, w, h, { candles, setup: s, maxBars: MAX_BARS, title: chartTitle(s), timesLabel: timesLabel(candles) });
}
