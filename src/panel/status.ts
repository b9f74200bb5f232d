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
  const fault = panel.state?.storageFault;
  const scan = st.lastTick === 0 ? 'waiting for first scan…'
    : errors.length > 0 ? `${fmtAgo(st.lastTick)} · ${errors.length} feed error(s)`
    : `scanned ${st.cellsScanned} cell(s) ${fmtAgo(st.lastTick)}`;
  if (fault) {
    // Scanning goes on, so the scan's own news stays beside the failure.
    const why = `Kestrova cannot save its data: ${fault.reason}${fault.detail ? ` (${fault.detail})` : ''}. ` +
      'Scanning and alerts go on, but what is found meanwhile may be lost, or alerted again, after a restart.';
    showStatus(`cannot save data: ${fault.reason} · ${scan}`, 'err', [why, ...errors].join('\n'), true);
  } else if (st.lastTick === 0) showStatus(scan, '', errors.join('\n'));
  else if (errors.length > 0) showStatus(scan, 'err', errors.join('\n'), true);
  else showStatus(scan, 'ok');
}

/** Set at a press of "Scan now"; the next status render shows the scan's own state. */
export function showScanning(): void {
  $('statusText').textContent = 'scanning…';
}
