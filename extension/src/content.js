// Relays between the page and the extension's background. Takes only messages that the page's
// own window posted from its own origin, and answers only to that origin. Every request is
// acknowledged at once, so that the page knows the extension is there; its answer follows.
(() => {
  const api = globalThis.browser ?? globalThis.chrome;
  const origin = location.origin;

  /** @param {object} message */
  function reply(message) {
    window.postMessage(message, origin);
  }

  window.addEventListener('message', (event) => {
    if (event.source !== window || event.origin !== origin) return;
    const data = event.data;
    if (typeof data !== 'object' || data === null || data.quillory !== 'request') return;
    const id = data.id;
    if (typeof id !== 'string' || id.length > 64) return;
    reply({ quillory: 'accepted', id });
    let text;
    try {
      text = JSON.stringify(data.request);
    } catch {
      text = undefined;
    }
    const port = api.runtime.connect({ name: 'quillory' });
    let answered = false;
    port.onMessage.addListener((answer) => {
      answered = true;
      reply({ quillory: 'answer', id, answer });
      port.disconnect();
    });
    port.onDisconnect.addListener(() => {
      if (answered) return;
      reply({ quillory: 'answer', id,
              answer: { ok: false, code: 'host_failed',
                        message: 'the extension ended the request without an answer' } });
    });
    port.postMessage({ text });
  });
})();
