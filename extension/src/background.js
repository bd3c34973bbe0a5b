// The extension's background: takes each request a content script relays, checks it, and hands
// it to the one host session. Chromium runs this as a service worker, which the browser may stop
// when idle; an open native port keeps it running, so the host and the in-flight signing live as
// long as the worker does, and a worker started afresh begins with no host and no signing.
import { checkPageRequest } from './checks.js';
import { failure } from './errors.js';
import { senderOrigin } from './origin.js';
import { HostSession } from './session.js';

const hostName = 'com.quillory.host';
const api = /** @type {typeof chrome} */ (globalThis.browser ?? globalThis.chrome);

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

// One port per request from a content script: the sender is the browser's record of the frame.
api.runtime.onConnect.addListener((port) => {
  if (port.name !== 'quillory' || port.sender?.id !== api.runtime.id) return;
  const gone = new AbortController();
  let answered = false;
  port.onDisconnect.addListener(() => gone.abort());
  port.onMessage.addListener(async (message) => {
    if (answered) return;
    answered = true;
    const answer = await handle(message?.text, port.sender, gone.signal);
    if (!gone.signal.aborted) port.postMessage(answer);
  });
});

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
  if ('error' in checked) return failure('invalid_request', checked.error);
  const answer = await session.request(checked.request, from.origin, signal);
  if (answer.ok && checked.request.type === 'VERSION') {
    return { ...answer, extension_version: api.runtime.getManifest().version };
  }
  return answer;
}
