// What the chart view keeps while its overlay is open, and its elements, looked up once by id.
import {
  DEFAULT_DATE_FORMAT, DEFAULT_SHARE_LAYOUT, type DateFormat, type LiveSetup, type ShareLayout,
} from '../core/records';
import type { Candle } from '../engine/types';
import { $ } from '../ui/dom';


export const page: {
  setup: LiveSetup | null;
  /** False until `viewSetup` has been read: no setup yet is not the same as none at all. */
  setupRead: boolean;
  candles: Candle[] | null;
  shareLayout: ShareLayout;
  dateFormat: DateFormat;
  /** Number of the latest "getCandles" sent; an older reply that ends late is dropped. */
  loadSeq: number;
} = {
  setup: null,
  setupRead: false,
  candles: null,
  shareLayout: DEFAULT_SHARE_LAYOUT,
  dateFormat: DEFAULT_DATE_FORMAT,
  loadSeq: 0,
};

export interface Elements {
  viewTitle: HTMLElement;
  copyImgBtn: HTMLButtonElement;
  dlBtn: HTMLButtonElement;
  shareBtn: HTMLButtonElement;
  viewRefresh: HTMLButtonElement;
  closeBtn: HTMLButtonElement;
  bigChart: HTMLCanvasElement;
  viewNote: HTMLElement;
}

const IDS: ReadonlyArray<keyof Elements> = [
  'viewTitle', 'copyImgBtn', 'dlBtn', 'shareBtn', 'viewRefresh', 'closeBtn', 'bigChart', 'viewNote',
];

export let ui: Elements;

export function bindElements(): void {
  const found: Partial<Record<keyof Elements, HTMLElement>> = {};
  for (const id of IDS) found[id] = $(id);
  ui = found as Elements;
}

export function resetPage(): void {
  page.setup = null;
  page.setupRead = false;
  page.candles = null;
  page.shareLayout = DEFAULT_SHARE_LAYOUT;
  page.dateFormat = DEFAULT_DATE_FORMAT;
  page.loadSeq = 0;
}
