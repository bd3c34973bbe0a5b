// Bytes in, bytes out: the document forms a caller may pass, and SHA-256 over views of them.
import { QuilloryError, sha256 as webCryptoSha256 } from '../quillory.js';

/**
 * @typedef {Uint8Array | ArrayBuffer | Blob} DocumentData
 */

/**
 * A document as given, checked: a Blob stays a Blob, read where needed.
 * @param {unknown} data
 * @param {string} what  names the argument in the error
 * @returns {Uint8Array | Blob}
 */
export function documentOf(data, what) {
  if (data instanceof Uint8Array) return data;
  if (data instanceof ArrayBuffer) return new Uint8Array(data);
  if (typeof Blob !== 'undefined' && data instanceof Blob) return data;
  throw new QuilloryError('invalid_document', `${what}: must be a Uint8Array, ArrayBuffer or Blob`);
}

/**
 * @param {unknown} data
 * @param {string} what  names the argument in the error
 * @returns {Promise<Uint8Array>}
 */
export async function bytesOf(data, what) {
  const d = documentOf(data, what);
  return d instanceof Uint8Array ? d : new Uint8Array(await d.arrayBuffer());
}

/**
 * Calls back with a Blob's bytes, a slice at a time (a few MiB: fewer steps than its stream's).
 * @param {Blob} blob
 * @param {(chunk: Uint8Array) => void} each
 */
export async function eachChunk(blob, each) {
  const slice = 4 * 1024 * 1024;
  for (let at = 0; at < blob.size; at += slice) each(new Uint8Array(await blob.slice(at, at + slice).arrayBuffer()));
}

/**
 * A Blob's bytes in a buffer with `room` bytes more after them, read straight into it where the
 * Blob's stream is a byte stream (else a few MiB at a time).
 * @param {Blob} blob
 * @param {number} room
 * @returns {Promise<Uint8Array>}
 */
export async function readWithRoom(blob, room) {
  let buffer = new Uint8Array(blob.size + room);
  let at = 0;
  /** @type {ReadableStreamBYOBReader | undefined} */
  let reader;
  try {
    reader = blob.stream().getReader({ mode: 'byob' });
  } catch {
    await eachChunk(blob, (chunk) => {
      buffer.set(chunk, at);
      at += chunk.length;
    });
    return buffer;
  }
  try {
    while (at < blob.size) {
      const { done, value } = await reader.read(new Uint8Array(buffer.buffer, at, Math.min(step, blob.size - at)));
      if (done || !value) break;
      buffer = new Uint8Array(value.buffer);  // each read hands the buffer back, moved
      at += value.length;
    }
  } finally {
    await reader.cancel();
  }
  if (at !== blob.size) throw new Error(`the file ended after ${at} of its ${blob.size} bytes: it changed while it was read`);
  return buffer;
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

/** The bytes hashed or copied between two pauses. */
const step = 16 * 1024 * 1024;

/**
 * SHA-256 of parts one after the other, never joined where the runtime can hash them in turn
 * (node, with a pause between steps); WebCrypto needs one buffer, read once from a Blob of the parts.
 * @param {(Uint8Array | Blob)[]} parts
 * @param {() => Promise<void>} [pause]
 * @returns {Promise<Uint8Array>}
 */
export async function sha256Parts(parts, pause) {
  if (nodeCrypto) {
    const hash = nodeCrypto.createHash('sha256');
    for (const part of parts) {
      if (!(part instanceof Uint8Array)) await eachChunk(part, (chunk) => hash.update(chunk));
      else {
        for (let at = 0; at < part.length; at += step) {
          hash.update(part.subarray(at, at + step));
          await pause?.();
        }
      }
    }
    return new Uint8Array(hash.digest());
  }
  if (parts.length === 1 && parts[0] instanceof Uint8Array) return webCryptoSha256(parts[0]);
  return webCryptoSha256(new Blob(/** @type {BlobPart[]} */ (parts)));
}

/**
 * Copies bytes into a larger array, a step at a time.
 * @param {Uint8Array} into
 * @param {Uint8Array} bytes
 * @param {() => Promise<void>} [pause]
 */
export async function copyInto(into, bytes, pause) {
  for (let at = 0; at < bytes.length; at += step) {
    into.set(bytes.subarray(at, at + step), at);
    await pause?.();
  }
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
