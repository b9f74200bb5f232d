// The browser-extension facilities under `chrome`, as the bridges provide them and the scanner
// service and the pages use them, with what the bridge itself stores for them to read. Neither
// side owns the contract, so it lives apart from both.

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

/**
 * Why the main page cannot save the program's data, when it cannot: in the session area under
 * this key, for the status line.
 */
export const STORAGE_FAULT_KEY = 'storageFault';

/**
 * What the saving of the data is up against, worst first: a write that did not reach the disk,
 * a disk that has not answered for a while, damage found at start, little room left.
 */
export type StorageFaultKind = 'fault' | 'held' | 'damage' | 'warning';

export interface StorageFault {
  /** Plain words: "the disk is full". */
  reason: string;
  /** The system's words and the file: "No space left on device: /home/…/store.journal". */
  detail: string;
  /** With a 'warning': the free bytes left on the disk. */
  bytes?: number;
  /** Missing: 'fault' (records stored before there were kinds). */
  kind?: StorageFaultKind;
  /** Epoch ms: when it began. */
  since?: number;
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
    /** The bridges never set it; the pages still check it, as they would a browser's. */
    lastError?: unknown;
    getURL(path: string): string;
    /** Opens the settings page over the panel. */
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
    /** A page of the application opens in an overlay frame, a web address in the system browser. */
    create(props: { url: string }): Promise<void>;
    getCurrent(): Promise<{ id: number }>;
    remove(id?: unknown): Promise<void>;
  };
}
