// Bytes in, bytes out: the document forms a caller may pass, and SHA-256 over views of them.
import { QuilloryError, sha256 as webCryptoSha256 } from '../quillory.js';

/**
 * @typedef {Uint8Array | ArrayBuffer | Blob} DocumentData
 */

/**
 * @param {unknown} data
 * @param {string} what  names the argument in the error
 * @returns {Promise<Uint8Array>}
 */
export async function bytesOf(data, what) {
  if (data instanceof Uint8Array) return data;
  if (data instanceof ArrayBuffer) return new Uint8Array(data);
  if (typeof Blob !== 'undefined' && data instanceof Blob) return new Uint8Array(await data.arrayBuffer());
  throw new QuilloryError('invalid_document', `${what}: must be a Uint8Array, ArrayBuffer or Blob`);
}

/** @type {any} node's crypto module, when running in node: it hashes views without copying them */
const nodeCrypto = /** @type {any} */ (globalThis).process?.getBuiltinModule?.('node:crypto');

/**
 * @param {Uint8Array} bytes
 * @returns {Promise<Uint8Array>}
 */
export async function sha256(bytes) {
  if (nodeCrypto) return new Uint8Array(nodeCrypto.createHash('sha256').update(bytes).digest());
  return webCryptoSha256(bytes);
}

/**
 * A buffer of a size whose content is about to be written in full (node skips the zero fill).
 * @param {number} size
 * @returns {Uint8Array}
 */
export function freshBuffer(size) {
  const nodeBuffer = /** @type {any} */ (globalThis).Buffer;
  return nodeBuffer?.allocUnsafeSlow ? nodeBuffer.allocUnsafeSlow(size) : new Uint8Array(size);
}

/**
 * @param {Uint8Array} bytes
 * @returns {string}
 */
export function hex(bytes) {
  let s = '';
  for (const b of bytes) s += b.toString(16).padStart(2, '0');
  return s;
}

/**
 * @param {Uint8Array} a
 * @param {Uint8Array} b
 * @returns {boolean}
 */
export function equalBytes(a, b) {
  return a.length === b.length && a.every((x, i) => x === b[i]);
}

/**
 * A copy of bytes in an ArrayBuffer of their own (a node Buffer may be a view into a shared pool).
 * @param {Uint8Array} bytes
 * @returns {ArrayBuffer}
 */
export function ownBuffer(bytes) {
  return /** @type {ArrayBuffer} */ (new Uint8Array(bytes).buffer);
}

/**
 * An error's message, with its cause's (fetch puts the reason there).
 * @param {unknown} e
 * @returns {string}
 */
export function describe(e) {
  if (!(e instanceof Error)) return String(e);
  return e.cause instanceof Error ? `${e.message}: ${e.cause.message}` : e.message;
}
