// The status line: the dot and text in the header, from the last state held.
import { fmtAgo, fmtDateTime } from '../core/format';
import type { ScanStatus } from '../core/records';
import type { StorageFault } from '../runtime/types';
import { $ } from '../ui/dom';
import { dateFormat } from './rows';
import { panel } from './state';

export const UNAVAILABLE_TEXT = 'scanner service unavailable — retrying…';

export function showStatus(text: string, dot: '' | 'ok' | 'err' | 'warn', tooltip = '', help = false): void {
  const d = $('statusDot');
  const cls = dot ? `dot ${dot}` : 'dot';
  if (d.className !== cls) d.className = cls;
  const t = $('statusText');
  // Feed error texts come from outside the page: text and attribute only.
  if (t.textContent !== text) t.textContent = text;
  if (tooltip) t.title = tooltip;
  else t.removeAttribute('title');
  t.style.cursor = help ? 'help' : 'default';
}

/** "12s", "3m 05s": how long a save has waited. */
export function fmtWait(ms: number): string {
  const s = Math.max(0, Math.floor(ms / 1000));
  return s < 60 ? `${s}s` : `${Math.floor(s / 60)}m ${String(s % 60).padStart(2, '0')}s`;
}

/** "512 KiB": the room left, in the host's unit (it warns below 1 MiB). */
const roomLeft = (bytes: number | undefined): string => (bytes === undefined ? '' : `${Math.floor(bytes / 1024)} KiB`);

// While saving is held up, its time on the status line moves on every second.
let waitTick: ReturnType<typeof setTimeout> | undefined;

/** The status line's word on saving, its dot, and the first line of its tooltip. */
function savingWord(fault: StorageFault, waited: number): { text: string; dot: 'err' | 'warn'; why: string } {
  switch (fault.kind ?? 'fault') {
    case 'fault':
      return {
        text: `cannot save data: ${fault.reason}`,
        dot: 'err',
        why: `Kestrova cannot save its data: ${fault.reason}${fault.detail ? ` (${fault.detail})` : ''}. ` +
          'Scanning and alerts go on, but what is found meanwhile may be lost, or alerted again, after a restart.',
      };
    case 'held': {
      const wait = fmtWait(waited);
      return {
        text: `saving held up for ${wait}`,
        dot: 'err',
        why: `The disk has not answered Kestrova's save for ${wait}. Scanning and alerts go on; ` +
          'what is found is saved once the disk answers, and may be lost, or alerted again, if the program ends before then.',
      };
    }
    case 'damage':
      return {
        text: fault.reason,
        dot: 'warn',
        why: `Kestrova found damage in its saved data and read all it could${fault.detail ? `: ${fault.detail}` : ''}.`,
      };
    case 'warning': {
      const room = roomLeft(fault.bytes);
      return {
        text: `${fault.reason}${room ? ` (${room})` : ''}`,
        dot: 'warn',
        why: `${fault.reason}${fault.detail ? ` (${fault.detail})` : ''}. Kestrova still saves its data; ` +
          'once the disk is full it cannot.',
      };
    }
  }
}

/** "14:32" in the trader's format; the date too when the wait ends on another day. */
function nextTry(until: number, now: number): string {
  const full = fmtDateTime(until, dateFormat());
  const sameDay = new Date(until).toDateString() === new Date(now).toDateString();
  return sameDay ? full.slice(full.indexOf(' ') + 1) : full;
}

/** One line per service left alone: "Binance asks to wait: next try 14:32". */
export function waitLines(status: ScanStatus, now: number = Date.now()): string[] {
  const waits = Array.isArray(status.waits) ? status.waits : [];
  return waits.filter((w) => w.until > now).map((w) =>
    `${w.service} ${w.cause === 'refused' ? 'asks to wait' : 'cannot be reached'}: next try ${nextTry(w.until, now)}`);
}

export function renderStatus(): void {
  clearTimeout(waitTick);
  waitTick = undefined;
  const st = panel.state?.status;
  if (!st) return;
  const errors = Array.isArray(st.lastErrors) ? st.lastErrors.map(String) : [];
  // The waits go under the errors, in the tooltip alone: the status text stays the scan's own.
  const tips = [...errors, ...waitLines(st)];
  const fault = panel.state?.storageFault;
  const scan = st.lastTick === 0 ? 'waiting for first scan…'
    : errors.length > 0 ? `${fmtAgo(st.lastTick)} · ${errors.length} feed error(s)`
    : `scanned ${st.cellsScanned} cell(s) ${fmtAgo(st.lastTick)}`;
  if (fault) {
    const waited = Math.max(0, Date.now() - (fault.since ?? Date.now()));
    const word = savingWord(fault, waited);
    // Scanning goes on, so the scan's own news stays beside the word on saving.
    showStatus(`${word.text} · ${scan}`, word.dot, [word.why, ...tips].join('\n'), true);
    // On the second of the wait, so the count never lags behind it.
    if (fault.kind === 'held') waitTick = setTimeout(renderStatus, 1000 - (waited % 1000));
  } else if (st.lastTick === 0) showStatus(scan, '', tips.join('\n'));
  else if (errors.length > 0) showStatus(scan, 'err', tips.join('\n'), true);
  else showStatus(scan, 'ok', tips.join('\n'));
}

/** Set at a press of "Scan now"; the next status render shows the scan's own state. */
export function showScanning(): void {
  $('statusText').textContent = 'scanning…';
}
