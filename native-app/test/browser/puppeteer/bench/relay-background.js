// A bare relay in place of the extension's background, for the benchmark alone: each page
// request goes to one host as it is, with a nonce and the sender's origin, and its answer back.
// No checks, no grants, no queue: what a signing costs without them.
const api = globalThis.browser ?? globalThis.chrome;
const waiting = new Map();
let host = null;
let next = 0;

function connect() {
  host = api.runtime.connectNative('com.quillory.host');
  host.onMessage.addListener((answer) => {
    const port = waiting.get(answer.nonce);
    waiting.delete(answer.nonce);
    if (!port) return;
    const { nonce, api: _api, result, ...members } = answer;
    port.postMessage(result === 'ok' ? { ok: true, ...members } : { ok: false, code: result, message: answer.error_message });
  });
  host.onDisconnect.addListener(() => { host = null; });
}

api.runtime.onConnect.addListener((port) => {
  port.onMessage.addListener((message) => {
    const { protocol: _protocol, user_interaction_timeout: _timeout, ...request } = JSON.parse(message.text);
    if (!host) connect();
    const nonce = `n${++next}`;
    waiting.set(nonce, port);
    host.postMessage({ ...request, nonce, ...(request.type === 'VERSION' ? {} : { origin: port.sender.origin }) });
  });
});
