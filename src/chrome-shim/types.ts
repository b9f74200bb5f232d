// The browser-extension facilities that the bridges provide under `chrome`, in the pages and in
// the scanner worker, and the envelopes the main page and the worker exchange.

export interface RuntimeMessage {
  type?: string;
  [field: string]: unknown;
}

export type SendResponse = (resp?: unknown) => void;
/** Claims the message by returning exactly true; may then answer later through sendResponse. */
export type MessageListener = (
  msg: RuntimeMessage,
  sender: Record<string, never>,
  sendResponse: SendResponse,
) => unknown;
export type ChangeListener = () => void;

export interface StorageArea {
  get(keys: string | string[]): Promise<Record<string, unknown>>;
  set(items: Record<string, unknown>): Promise<void>;
  remove(key: string): Promise<void>;
  onChanged: { addListener(cb: ChangeListener): void };
}

export interface NotificationRequest {
  title?: string;
  message?: string;
  silent?: boolean;
  [field: string]: unknown;
}

export interface AlarmInfo {
  periodInMinutes?: number;
  when?: number;
}

export interface Alarm {
  name: string;
  periodInMinutes?: number;
}

export interface ExtensionRuntime {
  storage: {
    local: StorageArea;
    session: StorageArea;
    onChanged: { addListener(cb: ChangeListener): void };
  };
  runtime: {
    sendMessage(msg: RuntimeMessage, cb?: (resp?: unknown) => void): void;
    onMessage: { addListener(listener: MessageListener): void };
    lastError: undefined;
    getURL(path: string): string;
    openOptionsPage?(): void;
  };
  notifications: { create(opts: NotificationRequest, cb?: () => void): void };
  /** Worker only. */
  alarms?: {
    create(name: string, info: AlarmInfo): Promise<void>;
    get(name: string): Promise<Alarm | undefined>;
    onAlarm: { addListener(cb: (alarm: { name: string }) => void): void };
  };
  /** Pages only. */
  tabs?: {
    create(props: { url: string }): Promise<void>;
    getCurrent(): Promise<{ id: number }>;
    remove(id?: unknown): Promise<void>;
  };
}

export type BridgeEnvelope =
  | { kind: 'proxy'; id: number; op: string; args: unknown[] }
  | { kind: 'proxyResult'; id: number; ok: boolean; value?: unknown }
  | { kind: 'bus'; id: number; msg: RuntimeMessage }
  | { kind: 'busReply'; id: number; resp?: unknown }
  | { kind: 'workerBus'; id: number; msg: RuntimeMessage }
  /** The page's heartbeat, and the worker's answer to it. */
  | { kind: 'ping'; id: number }
  | { kind: 'pong'; id: number };

/**
 * Why the main page cannot save the program's data, when it cannot: in the session area under
 * this key, for the status line.
 */
export const STORAGE_FAULT_KEY = 'storageFault';

export interface StorageFault {
  /** Plain words: "the disk is full". */
  reason: string;
  /** The system's words and the file: "No space left on device: /home/…/store.journal". */
  detail: string;
}

export function getURL(path: string): string {
  return path.startsWith('/') ? path.slice(1) : path;
}
