// What the panel keeps while the page lives: the last rendered state and its view choices. Every
// section keeps what it remembers here, so that a start begins them all afresh in one place.
import type { LiveSetup, StateReply } from '../core/records';
import type { Candle } from '../engine/types';

export const FILTER_KEY = 'kestrova.filters';

export type CandlesOrWhy = { candles: Candle[] } | { error: string };

/** What a card chart box was last drawn with, so that a change of its width redraws it without a new request. */
export interface DrawnChart {
  canvas: HTMLCanvasElement;
  candles: Candle[];
  setup: LiveSetup;
  w: number;
}

export const panel = {
  /** The last "getState" reply rendered; null until one arrives. */
  state: null as StateReply | null,
  /** Number of the latest refresh; an older reply is dropped. */
  refreshSeq: 0,
  renderSigs: new Map<string, string>(),

  /** The card charts and their candles. */
  charts: {
    /** Chart keys of the charts the user hid. */
    collapsed: new Set<string>(),
    cache: new Map<string, { candles: Candle[]; at: number }>(),
    inflight: new Map<string, Promise<CandlesOrWhy>>(),
    /** Which setup a chart box shows, for the visibility observer. */
    wrapSetup: new WeakMap<HTMLElement, LiveSetup>(),
    drawn: new WeakMap<HTMLElement, DrawnChart>(),
    // Each mount of a box takes a new number; hiding the chart or dropping it off screen takes one
    // too. A reply that finds another number on its box came too late and must leave the box alone.
    mountSeq: new WeakMap<HTMLElement, number>(),
    seq: 0,
    observer: null as IntersectionObserver | null,
    // Boxes whose width changed wait for one animation frame, in which all of them are drawn again.
    resizer: null as ResizeObserver | null,
    resizePending: new Set<HTMLElement>(),
    resizeFrame: 0,
  },

  /** The age texts of the list rows on screen, by list, with the times they count from. */
  ages: new Map<string, Array<{ span: HTMLElement; t: number }>>(),

  /** Strategies whose market list is open. */
  expandedStrats: new Set<string>(),
  /** What was typed in each strategy's market search; a rebuild of the list keeps it. */
  marketSearch: new Map<string, string>(),
  /** The pending end of each pin input's red border. */
  redTimers: new WeakMap<HTMLElement, ReturnType<typeof setTimeout>>(),
};

/** The state of a page that has just started: nothing rendered, every view choice at its default. */
export function resetPanel(): void {
  panel.state = null;
  panel.refreshSeq = 0;
  panel.renderSigs.clear();
  const c = panel.charts;
  c.collapsed.clear();
  c.cache.clear();
  c.inflight.clear();
  c.resizePending.clear();
  panel.ages.clear();
  panel.expandedStrats.clear();
  panel.marketSearch.clear();
}

/** True, and `sig` stored, when it differs from the last one stored for `section`. */
export function changedSig(section: string, sig: string): boolean {
  if (panel.renderSigs.get(section) === sig) return false;
  panel.renderSigs.set(section, sig);
  return true;
}
