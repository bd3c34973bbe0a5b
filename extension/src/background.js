// The extension's background: takes each request a content script relays, checks it, asks the
// person before a site sees a certificate, and hands it to the one host session. Chromium runs
// this as a service worker, which the browser may stop when idle; an open native port keeps it
// running, so the host and the in-flight signing live as long as the worker does, and a worker
// started afresh begins with no host and no signing. The person's choices live in storage.
import { checkPageRequest } from './checks.js';
import { failure } from './errors.js';
import { Grants } from './grants.js';
import { Admission, perOriginLimit, totalLimit } from './limits.js';
import { senderOrigin, topLevelOrigin } from './origin.js';
import { Permissions, decisionOf } from './permissions.js';
import { HostSession, randomNonce } from './session.js';
import { gatherStatus, statusOrigin } from './status.js';

const hostName = 'com.quillory.host';
const consentPage = 'src/consent.html';
const popupPage = 'src/popup.html';
const api = /** @type {typeof chrome} */ (globalThis.browser ?? globalThis.chrome);

// The remembered grants say which certificates each site may see: out of the content scripts'
// reach where the browser allows it (Chromium; Firefox opens storage.local to them, and refuses).
try {
  api.storage.local.setAccessLevel?.({ accessLevel: 'TRUSTED_CONTEXTS' }).catch(() => {});
} catch {
  // A browser that knows the call for storage.session alone may also throw at once.
}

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
const permissions = new Permissions({
  grants: new Grants({ local: api.storage.local, session: api.storage.session }),
  ask: askPerson,
});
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
  const origin = from.origin;
  const release = admission.admit(origin);
  if (!release) {
    return failure('busy', `too many requests wait already (at most ${perOriginLimit} per site, ` +
                           `${totalLimit} in the browser)`);
  }
  try {
    const { request, interactionMs } = checked;
    const host = () => session.request(request, origin, signal, interactionMs);
    if (request.type === 'CERT') {
      return await permissions.list(origin, topLevelOrigin(sender, origin), host, signal, checked.holder);
    }
    if (request.cert_id !== undefined && !(await permissions.mayUse(origin, request.cert_id))) {
      return failure('permission_denied', 'the user has not shared this certificate with this site');
    }
    const answer = await host();
    if (answer.ok && request.type === 'VERSION') {
      return { ...answer, extension_version: api.runtime.getManifest().version };
    }
    return answer;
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
    api.windows.create({ url, type: 'popup', width: 480, height: 560 }).then((created) => {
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
    if (entry) port.postMessage(entry.question);
    else port.disconnect();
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
