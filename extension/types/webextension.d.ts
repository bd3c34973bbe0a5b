// The part of the browsers' extension API that the extension uses, as Chromium and Firefox
// document it (Firefox also offers it under `browser`; the code takes either).
declare namespace chrome.runtime {
  interface MessageSender {
    id?: string;
    url?: string;
    origin?: string;
    frameId?: number;
    /** Chromium: "prerender", "active", "cached", "pending_deletion"; Firefox does not tell. */
    documentLifecycle?: string;
    tab?: { id?: number; url?: string; incognito?: boolean; cookieStoreId?: string };
  }
  interface Port {
    name: string;
    sender?: MessageSender;
    /** Firefox: why the port ended. */
    error?: { message: string };
    postMessage(message: unknown): void;
    disconnect(): void;
    onMessage: Event<(message: any, port: Port) => void>;
    onDisconnect: Event<(port: Port) => void>;
  }
  interface Event<T> {
    addListener(callback: T): void;
    removeListener(callback: T): void;
  }
  const id: string;
  const lastError: { message?: string } | undefined;
  function connectNative(application: string): Port;
  function connect(info: { name: string }): Port;
  function getManifest(): { version: string };
  function getURL(path: string): string;
  const onConnect: Event<(port: Port) => void>;
}

declare namespace chrome.storage {
  interface StorageArea {
    get(keys: string | null): Promise<Record<string, unknown>>;
    set(items: Record<string, unknown>): Promise<void>;
    remove(keys: string | string[]): Promise<void>;
  }
  const local: StorageArea;
  /** Emptied when the browser closes. */
  const session: StorageArea;
}

declare namespace chrome.i18n {
  /** The text of a message of _locales/ in the browser's language; '' when there is none. */
  function getMessage(name: string, substitutions?: string[]): string;
}

declare namespace chrome.windows {
  function create(data: { url: string; type: 'popup'; width: number; height: number; focused: boolean }): Promise<{ id?: number }>;
  function get(windowId: number): Promise<{ id?: number; focused: boolean }>;
  function getAll(): Promise<{ id?: number; incognito: boolean }[]>;
  function remove(windowId: number): Promise<void>;
  const onRemoved: chrome.runtime.Event<(windowId: number) => void>;
  const onFocusChanged: chrome.runtime.Event<(windowId: number) => void>;
}

declare namespace chrome.tabs {
  function get(tabId: number): Promise<{ id?: number; active: boolean; windowId: number }>;
  const onActivated: chrome.runtime.Event<(info: { tabId: number; windowId: number }) => void>;
}

declare var browser: typeof chrome | undefined;
