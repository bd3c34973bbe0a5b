// Made from web/quillory.js by scripts/build-shared.mjs: change it there.

// Shared with the extension: scripts/build-shared.mjs copies this part, to the end mark, into
// extension/src/shared.js, so that both speak with one list of codes, one protocol number, one
// download address and one base64.

/** Where the person gets the extension and the installer, unless the site names its own. */
export const defaultDownloadUrl = 'https://quillory.example/instalar';

/**
 * @typedef {'extension_missing' | 'extension_outdated' | 'extension_reloaded' | 'insecure_context' |
 *   'host_missing' | 'host_forbidden' | 'host_outdated' | 'host_failed' | 'busy' | 'timeout' |
 *   'aborted' | 'permission_denied' | 'invalid_request' | 'no_certificate' | 'user_cancelled' |
 *   'signing_failed' | 'invalid_document'} ErrorCode
 */

/**
 * The codes of a QuilloryError.
 * @type {readonly ErrorCode[]}
 */
export const errorCodes = Object.freeze([
  'extension_missing', 'extension_outdated', 'extension_reloaded', 'insecure_context',
  'host_missing', 'host_forbidden', 'host_outdated', 'host_failed', 'busy', 'timeout', 'aborted',
  'permission_denied', 'invalid_request', 'no_certificate', 'user_cancelled', 'signing_failed',
  'invalid_document',
]);

/**
 * The version of the messages between this library and the extension, sent with every request
 * (member "protocol"); an extension serves a range of them. 1: libraries that sent none.
 */
export const protocolVersion = 2;

/** How long a signing may wait for the person, as the page may choose it. */
export const userInteractionTimeouts = Object.freeze({ default: 120_000, min: 10_000, max: 600_000 });

/**
 * Standard base64 with "=" padding, the form every byte string takes between the page, the
 * extension and the host.
 * @param {Uint8Array} bytes
 * @returns {string}
 */
export function toBase64(bytes) {
  let binary = '';
  // In slices: String.fromCharCode takes its arguments on the stack.
  for (let i = 0; i < bytes.length; i += 0x8000) {
    binary += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  }
  return btoa(binary);
}

const base64Form = /^(?:[A-Za-z0-9+/]{4})*(?:[A-Za-z0-9+/]{2}==|[A-Za-z0-9+/]{3}=)?$/;

/**
 * Strict: anything but padded standard base64 (no line breaks, no URL alphabet) is refused.
 * @param {unknown} value
 * @returns {Uint8Array}
 * @throws {TypeError} when the value is not padded standard base64
 */
export function fromBase64(value) {
  if (typeof value !== 'string' || !base64Form.test(value)) {
    throw new TypeError('not padded standard base64');
  }
  const binary = atob(value);
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
  return bytes;
}

// End of the part shared with the extension.
