// What the rows of the pattern watch and the recent alerts share: the side glyph and the ages,
// which move on in place between rebuilds.
import { fmtAgo } from '../core/format';
import { DEFAULT_DATE_FORMAT } from '../core/records';
import { el } from '../ui/dom';
import { panel } from './state';

export const dateFormat = (): string => panel.state?.settings?.dateFormat ?? DEFAULT_DATE_FORMAT;

/** Starts the age texts of a list anew, before its rows are built. */
export function resetAges(list: string): void {
  panel.ages.set(list, []);
}

export function ageSpan(list: string, title: string, t: number): HTMLElement {
  const span = el('span', { class: 'histWhen', title, text: fmtAgo(t) });
  panel.ages.get(list)?.push({ span, t });
  return span;
}

export function updateAges(list: string): void {
  for (const { span, t } of panel.ages.get(list) ?? []) {
    const text = fmtAgo(t);
    if (span.textContent !== text) span.textContent = text;
  }
}

export function setText(e: HTMLElement, text: string): void {
  if (e.textContent !== text) e.textContent = text;
}

export function sideGlyph(side: string): HTMLElement {
  if (side === 'BUY' || side === 'bullish') return el('span', { class: 'histSide buy', text: '▲' });
  if (side === 'SELL' || side === 'bearish') return el('span', { class: 'histSide sell', text: '▼' });
  return el('span', { class: 'histSide', text: '◆' });
}
