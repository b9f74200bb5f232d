// The page bridge: gives every page the `chrome` object. The main page installs it as "host"
// (storage owner, dispatcher, scanner supervisor); the framed pages install it as "client".

import { installNotification } from '../host/notification';
import { getHostHandle } from '../host/channel';
import { installFrameClipboard, installHostClipboard, interceptDownloads, pageServiceListener } from './clipboard';
import { combinedDispatch, sendMessage, serveStorageRequests } from './dispatch';
import { logErr } from './errlog';
import { JournalClient } from './journal';
import { createTab, openOverlay, removeTab } from './overlay';
import { showNotification, startPermissionCheck } from './notify';
import { alertSoundListener } from './sound';
import { clearSession, listenForOtherPages, localArea, sessionArea } from './storage';
import { startHeapCheck } from './supervisor';
import { state, type Role } from './state';
import type { ExtensionRuntime } from '../runtime/types';
import { getURL } from './types';

export { combinedDispatch, dispatchLocal, parentDispatch, workerDispatch, UNHANDLED } from './dispatch';
export { handleProxy, startScannerWorker } from './supervisor';
export { logErr } from './errlog';
export { lsGet } from './storage';
export { openOverlay } from './overlay';
export { CANDLE_STASH, ERR_LOG, JOURNAL_SEQ, LS_PREFIX, RPC_REQ, RPC_RES, SS_PREFIX } from './state';
export type * from './types';

if (typeof window !== 'undefined') {
  window.addEventListener('error', (ev) => logErr('window.onerror', ev.error ?? ev.message));
  window.addEventListener('unhandledrejection', (ev) => logErr('unhandledrejection', ev.reason));
}

function adoptParentHost(): void {
  try {
    const g = globalThis as { __KESTROVA_HOST__?: unknown; qt?: { webChannelTransport?: unknown } };
    if (g.__KESTROVA_HOST__ || g.qt?.webChannelTransport || window.parent === window) return;
    const parentHost = (window.parent as unknown as { __KESTROVA_HOST__?: unknown }).__KESTROVA_HOST__;
    if (parentHost) g.__KESTROVA_HOST__ = parentHost;
  } catch {
    /* the frame goes on without the host's services */
  }
}

function hideOwnCloseButtons(): void {
  const hide = () => {
    for (const el of Array.from(document.querySelectorAll<HTMLElement>('.closeX'))) el.style.display = 'none';
  };
  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', hide, { once: true });
  else hide();
}

function buildChrome(): ExtensionRuntime {
  return {
    storage: {
      local: localArea,
      session: sessionArea,
      onChanged: {
        addListener: (cb) => {
          state.localChangedCbs.push(cb);
          state.sessionChangedCbs.push(cb);
        },
      },
    },
    runtime: {
      sendMessage: (msg, cb) => sendMessage(msg, cb),
      onMessage: { addListener: (l) => { state.msgListeners.push(l); } },
      lastError: undefined,
      getURL,
      openOptionsPage: () => { void openOverlay('options.html'); },
    },
    notifications: {
      create: (opts, cb) => {
        void showNotification(String(opts?.title ?? ''), String(opts?.message ?? ''), opts?.silent === true)
          .catch(() => {});
        cb?.();
      },
    },
    tabs: {
      create: (props) => createTab(props),
      getCurrent: async () => ({ id: 1 }),
      remove: () => removeTab(),
    },
  };
}

function publish(bridge: ExtensionRuntime): void {
  const g = globalThis as { chrome?: Record<string, unknown> };
  const existing = g.chrome;
  if (existing && typeof existing === 'object') {
    for (const [k, v] of Object.entries(bridge)) {
      try {
        existing[k] = v;
      } catch {
        Object.defineProperty(existing, k, { value: v, configurable: true, writable: true });
      }
    }
  } else {
    g.chrome = bridge as unknown as Record<string, unknown>;
  }
}

export function installChromeShim(role: Role): void {
  state.role = role;

  if (role === 'client') {
    adoptParentHost();
    hideOwnCloseButtons();
    installFrameClipboard();
    interceptDownloads();
  }

  // The page's Notification asks the host for the permission; the bridge reuses that answer.
  let query: Promise<unknown> | undefined;
  try {
    const handle = getHostHandle();
    if (handle) query = installNotification(handle);
  } catch {
    /* the page keeps its own Notification */
  }
  startPermissionCheck(query);

  if (role === 'host') {
    clearSession();
    const journal = new JournalClient(getHostHandle(), { local: state.localChangedCbs, session: state.sessionChangedCbs });
    state.journal = journal;
    // Every storage request waits for what the journal puts back.
    state.storageReady = journal.open();
    serveStorageRequests();
  }

  listenForOtherPages();
  const bridge = buildChrome();

  if (role === 'host') {
    (window as unknown as { __kestroDispatch?: unknown }).__kestroDispatch = combinedDispatch;
    state.hostDispatch = combinedDispatch;
    state.msgListeners.push(pageServiceListener);
    installHostClipboard();
    startHeapCheck();
  }

  publish(bridge);
  state.msgListeners.push(alertSoundListener);
}
