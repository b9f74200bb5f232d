// Overlay frames over the main window, and the `tabs` members that open them.

import { hostCall } from './host';
import { HOST_CALL } from '../host/contract';
import { lsGet } from './storage';
import { CANDLE_STASH, SS_PREFIX, STASH_KEEP, stashFresh, state } from './state';

const OVERLAY_CLASS = 'fibOverlay';

interface OverlayElement extends HTMLElement {
  kestroClose?: () => void;
}

async function prefetchCandles(): Promise<void> {
  try {
    const setup = lsGet(SS_PREFIX, 'viewSetup') as { marketId?: unknown; tf?: unknown } | undefined;
    if (!setup || !setup.marketId || !state.hostDispatch) return;
    const reply = (await state.hostDispatch({ type: 'getCandles', marketId: setup.marketId, tf: setup.tf })) as
      | { ok?: unknown; candles?: unknown }
      | undefined;
    if (!reply || reply.ok !== true) return;
    const key = `${CANDLE_STASH}${String(setup.marketId)}|${String(setup.tf)}`;
    const now = Date.now();
    pruneStashes(key, now);
    localStorage.setItem(key, JSON.stringify({ t: now, candles: reply.candles }));
  } catch {
    /* the chart view asks for its candles itself */
  }
}

/**
 * Before a stash is written: those past their life go, and of the rest only the newest few stay,
 * so a long session's charts cannot crowd the board and the kept data out of page storage.
 */
function pruneStashes(writing: string, now: number): void {
  const kept: Array<{ key: string; t: number }> = [];
  const doomed: string[] = [];
  for (let i = 0; i < localStorage.length; i++) {
    const k = localStorage.key(i);
    if (k === null || !k.startsWith(CANDLE_STASH) || k === writing) continue;
    const t = (lsGet('', k) as { t?: unknown } | undefined)?.t;
    if (stashFresh(t, now)) kept.push({ key: k, t: t as number });
    else doomed.push(k);
  }
  kept.sort((a, b) => b.t - a.t);
  for (const { key } of kept.slice(STASH_KEEP)) doomed.push(key);
  for (const k of doomed) localStorage.removeItem(k);
}

export async function openOverlay(url: string): Promise<void> {
  if (state.hostDispatch && url.includes('chart')) await prefetchCandles();

  for (const el of Array.from(document.querySelectorAll<OverlayElement>(`.${OVERLAY_CLASS}`))) {
    if (el.getAttribute('data-url') === url) (el.kestroClose ?? (() => el.remove()))();
  }

  const overlay = document.createElement('div') as OverlayElement;
  overlay.className = OVERLAY_CLASS;
  overlay.setAttribute('data-url', url);
  Object.assign(overlay.style, {
    position: 'fixed', inset: '0', zIndex: '99999', background: 'rgba(6,8,12,0.72)',
    display: 'flex', flexDirection: 'row', alignItems: 'stretch', justifyContent: 'center',
    padding: '14px', boxSizing: 'border-box',
  });

  const frame = document.createElement('iframe');
  frame.src = url;
  Object.assign(frame.style, {
    flex: '1', maxWidth: '960px', border: '1px solid #30363d', borderRadius: '10px', background: '#0d1117',
  });

  const close = document.createElement('button');
  close.type = 'button';
  close.textContent = '✕';
  close.title = 'Close';
  Object.assign(close.style, {
    position: 'absolute', top: '20px', right: '22px', zIndex: '2', background: '#161b22', color: '#e6edf3',
    border: '1px solid #30363d', borderRadius: '6px', padding: '4px 10px', cursor: 'pointer', fontSize: '14px',
  });

  const onKey = (ev: KeyboardEvent) => {
    if (ev.key === 'Escape') remove();
  };
  const remove = () => {
    document.removeEventListener('keydown', onKey);
    overlay.remove();
  };
  overlay.kestroClose = remove;
  close.addEventListener('click', remove);
  overlay.addEventListener('click', (ev) => {
    if (ev.target === overlay) remove();
  });
  document.addEventListener('keydown', onKey);

  overlay.append(frame, close);
  document.body.appendChild(overlay);
}

export async function createTab(props: { url: string }): Promise<void> {
  const url = String(props?.url ?? '');
  if (/^https?:/i.test(url)) {
    await hostCall(HOST_CALL.openerOpen, { url });
    return;
  }
  await openOverlay(url.startsWith('/') ? url.slice(1) : url);
}

/** Closes the overlay that holds this frame; the main page itself has none. */
export async function removeTab(): Promise<void> {
  try {
    const holder = window.frameElement?.closest(`.${OVERLAY_CLASS}`) as OverlayElement | null | undefined;
    if (holder) (holder.kestroClose ?? (() => holder.remove()))();
  } catch {
    /* not framed, or the parent is gone */
  }
}
