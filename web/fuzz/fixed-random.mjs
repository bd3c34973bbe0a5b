// The fuzz processes' randomness made fixed, so that a time-stamp request (its nonce) and so the
// answers built for it are the same in every run, and a saved finding replays as it failed.
Object.defineProperty(globalThis.crypto, 'getRandomValues', {
  value: (/** @type {Uint8Array} */ array) => array.fill(0x42),
});
