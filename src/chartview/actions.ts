// The top bar's buttons: the share picture to the clipboard, to a file and to a post; refresh; close.
import { sharePageUrl } from '../core/branding';
import { renderSharePng, shareText } from '../core/sharecard';
import { pageRuntime } from '../ui/runtime';
import { el } from '../ui/dom';
import { flashCaption } from '../ui/caption';
import { loadCandles, showNote } from './view';
import { page } from './state';
import { NO_SETUP, downloadName } from './texts';

export const FLASH_MS = 2200;
const REVOKE_MS = 10_000;

export const CAPTIONS = {
  copy: '🖼 copy image',
  download: '⬇ download',
  share: '𝕏 share',
} as const;

/** Shows `ok` on the button, then `revert`; a newer caption gets its full time. */
export function flash(btn: HTMLElement, ok: string, revert: string): void {
  flashCaption(btn, ok, revert, FLASH_MS);
}

export async function sharePng(): Promise<Blob> {
  if (!page.setup || !page.candles || page.candles.length === 0) throw new Error('no chart loaded');
  return renderSharePng(page.setup, page.candles, page.shareLayout, page.dateFormat);
}

async function copyToClipboard(png: Blob): Promise<void> {
  await navigator.clipboard.write([new ClipboardItem({ 'image/png': png })]);
}

/** Runs a picture action; any failure reads "failed" on its button. */
async function attempt(btn: HTMLElement, revert: string, action: () => Promise<void>): Promise<void> {
  try {
    await action();
  } catch {
    flash(btn, 'failed', revert);
  }
}

export function copyImage(btn: HTMLElement): Promise<void> {
  return attempt(btn, CAPTIONS.copy, async () => {
    await copyToClipboard(await sharePng());
    flash(btn, '✓ copied', CAPTIONS.copy);
  });
}

/** The bridge takes the link's click to the main page's save dialog; the outcome is not told. */
export function download(btn: HTMLElement): Promise<void> {
  return attempt(btn, CAPTIONS.download, async () => {
    const png = await sharePng();
    const url = URL.createObjectURL(png);
    const link = el('a', { href: url, download: downloadName(page.setup!, Date.now()) });
    link.hidden = true;
    document.body.append(link);
    try {
      link.click();
    } finally {
      link.remove();
      setTimeout(() => URL.revokeObjectURL(url), REVOKE_MS);
    }
    flash(btn, '✓ saved', CAPTIONS.download);
  });
}

export function share(btn: HTMLElement): Promise<void> {
  return attempt(btn, CAPTIONS.share, async () => {
    const png = await sharePng();
    await copyToClipboard(png);
    flash(btn, '✓ image copied', CAPTIONS.share);
    if (page.setup) await pageRuntime().tabs.create({ url: sharePageUrl(shareText(page.setup)) });
  });
}

export async function refresh(): Promise<void> {
  // Without a setup there is nothing to ask for, and the note says how to get one.
  if (page.setupRead && !page.setup) {
    showNote(NO_SETUP);
    return;
  }
  showNote('refreshing…');
  // Still starting: the start loads the candles itself as soon as it has read the setup.
  if (!page.setupRead) return;
  await loadCandles();
}

export async function closeView(): Promise<void> {
  try {
    const tab = await pageRuntime().tabs?.getCurrent();
    if (tab && typeof tab.id === 'number') {
      await pageRuntime().tabs.remove(tab.id);
      return;
    }
  } catch {
    /* not in an overlay: close the window */
  }
  window.close();
}
