// The extension's background: takes each request a content script relays, checks it, asks the
// person before a site sees a certificate, and hands it to the one host session. Chromium runs
// this as a service worker, which the browser may stop when idle; an open native port keeps it
// running, so the host and the in-flight signing live as long as the worker does, and a worker
// started afresh begins with no host and no signing. The person's choices live in memory,
// written through to storage and read back when the background starts.
import { checkPageRequest } from './checks.js';
import { failure } from './errors.js';
import { Grants } from './grants.js';
import { Admission, perOriginLimit, perTabLimit, totalLimit } from './limits.js';
import { isShownDocument, partitionOf, registrablePart, senderOrigin, topLevelOrigin } from './origin.js';
import { Permissions, decisionOf } from './permissions.js';
import { indexedDbStore } from './remembered-store.js';
import { HostSession, randomNonce } from './session.js';
import { gatherStatus, statusOrigin } from './status.js';

const hostName = 'com.quillory.host';
const consentPage = 'src/consent.html';
const popupPage = 'src/popup.html';
const api = /** @type {typeof chrome} */ (globalThis.browser ?? globalThis.chrome);
const extensionVersion = api.runtime.getManifest().version;

const session = new HostSession({
  connect(events) {
    const port = api.runtime.connectNative(hostName);
    port.onMessage.addListener((answer) => events.message(answer));
    port.onDisconnect.addListener(() => {
      // Chromium gives the reason in runtime.lastError, Firefox in the port.
      const error = port.error ?? api.runtime.lastError;
      events.ended(error?.message);
    });
    return { post: (message) => port.postMessage(message), close: () => port.disconnect() };
  },
});
// The grants live in memory, read once from storage when the background starts.
const grants = new Grants({ remembered: indexedDbStore(globalThis.indexedDB), session: api.storage.session });
const grantsLoaded = grants.load();
grantsLoaded.catch(() => {});
// Earlier versions kept remembered grants in storage.local, which content scripts can read (and,
// in Chromium before 140, write): they are dropped, not trusted.
api.storage.local.get(null).then((items) => {
  const stale = Object.keys(items).filter((key) => key.startsWith('grant:'));
  if (stale.length > 0) return api.storage.local.remove(stale);
}).catch(() => {});

// A private window's grants last as long as private browsing does: until its last window closes.
api.windows.onRemoved.addListener(async () => {
  try {
    if (!(await api.windows.getAll()).some((w) => w.incognito)) grants.forgetPartition('private');
  } catch {
    // The browser is closing.
  }
});

/** @type {import('./permissions.js').View} */
const view = {
  async shown(tabId) {
    const tab = await api.tabs.get(tabId);
    if (!tab.active) return false;
    return (await api.windows.get(tab.windowId)).focused;
  },
  onChange(listener) {
    const changed = () => listener();
    api.tabs.onActivated.addListener(changed);
    api.windows.onFocusChanged.addListener(changed);
    return () => {
      api.tabs.onActivated.removeListener(changed);
      api.windows.onFocusChanged.removeListener(changed);
    };
  },
};
const permissions = new Permissions({ grants, ask: askPerson, view, site: registrablePart });
const admission = new Admission();

/**
 * The consent windows open, by the key in their address.
 * @type {Map<string, {question: import('./permissions.js').Question,
 *                     decide(decision: import('./permissions.js').Decision | null): void}>}
 */
const questions = new Map();

api.runtime.onConnect.addListener((port) => {
  if (port.sender?.id !== api.runtime.id) return;
  if (port.name === 'consent') consentPort(port);
  else if (port.name === 'quillory') pagePort(port);
  else if (port.name === 'status') statusPort(port);
  else if (port.name === 'grants') grantsPort(port);
});

/**
 * One port per request from a content script: the sender is the browser's record of the frame,
 * and the port's end means that the frame went away or the page gave up.
 * @param {chrome.runtime.Port} port
 */
function pagePort(port) {
  const gone = new AbortController();
  let answered = false;
  port.onDisconnect.addListener(() => gone.abort());
  port.onMessage.addListener(async (message) => {
    if (answered) return;
    answered = true;
    let answer;
    try {
      answer = await handle(message?.text, port.sender, gone.signal);
    } catch (e) {
      answer = failure('host_failed', `the extension failed: ${e instanceof Error ? e.message : String(e)}`);
    }
    if (gone.signal.aborted) return;
    try {
      port.postMessage(answer);
    } catch (e) {
      // Too large to carry, or the frame went away meanwhile (then nothing can be told).
      try {
        port.postMessage(failure('host_failed', `the browser did not carry the answer: ${String(e)}`));
      } catch {}
    }
  });
}

/**
 * @param {unknown} text
 * @param {chrome.runtime.MessageSender | undefined} sender
 * @param {AbortSignal} signal
 * @returns {Promise<import('./answers.js').PageAnswer>}
 */
async function handle(text, sender, signal) {
  const from = senderOrigin(sender);
  if ('error' in from) return failure('invalid_request', from.error);
  const checked = checkPageRequest(text);
  if ('error' in checked) return failure(checked.code, checked.error);
  const { request, interactionMs } = checked;
  const origin = from.origin;
  const tabId = typeof sender?.tab?.id === 'number' ? sender.tab.id : null;
  if (request.type !== 'VERSION' && !isShownDocument(sender)) {
    // A prerendered or cached page: the person has not opened it, and the browser's record of
    // its tab names the page they see instead.
    return failure('permission_denied', 'a page that is not shown (prerendering, or cached) cannot ask');
  }
  const release = admission.admit(origin, tabId, request.type);
  if (!release) {
    return failure('busy', `too many requests wait already (at most ${perOriginLimit} per site, ` +
                           `${perTabLimit} per tab, one listing and one signing per tab, ${totalLimit} in the browser)`);
  }
  try {
    const host = () => session.request(request, origin, signal, interactionMs);
    if (request.type === 'VERSION') {
      const answer = await host();
      return answer.ok ? { ...answer, extension_version: extensionVersion } : answer;
    }
    await grantsLoaded;
    const asker = { origin, top: topLevelOrigin(sender, origin), partition: partitionOf(sender), tabId,
                    ...(checked.holder && { asked: checked.holder }) };
    if (request.type === 'CERT') return await permissions.list(asker, host, signal);
    if (request.cert_id !== undefined && !permissions.mayUse(asker, request.cert_id)) {
      return failure('permission_denied', 'the user has not shared this certificate with this site');
    }
    return await host();
  } finally {
    release();
  }
}

/**
 * Opens the consent window and waits for the person's decision.
 * @type {import('./permissions.js').Ask}
 */
function askPerson(question, signal) {
  const key = randomNonce();
  return new Promise((resolve) => {
    /** @type {number | undefined} */
    let windowId;
    /** @param {number} id */
    const closed = (id) => {
      if (id === windowId) decide(null);
    };
    /** @param {import('./permissions.js').Decision | null} decision */
    const decide = (decision) => {
      if (!questions.delete(key)) return;
      api.windows.onRemoved.removeListener(closed);
      if (windowId !== undefined) api.windows.remove(windowId).catch(() => {});
      resolve(decision);
    };
    questions.set(key, { question, decide });
    signal.addEventListener('abort', () => decide(null));
    api.windows.onRemoved.addListener(closed);
    const url = api.runtime.getURL(`${consentPage}?${new URLSearchParams({ key })}`);
    api.windows.create({ url, type: 'popup', width: 480, height: 560, focused: true }).then((created) => {
      windowId = created.id;
      if (!questions.has(key) && windowId !== undefined) api.windows.remove(windowId).catch(() => {});
    }, () => decide(null));
  });
}

/**
 * The consent window's port: it names its key, gets the question, sends the decision. Its end
 * (the window closed) is a refusal.
 * @param {chrome.runtime.Port} port
 */
function consentPort(port) {
  if (!port.sender?.url?.startsWith(api.runtime.getURL(consentPage))) return;
  /** @type {{question: import('./permissions.js').Question, decide(d: any): void} | undefined} */
  let entry;
  port.onDisconnect.addListener(() => entry?.decide(null));
  port.onMessage.addListener((message) => {
    if (entry) {
      entry.decide(decisionOf(message));
      return;
    }
    entry = questions.get(message?.key);
    if (!entry) {
      port.disconnect();
      return;
    }
    // The names at once, the certificates once the host listed them.
    const { certificates, ...names } = entry.question;
    port.postMessage(names);
    certificates.then((listed) => {
      try {
        port.postMessage({ certificates: listed });
      } catch {
        // The window closed meanwhile.
      }
    });
  });
}

/**
 * The toolbar popup's port: the host's state and how many certificates it lists, for the person
 * only. Only the popup page may ask (a content script's port names a page's address); the answer
 * goes to it alone and no grant is read or written.
 * @param {chrome.runtime.Port} port
 */
function statusPort(port) {
  if (!port.sender?.url?.startsWith(api.runtime.getURL(popupPage))) return;
  const closed = new AbortController();
  port.onDisconnect.addListener(() => closed.abort());
  gatherStatus((request) => session.request(request, statusOrigin, closed.signal)).then((status) => {
    if (!closed.signal.aborted) port.postMessage(status);
  });
}

/**
 * The toolbar popup's port for the grants: every grant when it connects and after each
 * "Remover" ({forget: key}). Only the popup page may ask.
 * @param {chrome.runtime.Port} port
 */
function grantsPort(port) {
  if (!port.sender?.url?.startsWith(api.runtime.getURL(popupPage))) return;
  const send = () => {
    try {
      port.postMessage(grants.all());
    } catch {
      // The popup closed.
    }
  };
  port.onMessage.addListener(async (message) => {
    if (typeof message?.forget === 'string') await grants.forget(message.forget).catch(() => {});
    send();
  });
  grantsLoaded.then(send, send);
}
