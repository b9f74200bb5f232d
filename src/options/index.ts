// The settings page: loads the whole Settings record, and on Save writes a whole new one.
import { buildSettings, fillForm, readForm } from './form';
import { sender } from '../ui/send';
import { preview, showLoadedSound, syncSoundRow, upload } from './sound';
import { bindControls, page, ui } from './state';
import { pageRuntime } from '../ui/runtime';
import { readAck, readSettings, type Ack } from '../core/messages';
import type { Settings } from '../core/records';
import { el } from '../ui/dom';

const send = sender({ getSettings: readSettings, setSettings: readAck });

export const NO_SERVICE = 'Could not reach the scanner service — try reopening this page';
export const FAIL_MS = 6000;
export const SAVED_MS = 2500;

const clearTimers = new WeakMap<HTMLElement, ReturnType<typeof setTimeout>>();

/** Shows a message for `ms`; the timer of an earlier message must not cut a newer one short. */
function show(el: HTMLElement, text: string, color: string, ms: number): void {
  clearTimeout(clearTimers.get(el));
  el.textContent = text;
  el.style.color = color;
  clearTimers.set(el, setTimeout(() => { el.textContent = ''; }, ms));
}

/** Shows a failure in red; the text goes after a while, the colour stays until something sets another. */
export function fail(el: HTMLElement, text: string): null {
  show(el, text, 'var(--red)', FAIL_MS);
  return null;
}

export async function collectSettings(status: HTMLElement): Promise<Settings | null> {
  const built = buildSettings(readForm(ui), page.customSoundData);
  return typeof built === 'string' ? fail(status, built) : built;
}

/**
 * Every field of the form. They take no input until a record has loaded: an edit made earlier
 * would be overwritten by the load.
 */
function setFieldsEnabled(on: boolean): void {
  for (const c of document.querySelectorAll<HTMLInputElement | HTMLSelectElement>('input, select')) c.disabled = !on;
}

/**
 * A page that could not read the settings stays greyed: it keeps saying so, with no timer, and
 * offers to ask again, rather than going quiet on a page nobody can use.
 */
function showLoadFailed(): void {
  clearTimeout(clearTimers.get(ui.saveMsg));
  ui.saveMsg.textContent = NO_SERVICE;
  ui.saveMsg.style.color = 'var(--red)';
  let retry = document.getElementById('retryLoad') as HTMLButtonElement | null;
  if (!retry) {
    retry = el('button', { type: 'button', id: 'retryLoad', class: 'btn', text: 'Try again' });
    retry.addEventListener('click', () => {
      retry!.disabled = true;
      void load();
    });
    ui.saveMsg.after(retry);
  }
  retry.disabled = false;
  retry.hidden = false;
}

export async function load(): Promise<void> {
  const reply = await send({ type: 'getSettings' });
  if (!reply) {
    page.loadFailed = true;
    showLoadFailed();
    return;
  }
  page.loadFailed = false;
  const retry = document.getElementById('retryLoad');
  if (retry) {
    retry.hidden = true;
    ui.saveMsg.textContent = '';
  }
  fillForm(ui, reply);
  page.customSoundData = typeof reply.customSound === 'string' ? reply.customSound : '';
  showLoadedSound();
  syncSoundRow();
  page.loaded = true;
  setFieldsEnabled(true);
}

function failText(reply: Ack | null): string {
  return 'Save failed — ' + ((reply && !reply.ok && reply.error) || 'service unavailable');
}

async function save(): Promise<void> {
  // Until a record has loaded, the controls hold no one's settings: saving them would overwrite the stored ones.
  if (!page.loaded) {
    if (page.loadFailed) showLoadFailed();
    else fail(ui.saveMsg, NO_SERVICE);
    return;
  }
  const settings = await collectSettings(ui.saveMsg);
  if (!settings) return;
  const mine = ++page.saveSeq;
  const reply = await send({ type: 'setSettings', settings });
  if (mine !== page.saveSeq) return; // a newer save reports for both
  if (reply?.ok) {
    show(ui.saveMsg, 'Saved ✓', 'var(--green)', SAVED_MS);
  } else {
    fail(ui.saveMsg, failText(reply));
  }
}

async function close(): Promise<void> {
  try {
    const tab = await pageRuntime().tabs?.getCurrent();
    if (tab && typeof tab.id === 'number') {
      await pageRuntime().tabs.remove(tab.id);
      return;
    }
  } catch {
    /* fall through to closing the window */
  }
  window.close();
}

export function runOptionsPage(): void {
  bindControls();
  setFieldsEnabled(false);
  page.customSoundData = '';
  ui.soundMode.addEventListener('change', syncSoundRow);
  ui.soundFile.addEventListener('change', upload);
  ui.soundPreview.addEventListener('click', preview);
  for (const [slider, shown] of [
    [ui.fibMinScore, ui.fibMinScoreVal], [ui.fibAdxMin, ui.fibAdxMinVal], [ui.boMinScore, ui.boMinScoreVal],
  ] as const) {
    slider.addEventListener('input', () => { shown.textContent = slider.value; });
  }
  ui.save.addEventListener('click', () => { void save(); });
  ui.closeBtn.addEventListener('click', () => { void close(); });
  void load();
}
