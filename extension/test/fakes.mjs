// Stand-ins for what the browser gives the extension and the page: the extension API (ports that
// carry copies of messages, later, the way the browser does), storage areas, windows, frames with
// their own window object, and a native host the test answers. The real content script, the real
// background and the real page library run against these.
import { readFileSync } from 'node:fs';
import { runInNewContext } from 'node:vm';

export const extensionID = 'quillory-test-id';
export const extensionBase = `chrome-extension://${extensionID}/`;
const contentScript = readFileSync(new URL('../src/content.js', import.meta.url), 'utf8');

/** A clock whose time moves only when the test says so. */
export class Clock {
  now = 0;
  timers = new Map();
  last = 0;
  setTimeout(f, ms) { this.timers.set(++this.last, { at: this.now + ms, f }); return this.last; }
  clearTimeout(id) { this.timers.delete(id); }
  advance(ms) {
    this.now += ms;
    for (const [id, t] of [...this.timers].sort((a, b) => a[1].at - b[1].at)) {
      if (t.at <= this.now && this.timers.has(id)) { this.timers.delete(id); t.f(); }
    }
  }
}

export const later = () => new Promise((resolve) => setImmediate(resolve));

/** Lets every message in flight arrive (each hop takes one turn). */
export async function settle(turns = 20) {
  for (let i = 0; i < turns; i++) await later();
}

function event() {
  const listeners = new Set();
  return {
    addListener: (f) => listeners.add(f),
    removeListener: (f) => listeners.delete(f),
    fire: (...args) => { for (const f of [...listeners]) f(...args); },
    get count() { return listeners.size; },
  };
}

/**
 * Two ends of a port. A message arrives as a copy on the other end; disconnect tells only the
 * other end. `limit` emulates the browser's refusal of a message too large to carry.
 */
function portPair(name, sender, limit = Infinity) {
  const end = (other) => {
    const self = { name, connected: true, onMessage: event(), onDisconnect: event() };
    self.postMessage = (message) => {
      if (!self.connected) throw new Error('Attempting to use a disconnected port object');
      if (JSON.stringify(message).length > limit) throw new Error('Message length exceeded maximum allowed length.');
      const copy = structuredClone(message);
      setImmediate(() => { if (other().connected) other().onMessage.fire(copy, other()); });
    };
    self.disconnect = () => {
      if (!self.connected) return;
      self.connected = false;
      setImmediate(() => {
        if (!other().connected) return;
        other().connected = false;
        other().onDisconnect.fire(other());
      });
    };
    return self;
  };
  let a = null;
  let b = null;
  a = end(() => b);
  b = end(() => a);
  b.sender = sender;
  return [a, b];
}

/** A storage area: what it holds is in `items`; `failing` makes every read throw. */
export function storageArea() {
  const items = new Map();
  return {
    items,
    failing: false,
    async get(key) {
      if (this.failing) throw new Error('storage is not available');
      if (key === null) return Object.fromEntries(structuredClone([...items]));
      return items.has(key) ? { [key]: structuredClone(items.get(key)) } : {};
    },
    async set(values) { for (const [k, v] of Object.entries(values)) items.set(k, structuredClone(v)); },
    async remove(keys) { for (const key of [keys].flat()) items.delete(key); },
  };
}

/**
 * The part of IndexedDB the extension uses: one database of object stores with a key path;
 * `records(store)` is what a store holds; `failing` makes opening fail.
 */
export function fakeIndexedDB() {
  const stores = new Map();
  const factory = {
    failing: false,
    records: (name) => stores.get(name) ?? new Map(),
    open() {
      const opening = {};
      setImmediate(() => {
        if (factory.failing) {
          opening.error = new Error('IndexedDB is not available');
          opening.onerror?.();
          return;
        }
        const db = {
          createObjectStore(name, { keyPath }) { stores.set(name, new Map()); stores.get(name).keyPath = keyPath; },
          transaction(name) {
            const store = stores.get(name);
            const transaction = {};
            const done = (result) => {
              const request = { result };
              setImmediate(() => transaction.oncomplete?.());
              return request;
            };
            transaction.objectStore = () => ({
              getAll: () => done([...store.values()].map((v) => structuredClone(v))),
              put: (value) => { store.set(value[store.keyPath], structuredClone(value)); return done(undefined); },
              delete: (key) => { store.delete(key); return done(undefined); },
            });
            return transaction;
          },
        };
        opening.result = db;
        if (stores.size === 0) opening.onupgradeneeded?.();
        opening.onsuccess?.();
      });
      return opening;
    },
  };
  return factory;
}

/**
 * The browser around one extension: its background's API (`api`), the hosts it started, the
 * windows it opened, and frames with content scripts.
 */
export function fakeBrowser({ messageLimit = Infinity } = {}) {
  const hosts = [];
  const windows = [];
  const pagePorts = [];
  const unplayed = [];
  const waiters = [];
  let lastWindow = 1;
  let lastTab = 0;
  const onConnect = event();
  const onRemoved = event();
  const onActivated = event();
  const onFocusChanged = event();
  /** The browser's own window (id 1) and its tabs: which is active, whether the window has the focus. */
  const browserWindow = { id: 1, focused: true };
  const tabs = new Map();
  const api = {
    runtime: {
      id: extensionID,
      lastError: undefined,
      onConnect,
      getManifest: () => ({ version: '0.2.4' }),
      getURL: (path) => extensionBase + path,
      connectNative(application) {
        const [extensionEnd, hostEnd] = portPair(application, undefined);
        const host = { port: hostEnd, received: [], get ended() { return !hostEnd.connected; } };
        hostEnd.onMessage.addListener((m) => { host.received.push(m); host.onRequest?.(m, host); });
        host.answer = (members) => hostEnd.postMessage({ nonce: host.received.at(-1).nonce, api: '1.0', result: 'ok', ...members });
        hosts.push(host);
        return extensionEnd;
      },
    },
    storage: { local: storageArea(), session: storageArea() },
    tabs: {
      async get(id) {
        const tab = tabs.get(id);
        if (!tab) throw new Error(`No tab with id: ${id}.`);
        return { id, active: tab.active, windowId: browserWindow.id };
      },
      onActivated,
    },
    windows: {
      async get(id) {
        if (id !== browserWindow.id) throw new Error(`No window with id: ${id}.`);
        return { ...browserWindow };
      },
      async getAll() {
        const incognito = [...tabs.values()].some((t) => t.incognito && !t.closed);
        return [{ id: browserWindow.id, incognito: false }, ...(incognito ? [{ id: 99, incognito: true }] : [])];
      },
      onFocusChanged,
      async create({ url, type }) {
        const win = { id: ++lastWindow, url, type, open: true };
        windows.push(win);
        const waiter = waiters.shift();
        if (waiter) waiter(win);
        else unplayed.push(win);
        return { id: win.id };
      },
      async remove(id) {
        const win = windows.find((w) => w.id === id);
        if (!win?.open) throw new Error(`No window with id: ${id}`);
        win.open = false;
        setImmediate(() => onRemoved.fire(id));
      },
      onRemoved,
    },
  };

  /**
   * A frame at `url` in a tab whose top page is `top`, with the real content script. Its window
   * delivers a copy of each message to its listeners, later, with the source and origin the
   * browser would give.
   */
  /**
   * A tab of the browser's window: `active` whether the person shows it; `incognito` and
   * `cookieStoreId` its partition.
   */
  function tab({ active = true, incognito = false, cookieStoreId } = {}) {
    const t = { id: ++lastTab, active, incognito, cookieStoreId };
    tabs.set(t.id, t);
    return t;
  }

  /** The person turns to tab `t` in the browser's window. */
  function activate(t) {
    for (const other of tabs.values()) other.active = other === t;
    onActivated.fire({ tabId: t.id, windowId: browserWindow.id });
  }

  /** Closes the tabs of private windows, and with them the one private window. */
  function closePrivateWindow() {
    for (const t of tabs.values()) if (t.incognito) t.closed = true;
    onRemoved.fire(99);
  }

  /** The browser's window gains or loses the focus. */
  function focus(focused) {
    browserWindow.focused = focused;
    onFocusChanged.fire(focused ? browserWindow.id : -1);
  }

  function frame(url, { top = url, frameId = top === url ? 0 : 7, tab: inTab = tab(), documentLifecycle } = {}) {
    const origin = new URL(url).origin;
    const listeners = new Set();
    const posted = [];
    const context = { invalidated: false };
    const win = {
      addEventListener: (_type, f) => listeners.add(f),
      removeEventListener: (_type, f) => listeners.delete(f),
      postMessage(data, target) {
        if (target !== origin) throw new Error(`posted to ${target}, not to the frame's own origin`);
        posted.push(structuredClone(data));
        win.deliver({ source: win, origin, data: structuredClone(data) });
      },
      /** Delivers an event as the browser would, from any source and origin. */
      deliver(e) { setImmediate(() => { for (const f of [...listeners]) f(e); }); },
    };
    // The browser's record of the sender, as it is when a port opens.
    const senderNow = () => ({ id: extensionID, url, origin, frameId, documentLifecycle,
                               tab: { id: inTab.id, url: top, active: inTab.active, incognito: inTab.incognito,
                                      ...(inTab.cookieStoreId ? { cookieStoreId: inTab.cookieStoreId } : {}) } });
    const sender = senderNow();
    const chrome = {
      runtime: {
        get id() { return context.invalidated ? undefined : extensionID; },
        connect({ name }) {
          if (context.invalidated) throw new Error('Extension context invalidated.');
          const [contentEnd, backgroundEnd] = portPair(name, senderNow(), messageLimit);
          pagePorts.push(backgroundEnd);
          setImmediate(() => onConnect.fire(backgroundEnd));
          return contentEnd;
        },
      },
    };
    const f = { url, origin, window: win, posted, sender, listeners, tab: inTab,
                /** The extension was reloaded: this script's context is gone. */
                invalidate() { context.invalidated = true; },
                /** The script itself was removed with its extension: nothing answers. */
                unload() { listeners.clear(); } };
    runInNewContext(contentScript, { window: win, location: { origin }, chrome, JSON, Map, String,
                                      setTimeout: (f, ms) => globalThis.setTimeout(f, ms) });
    return f;
  }

  /**
   * Plays the person in the next consent window: reads the question (the names, then the
   * certificates, merged), then `decide(question)` gives the decision ({allowed, remember}), or
   * null to close the window. With `early`, decides on the names alone, before the certificates.
   */
  async function consent(decide, { early = false } = {}) {
    const win = await nextWindow();
    const [pageEnd, backgroundEnd] = portPair('consent', { id: extensionID, url: win.url });
    onConnect.fire(backgroundEnd);
    const messages = [];
    let arrived = () => {};
    pageEnd.onMessage.addListener((m) => { messages.push(m); arrived(); });
    pageEnd.postMessage({ key: new URL(win.url).searchParams.get('key') });
    const nextMessage = async (count) => {
      while (messages.length < count) await new Promise((resolve) => { arrived = resolve; });
      return messages[count - 1];
    };
    await nextMessage(early ? 1 : 2);
    const shown = Object.assign({}, ...messages);
    win.nextMessage = () => nextMessage(messages.length + 1);
    const decision = await decide(shown, win);
    if (decision === null) await api.windows.remove(win.id);
    else pageEnd.postMessage(decision);
    await settle();
    return { question: shown, window: win };
  }

  /** A port from the extension's own page at `path` (e.g. src/popup.html): the page's end. */
  function extensionPage(path, name) {
    const [pageEnd, backgroundEnd] = portPair(name, { id: extensionID, url: extensionBase + path });
    onConnect.fire(backgroundEnd);
    return pageEnd;
  }

  /** The next consent window opened that no test played yet. */
  function nextWindow() {
    return unplayed.length > 0 ? Promise.resolve(unplayed.shift()) : new Promise((resolve) => waiters.push(resolve));
  }

  /** The extension reloaded: its background's ports and hosts end. */
  function reload() {
    for (const port of pagePorts) port.disconnect();
    for (const host of hosts) host.port.disconnect();
  }

  const indexedDB = fakeIndexedDB();
  return { api, indexedDB, hosts, windows, frame, tab, activate, focus, closePrivateWindow, consent, extensionPage, nextWindow, reload,
           onConnect };
}

/**
 * A host that answers by itself: its version, the listing `certificates`, signatures; SIGN and
 * SIGN_BATCH wait for the test when `holdSigning` is set.
 */
export function answering(browser, certificates, { holdSigning = false } = {}) {
  const hold = [];
  const start = browser.api.runtime.connectNative;
  browser.api.runtime.connectNative = (application) => {
    const port = start(application);
    const host = browser.hosts.at(-1);
    host.onRequest = (m) => {
      if (m.type === 'VERSION') host.answer({ host_version: '0.2.4' });
      else if (m.type === 'CERT') host.answer({ certificates });
      else if (holdSigning) hold.push(host);
      else if (m.type === 'SIGN') host.answer({ signature: 'AAAA' });
      else host.answer({ signatures: m.items.map(() => ({ result: 'ok', signature: 'AAAA' })) });
    };
    return port;
  };
  return hold;
}

/** A listing entry as the host writes it. */
export function listed(id, holder) {
  return { id, subject: `CN=${holder},O=Org`, issuer: 'CN=AC Teste,O=ICP', not_before: '2026-01-01T00:00:00Z',
           not_after: '2027-06-30T00:00:00Z', kind: 'A1', certificate_der: 'MAA=' };
}
