// Clipboard writes and PNG saving. The main page calls the host; frames ask the main page.

import { logErr } from './errlog';
import { errorText } from '../runtime/errors';
import { dataUrlBytes, hostCall, toBase64, toBytes } from './host';
import { HOST_CALL } from '../host/contract';
import { sendMessage } from './dispatch';
import { senderSource } from './state';
import type { MessageListener } from '../runtime/types';

const DEFAULT_PNG_NAME = 'kestrova.png';

function replaceClipboard(writeText: (text: string) => Promise<void>, write: (items: ClipboardItems) => Promise<void>): void {
  try {
    const cb = navigator.clipboard;
    if (!cb) return;
    Object.defineProperty(cb, 'writeText', { value: writeText, configurable: true, writable: true });
    Object.defineProperty(cb, 'write', { value: write, configurable: true, writable: true });
  } catch {
    /* the page keeps its own clipboard */
  }
}

/** The first image among the items, as bytes; items without one are skipped. */
async function firstImage(items: ClipboardItems): Promise<Uint8Array | null> {
  for (const item of Array.from(items ?? [])) {
    const type = item.types.find((t) => t.startsWith('image/'));
    if (!type) continue;
    const blob = await item.getType(type);
    return new Uint8Array(await blob.arrayBuffer());
  }
  return null;
}

export function installHostClipboard(): void {
  replaceClipboard(
    async (text) => { await hostCall(HOST_CALL.clipboardWriteText, { text: String(text) }); },
    async (items) => {
      const bytes = await firstImage(items);
      if (bytes) await hostCall(HOST_CALL.clipboardWritePng, { base64: toBase64(bytes) });
    },
  );
}

function ask(msg: Record<string, unknown>, failure: string): Promise<void> {
  return new Promise((resolve, reject) => {
    sendMessage(msg, (r) => {
      if (r && typeof r === 'object' && (r as { ok?: unknown }).ok === true) resolve();
      else reject(new Error(failure));
    });
  });
}

export function installFrameClipboard(): void {
  replaceClipboard(
    (text) => ask({ type: '__fibclip_text', text }, 'clipboard failed'),
    async (items) => {
      const bytes = await firstImage(items);
      if (bytes) await ask({ type: '__fibclip_image', bytes }, 'clipboard image failed');
    },
  );
}

const SERVICE_TYPES = new Set(['__fibclip_text', '__fibclip_image', '__fibsave_png']);

async function savePng(name: string, bytes: Uint8Array): Promise<void> {
  const path = await hostCall(HOST_CALL.dialogSave, {
    defaultPath: name,
    filters: [{ name: 'PNG image', extensions: ['png'] }],
  });
  if (typeof path !== 'string' || !path) return; // cancelled
  await hostCall(HOST_CALL.fsWriteFile, { path, base64: toBase64(bytes) });
}

/** The main page's first listener: clipboard and saving for the application's pages and frames. */
export const pageServiceListener: MessageListener = (msg, sender, sendResponse) => {
  const type = msg?.type;
  if (typeof type !== 'string' || !SERVICE_TYPES.has(type)) return undefined;
  if (senderSource.get(sender) !== 'page') {
    sendResponse({ ok: false, error: 'clipboard and file saving are only for the application pages' });
    return true;
  }
  if (type === '__fibsave_png') {
    const name = typeof msg.name === 'string' && msg.name ? msg.name : DEFAULT_PNG_NAME;
    Promise.resolve()
      .then(() => savePng(name, toBytes(msg.bytes)))
      .then(
        () => sendResponse({ ok: true }),
        (e) => {
          logErr('save-png', e);
          sendResponse({ ok: false, error: errorText(e).slice(0, 200) });
        },
      );
    return true;
  }
  const text = type === '__fibclip_text';
  Promise.resolve()
    .then(() => text
      ? hostCall(HOST_CALL.clipboardWriteText, { text: typeof msg.text === 'string' ? msg.text : '' })
      : hostCall(HOST_CALL.clipboardWritePng, { base64: toBase64(toBytes(msg.bytes)) }))
    .then(
      () => sendResponse({ ok: true }),
      (e) => {
        logErr(text ? 'clip-text' : 'clip-image', e);
        sendResponse({ ok: false });
      },
    );
  return true;
};

// Object URLs made in this frame, so that a download link's picture is read from its Blob:
// the page's policy refuses fetching blob: and data: addresses.
const blobs = new Map<string, Blob>();
const BLOBS_KEPT = 32;

function trackObjectUrls(): void {
  const create = URL.createObjectURL.bind(URL);
  const revoke = URL.revokeObjectURL.bind(URL);
  URL.createObjectURL = (obj: Blob | MediaSource) => {
    const url = create(obj);
    if (obj instanceof Blob) {
      blobs.set(url, obj);
      if (blobs.size > BLOBS_KEPT) blobs.delete(blobs.keys().next().value!);
    }
    return url;
  };
  URL.revokeObjectURL = (url: string) => {
    blobs.delete(url);
    revoke(url);
  };
}

async function linkBytes(href: string): Promise<Uint8Array> {
  if (href.startsWith('data:')) return dataUrlBytes(href);
  const blob = blobs.get(href);
  if (!blob) throw new Error('unknown object URL');
  return new Uint8Array(await blob.arrayBuffer());
}

/** Download links in a frame hand their picture to the main page's save dialog. */
export function interceptDownloads(): void {
  trackObjectUrls();
  document.addEventListener('click', (ev) => {
    const target = ev.target as Element | null;
    const link = target && typeof target.closest === 'function'
      ? (target.closest('a[download]') as HTMLAnchorElement | null)
      : null;
    if (!link) return;
    const href = link.href;
    if (!href.startsWith('blob:') && !href.startsWith('data:')) return;
    ev.preventDefault();
    ev.stopPropagation();
    const name = link.getAttribute('download') || DEFAULT_PNG_NAME;
    linkBytes(href).then(
      (bytes) => sendMessage({ type: '__fibsave_png', name, bytes }, () => {}),
      () => {},
    );
  }, true);
}
