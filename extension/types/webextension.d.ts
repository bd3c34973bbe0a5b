// The part of the browsers' extension API that the extension uses, as Chromium and Firefox
// document it (Firefox also offers it under `browser`; the code takes either).
declare namespace chrome.runtime {
  interface MessageSender {
    id?: string;
    url?: string;
    origin?: string;
    frameId?: number;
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
  }
  const id: string;
  const lastError: { message?: string } | undefined;
  function connectNative(application: string): Port;
  function connect(info: { name: string }): Port;
  function getManifest(): { version: string };
  const onConnect: Event<(port: Port) => void>;
}

declare var browser: typeof chrome | undefined;
