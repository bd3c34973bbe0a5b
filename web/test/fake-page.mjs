// A page's window in node, whose messages reach its own listeners as the browser delivers them;
// imported before the library, which reads window and location as it loads.
export const listeners = new Set();
export const fakeWindow = {
  addEventListener: (/** @type {string} */ _type, /** @type {any} */ f) => listeners.add(f),
  removeEventListener: (/** @type {string} */ _type, /** @type {any} */ f) => listeners.delete(f),
  /** @param {any} data */
  postMessage(data) {
    const copy = structuredClone(data);
    setImmediate(() => { for (const f of [...listeners]) f({ source: fakeWindow, origin: 'https://app.example', data: copy }); });
  },
};
Object.assign(globalThis, { window: fakeWindow, location: { origin: 'https://app.example' }, origin: 'https://app.example' });
