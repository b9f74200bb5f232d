// What the page bridge gives every page under `chrome`, as the panel, the chart view and the
// settings page use it. The bridge installs it before a page's script runs.

export interface PageMessage {
  type?: string;
  [field: string]: unknown;
}

export interface PageStorageArea {
  get(keys: string | string[]): Promise<Record<string, unknown>>;
  set(items: Record<string, unknown>): Promise<void>;
  onChanged: { addListener(cb: () => void): void };
}

export interface PageRuntime {
  storage: { local: PageStorageArea; session: PageStorageArea };
  runtime: {
    sendMessage(msg: PageMessage, cb?: (reply?: unknown) => void): void;
    lastError?: unknown;
    getURL(path: string): string;
    /** Opens the settings page over the panel. */
    openOptionsPage?(): void;
  };
  tabs: {
    /** A page of the application opens in an overlay frame, a web address in the system browser. */
    create(props: { url: string }): Promise<void>;
    getCurrent(): Promise<{ id?: unknown } | undefined>;
    remove(id?: unknown): Promise<void>;
  };
}

export function pageRuntime(): PageRuntime {
  return (globalThis as unknown as { chrome: PageRuntime }).chrome;
}
