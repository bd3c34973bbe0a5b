// Relays between the page and the extension's background. Takes only messages that the page's
// own window posted from its own origin, and answers only to that origin. A request is
// acknowledged once its port to the background is open, so that a page never waits on an
// extension that is gone: when this script outlived its extension (updated, reloaded, disabled),
// the page hears extension_reloaded. The page may ask whether a request is still alive ("ping")
// and may give one up ("cancel"), which ends its port: the background then drops it.
(() => {
  const api = globalThis.browser ?? globalThis.chrome;
  const origin = location.origin;
  /** @type {Map<string, chrome.runtime.Port>} requests waiting for their answer, by the page's id */
  const open = new Map();
  // A frame that floods gets busy here, before the background has to read its requests.
  const openLimit = 8;

  /** @param {object} message */
  function reply(message) {
    window.postMessage(message, origin);
  }

  /**
   * @param {string} id
   * @param {string} code
   * @param {string} message
   */
  function fail(id, code, message) {
    reply({ quillory: 'answer', id, answer: { ok: false, code, message } });
  }

  // After an update or reload, the old script's context is invalidated and loses its runtime id.
  const alive = () => {
    try {
      return typeof api?.runtime?.id === 'string';
    } catch {
      return false;
    }
  };
  // How long a port's end may come before the loss of the runtime id that explains it.
  const settleMs = 1000;
  const reloaded = 'the Quillory extension was updated, reloaded or disabled since this page loaded';

  /**
   * A failure of a living extension; extension_reloaded when it went away, which explains it.
   * @param {string} id
   * @param {string} code
   * @param {string} message
   */
  function failUnlessReloaded(id, code, message) {
    if (alive()) fail(id, code, message);
    else fail(id, 'extension_reloaded', reloaded);
  }

  window.addEventListener('message', (event) => {
    if (event.source !== window || event.origin !== origin) return;
    const data = event.data;
    if (typeof data !== 'object' || data === null) return;
    const id = data.id;
    if (typeof id !== 'string' || id.length > 64) return;
    if (data.quillory === 'ping') {
      if (open.has(id) && alive()) reply({ quillory: 'pending', id });
      else fail(id, 'extension_reloaded', reloaded);
    } else if (data.quillory === 'cancel') {
      open.get(id)?.disconnect();
      open.delete(id);
    } else if (data.quillory === 'request' && !open.has(id)) {
      relay(id, data.request);
    }
  });

  /**
   * @param {string} id
   * @param {unknown} request
   */
  function relay(id, request) {
    if (open.size >= openLimit) {
      fail(id, 'busy', `too many requests of this frame wait already (at most ${openLimit})`);
      return;
    }
    let port;
    try {
      port = api.runtime.connect({ name: 'quillory' });
    } catch {
      fail(id, 'extension_reloaded', reloaded);
      return;
    }
    open.set(id, port);
    reply({ quillory: 'accepted', id, pings: true });
    port.onMessage.addListener((answer) => {
      if (!open.delete(id)) return;
      reply({ quillory: 'answer', id, answer });
      port.disconnect();
    });
    port.onDisconnect.addListener(() => {
      if (!open.has(id)) return;
      // Chromium ends the ports of a reloaded extension a moment before it takes this script's
      // runtime id away: look again after a while before telling a failure from a reload.
      setTimeout(() => {
        if (!open.delete(id)) return;
        failUnlessReloaded(id, 'host_failed', 'the extension ended the request without an answer');
      }, settleMs);
    });
    let text;
    try {
      text = JSON.stringify(request);
    } catch {
      text = undefined;
    }
    try {
      port.postMessage({ text });
    } catch (e) {
      open.delete(id);
      port.disconnect();
      failUnlessReloaded(id, 'invalid_request', `the browser refused to carry the request: ${String(e)}`);
    }
  }
})();
