// A PAdES signature appended to a PDF as an incremental update, in one pass: the reader (the file
// as viewers read it), the layout (what the update changes), the writer (the update's bytes),
// then the hash of the byte ranges, without a copy of the document where the caller takes a Blob.
import { displayedSize } from './appearance.js';
import { copyInto, eachChunk, freshBuffer, sha256Parts } from './bytes.js';
import { invalid, layOut } from './pdf-layout.js';
import { SyntaxFault } from './pdf-objects.js';
import { pageAt } from './pdf-pages.js';
import { PdfReader } from './pdf-reader.js';
import { writeUpdate } from './pdf-writer.js';

/**
 * @typedef {import('./pdf-layout.js').PdfFields} PdfFields
 * @typedef {'bytes' | 'blob'} OutputForm
 */

/**
 * @typedef {object} LaidOut
 * @property {Uint8Array} digest  SHA-256 of the byte ranges
 * @property {number} contentsSize  the bytes /Contents holds
 * @property {(digits: Uint8Array) => Uint8Array | Blob} complete  the signed file, given the
 *   hexadecimal digits of the CMS (at most 2 × contentsSize)
 */

/**
 * Reads a PDF, refuses one a signature cannot be added to, and lays out the update with a
 * /Contents hole of a given size.
 * @param {Uint8Array | Blob} data
 * @param {PdfFields & {contentsSize: number, output?: OutputForm, signal?: AbortSignal}} options
 * @returns {Promise<LaidOut>}
 */
export async function layOutSignature(data, options) {
  try {
    const reader = await PdfReader.open(data, options.signal);
    const layout = await layOut(reader, options);
    const length = reader.source.length;
    const last = (await reader.source.read(length - 1, length))[0];
    const update = writeUpdate({ ...reader, length, endsWithNewline: last === 10 || last === 13 },
                               layout, { contentsSize: options.contentsSize, id: crypto.getRandomValues(new Uint8Array(16)) });
    return await hashed(reader.source, update, options.contentsSize, options.output ?? 'bytes', () => reader.budget.pause());
  } catch (e) {
    if (e instanceof SyntaxFault) throw invalid(`the PDF cannot be read: ${e.message}`);
    throw e;
  }
}

/**
 * A page's size as displayed (after /CropBox and /Rotate), in points.
 * @param {Uint8Array | Blob} data
 * @param {number} page  1-based; negative from the end
 * @returns {Promise<{width: number, height: number}>}
 */
export async function pageSize(data, page) {
  try {
    const reader = await PdfReader.open(data);
    const catalog = await reader.get(reader.trailer.get('Root'));
    if (!(catalog instanceof Map)) throw invalid('the PDF has no document catalog');
    return displayedSize((await pageAt(reader, catalog, page)).geometry, page);
  } catch (e) {
    if (e instanceof SyntaxFault) throw invalid(`the PDF cannot be read: ${e.message}`);
    throw e;
  }
}

/**
 * @param {import('./pdf-reader.js').Source} source  the document, and its bytes if read whole
 * @param {import('./pdf-writer.js').Update} update
 * @param {number} contentsSize
 * @param {OutputForm} output
 * @param {() => Promise<void>} pause
 * @returns {Promise<LaidOut>}
 */
async function hashed(source, update, contentsSize, output, pause) {
  const { data, length: base } = source;
  const localHole = update.holeStart - base;
  const localEnd = update.holeEnd - base;
  const head = update.bytes.subarray(0, localHole);
  const tail = update.bytes.subarray(localEnd);
  if (output === 'blob') {
    const loaded = source.loaded;
    let digest;
    if (loaded && loaded.length >= base + head.length + tail.length) {
      // A Blob read whole has room after it: the hashed part of the update goes there.
      loaded.set(head, base);
      loaded.set(tail, update.holeStart);
      digest = await sha256Parts([loaded.subarray(0, update.holeStart + tail.length)], pause);
    } else {
      digest = await sha256Parts([loaded?.subarray(0, base) ?? data, head, tail], pause);
    }
    return {
      digest,
      contentsSize,
      complete(digits) {
        update.bytes.set(digits, localHole + 1);
        return new Blob(/** @type {BlobPart[]} */ ([data, update.bytes]));
      },
    };
  }
  // One array for the signed file. The hashed bytes are made contiguous in it for a moment (the
  // tail just after the head), so WebCrypto reads one view and no other copy is made; then the
  // tail moves into place.
  const out = freshBuffer(base + update.bytes.length);
  if (source.loaded || data instanceof Uint8Array) {
    await copyInto(out, source.loaded?.subarray(0, base) ?? /** @type {Uint8Array} */ (data), pause);
    // The copy is the document now: a Blob read whole need not outlive it into the hash.
    source.loaded = undefined;
  } else {
    let at = 0;
    await eachChunk(data, (chunk) => {
      out.set(chunk, at);
      at += chunk.length;
    });
  }
  out.set(head, base);
  out.set(tail, update.holeStart);
  const digest = await sha256Parts([out.subarray(0, update.holeStart + tail.length)], pause);
  out.copyWithin(update.holeEnd, update.holeStart, update.holeStart + tail.length);
  out.set(update.bytes.subarray(localHole, localEnd), update.holeStart);
  return {
    digest,
    contentsSize,
    complete(digits) {
      out.set(digits, update.holeStart + 1);
      return out;
    },
  };
}
