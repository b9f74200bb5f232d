// The page's Notification, shown on the desktop through the host.

import type { HostHandle } from './channel';
import { HOST_CALL } from './contract';

type Permission = 'granted' | 'denied' | 'default';

function asPermission(v: unknown): Permission {
  return v === 'granted' || v === 'denied' ? v : 'default';
}

export function installNotification(handle: HostHandle): Promise<Permission> {
  let permission: Permission = 'default';

  const ask = (cmd: string): Promise<Permission> =>
    handle.invoke(cmd).then(
      (v) => (permission = asPermission(v)),
      () => permission,
    );

  class HostNotification extends EventTarget {
    static get permission(): Permission {
      return permission;
    }

    static requestPermission(callback?: (p: Permission) => void): Promise<Permission> {
      return ask(HOST_CALL.notificationRequest).then((p) => {
        callback?.(p);
        return p;
      });
    }

    readonly title: string;
    readonly body: string;
    readonly silent: boolean;
    readonly icon: string;
    onshow: ((ev: Event) => void) | null = null;
    onerror: ((ev: Event) => void) | null = null;
    onclick: ((ev: Event) => void) | null = null;
    onclose: ((ev: Event) => void) | null = null;

    constructor(title: string, options: { body?: string; silent?: boolean; icon?: string } = {}) {
      super();
      this.title = String(title);
      this.body = options.body === undefined ? '' : String(options.body);
      this.silent = options.silent === true;
      this.icon = options.icon === undefined ? '' : String(options.icon);
      if (permission !== 'granted') {
        queueMicrotask(() => this.fire('error'));
        return;
      }
      const args: Record<string, unknown> = { title: this.title, body: this.body, silent: this.silent };
      if (this.icon) args.icon = this.icon;
      handle.invoke(HOST_CALL.notificationNotify, args).then(
        () => this.fire('show'),
        () => this.fire('error'),
      );
    }

    close(): void {
      /* desktop notifications close by themselves */
    }

    private fire(type: 'show' | 'error'): void {
      const ev = new Event(type);
      this.dispatchEvent(ev);
      (type === 'show' ? this.onshow : this.onerror)?.call(this, ev);
    }
  }

  Object.defineProperty(globalThis, 'Notification', { value: HostNotification, configurable: true, writable: true });
  return ask(HOST_CALL.notificationPermission);
}
