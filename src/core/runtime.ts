// The slice of the extension runtime that the scanner service uses. The worker bridge provides
// the real object as `globalThis.chrome`; tests install a stand-in of the same shape.

export interface StorageArea {
  get(keys: string | string[]): Promise<Record<string, unknown>>;
  set(items: Record<string, unknown>): Promise<unknown>;
  remove(key: string): Promise<unknown>;
}

export type MessageListener = (
  msg: any,
  sender: Record<string, never>,
  sendResponse: (resp?: unknown) => void,
) => unknown;

export interface ServiceRuntime {
  storage: { local: StorageArea; session: StorageArea };
  runtime: {
    sendMessage(msg: unknown, cb?: (resp?: unknown) => void): void;
    onMessage: { addListener(fn: MessageListener): void };
    getURL(path: string): string;
  };
  alarms: {
    create(name: string, info: { periodInMinutes?: number; when?: number }): unknown;
    get(name: string): Promise<{ name: string; periodInMinutes?: number } | undefined>;
    onAlarm: { addListener(fn: (alarm: { name: string }) => void): void };
  };
  notifications: {
    create(opts: Record<string, unknown>, cb?: () => void): unknown;
  };
}

export function rt(): ServiceRuntime {
  const c = (globalThis as { chrome?: ServiceRuntime }).chrome;
  if (!c) throw new Error('extension runtime not installed');
  return c;
}
