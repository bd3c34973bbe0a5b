// A Blob that counts how quillory/documents reads it: in slices, or whole.

/**
 * A Blob that counts how it is read: the bytes of its slices, the largest, and whole reads.
 * @param {Uint8Array} bytes
 */
export function watchedBlob(bytes) {
  const blob = new Blob([bytes]);
  const seen = { sliced: 0, slices: 0, largest: 0, whole: 0 };
  const slice = blob.slice.bind(blob);
  blob.slice = (/** @type {number} */ start, /** @type {number} */ end) => {
    seen.slices++;
    seen.sliced += Math.min(end, blob.size) - start;
    seen.largest = Math.max(seen.largest, Math.min(end, blob.size) - start);
    return slice(start, end);
  };
  const stream = blob.stream.bind(blob);
  blob.stream = () => {
    seen.whole++;
    return stream();
  };
  blob.arrayBuffer = blob.text = () => { throw new Error('the Blob was read whole as an ArrayBuffer'); };
  return { blob, seen };
}
