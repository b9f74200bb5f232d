// The status line: the dot and text in the header, from the last state held.
import { fmtAgo } from '../core/format';
import { $ } from '../ui/dom';
import { panel } from './state';

export const UNAVAILABLE_TEXT = 'scanner service unavailable — retrying…';

export function showStatus(text: string, dot: '' | 'ok' | 'err', tooltip = '', help = false): void {
  $('statusDot').className = dot ? `dot ${dot}` : 'dot';
  const t = $('statusText');
  // Feed error texts come from outside the page: text and attribute only.
  t.textContent = text;
  if (tooltip) t.title = tooltip;
  else t.removeAttribute('title');
  t.style.cursor = help ? 'help' : 'default';
}

export function renderStatus(): void {
  const st = panel.state?.status;
  if (!st) return;
  const errors = Array.isArray(st.lastErrors) ? st.lastErrors.map(String) : [];
  const tooltip = errors.join('\n');
  if (st.lastTick === 0) showStatus('waiting for first scan…', '', tooltip);
  else if (errors.length > 0) showStatus(`${fmtAgo(st.lastTick)} · ${errors.length} feed error(s)`, 'err', tooltip, true);
  else showStatus(`scanned ${st.cellsScanned} cell(s) ${fmtAgo(st.lastTick)}`, 'ok');
}

/** Set at a press of "Scan now"; the next status render shows the scan's own state. */
export function showScanning(): void {
  $('statusText').textContent = 'scanning…';
}
