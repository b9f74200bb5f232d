// Desktop notifications through the host, once the page knows it may show them.

import { hostCall } from './host';
import { HOST_CALL } from '../host/contract';
import { state } from './state';

/** `query` is the permission answer already asked for, if any. */
export function startPermissionCheck(query?: Promise<unknown>): void {
  state.permission = (async () => {
    try {
      if ((await (query ?? hostCall(HOST_CALL.notificationPermission))) === 'granted') return true;
      // Asked through the page's Notification where the host's one is installed, so that its
      // `permission` reads the answer too.
      const request = query ? globalThis.Notification?.requestPermission : undefined;
      return (await (request ? request.call(globalThis.Notification) : hostCall(HOST_CALL.notificationRequest))) === 'granted';
    } catch {
      return false;
    }
  })().then((granted) => {
    state.notifyGranted = granted;
    return granted;
  });
}

/** Waits for the permission answer rather than dropping what arrives before it. */
export async function showNotification(title: string, message: string, silent: boolean): Promise<void> {
  const granted = state.permission ? await state.permission : state.notifyGranted;
  if (!granted) return;
  await hostCall(HOST_CALL.notificationNotify, { title, body: message, silent });
}
