// The alert-sound controls: the custom-sound row, reading an uploaded file, and the preview.
import { pageRuntime } from '../ui/runtime';
import { MAX_SOUND_BYTES, page, ui } from './state';

export function syncSoundRow(): void {
  ui.customSoundRow.hidden = ui.soundMode.value !== 'custom';
}

function info(text: string): void {
  ui.soundInfo.textContent = text;
}

/** Size in whole KB: bytes of a file, or a data URL's characters at base64's 3 bytes per 4. */
export const kb = (bytes: number): number => Math.round(bytes / 1024);

export function showLoadedSound(): void {
  if (ui.soundMode.value === 'custom' && page.customSoundData) {
    info(`Custom sound loaded (${kb(page.customSoundData.length * 0.75)} KB)`);
  }
}

export function upload(): void {
  const file = ui.soundFile.files?.[0];
  if (!file) return;
  const seq = ++page.uploadSeq;
  if (file.size > MAX_SOUND_BYTES) {
    info(`File is ${kb(file.size)} KB — max 1024 KB`);
    ui.soundFile.value = '';
    return;
  }
  const reader = new FileReader();
  reader.onload = () => {
    if (seq !== page.uploadSeq) return; // a newer file was chosen meanwhile
    const url = reader.result;
    if (typeof url !== 'string' || !url.startsWith('data:audio/')) {
      info("That doesn't look like an audio file (.wav / .mp3)");
      return;
    }
    page.customSoundData = url;
    info(`Loaded: ${file.name} (${kb(file.size)} KB) — remember to Save`);
  };
  reader.readAsDataURL(file);
}

export function preview(): void {
  const mode = ui.soundMode.value;
  if (mode === 'none' || mode === 'system') return;
  const src = mode === 'custom' ? page.customSoundData : pageRuntime().runtime.getURL('sounds/' + mode + '.wav');
  if (!src) {
    info('Upload a custom sound first');
    return;
  }
  try {
    new Audio(src).play().catch(() => undefined);
  } catch {
    /* a preview that cannot play is not worth a message */
  }
}
