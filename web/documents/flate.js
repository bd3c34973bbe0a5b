// zlib data inflated under a limit, and PNG's row filters undone: the structure streams of a PDF
// (PNG predictors) and a stamp's PNG image are read by these same two functions.
import { describe } from './bytes.js';
import { SyntaxFault } from './pdf-objects.js';

/**
 * @typedef {object} InflateLimit  counts the bytes inflated and pauses the reading
 * @property {(bytes: number) => void} inflated  throws past the limit
 * @property {() => Promise<void>} pause
 */

/**
 * zlib data inflated with the runtime's DecompressionStream, counted as it comes.
 * @param {Uint8Array} raw
 * @param {InflateLimit} limit
 * @returns {Promise<Uint8Array>}
 */
export async function inflate(raw, limit) {
  const reader = new Blob([/** @type {BlobPart} */ (raw)]).stream().pipeThrough(new DecompressionStream('deflate')).getReader();
  /** @type {Uint8Array[]} */
  const chunks = [];
  let total = 0;
  try {
    for (;;) {
      const { done, value } = await reader.read();
      if (done) break;
      limit.inflated(value.length);
      chunks.push(value);
      total += value.length;
      await limit.pause();
    }
  } catch (e) {
    reader.cancel().catch(() => {});
    if (e instanceof SyntaxFault || (e instanceof Error && e.name === 'AbortError')) throw e;
    throw new SyntaxFault(`compressed data cannot be read (${describe(e)})`);
  }
  if (chunks.length === 1) return chunks[0];
  const out = new Uint8Array(total);
  let at = 0;
  for (const c of chunks) {
    out.set(c, at);
    at += c.length;
  }
  return out;
}

/**
 * Undoes PNG's per-row filters (each row a filter byte, then rowBytes bytes).
 * @param {Uint8Array} data
 * @param {number} rowBytes
 * @param {number} rows  at most what data holds
 * @param {number} bpp  bytes per pixel, at least 1: the distance to the "left" byte
 * @returns {Uint8Array}
 */
export function unfilterPng(data, rowBytes, rows, bpp) {
  const out = new Uint8Array(rows * rowBytes);
  for (let r = 0; r < rows; r++) {
    const kind = data[r * (rowBytes + 1)];
    const src = r * (rowBytes + 1) + 1;
    const row = r * rowBytes;
    for (let i = 0; i < rowBytes; i++) {
      const left = i >= bpp ? out[row + i - bpp] : 0;
      const up = r > 0 ? out[row - rowBytes + i] : 0;
      const upLeft = r > 0 && i >= bpp ? out[row - rowBytes + i - bpp] : 0;
      let v = data[src + i];
      if (kind === 1) v += left;
      else if (kind === 2) v += up;
      else if (kind === 3) v += (left + up) >> 1;
      else if (kind === 4) {
        const p = left + up - upLeft;
        const pa = Math.abs(p - left);
        const pb = Math.abs(p - up);
        const pc = Math.abs(p - upLeft);
        v += pa <= pb && pa <= pc ? left : pb <= pc ? up : upLeft;
      } else if (kind !== 0) throw new SyntaxFault('unknown PNG predictor');
      out[row + i] = v & 0xff;
    }
  }
  return out;
}
