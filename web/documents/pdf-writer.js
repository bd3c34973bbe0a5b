// The bytes of the incremental update: the objects the layout decided, the signature dictionary
// around a /Contents hole, a cross-reference section of the kind the file already uses, and its
// trailer with /Prev to the revision read and a new second /ID.
import { Name, PdfString, fromLatin1, latin1, serialize } from './pdf-objects.js';

/**
 * @typedef {import('./pdf-types.js').PdfValue} PdfValue
 * @typedef {import('./pdf-types.js').PdfDict} PdfDict
 * @typedef {import('./pdf-layout.js').Layout} Layout
 */

/** /ByteRange before its numbers are known: room for files up to 10 GB */
const rangeHole = '[0 ********** ********** **********]';

/**
 * @typedef {object} Update
 * @property {Uint8Array} bytes  the update, /Contents a hole of zeros
 * @property {number} holeStart  where "<" of /Contents is, counted from the file's start
 * @property {number} holeEnd  after its ">"
 */

/**
 * @param {{length: number, endsWithNewline: boolean, startxref: number, trailer: PdfDict, xrefIsStream: boolean}} original
 * @param {Layout} layout
 * @param {{contentsSize: number, id: Uint8Array}} options  id: 16 fresh bytes for the second /ID string
 * @returns {Update}
 */
export function writeUpdate(original, layout, { contentsSize, id }) {
  const base = original.length;
  let text = original.endsWithNewline ? '' : '\n';
  /** @type {Map<number, {offset: number, gen: number}>} */
  const offsets = new Map();
  let holeStart = -1;
  let rangeAt = -1;
  let size = layout.size;
  const xrefNum = original.xrefIsStream ? size++ : undefined;
  const nums = [...layout.written.keys(), layout.sigNum].sort((a, b) => a - b);
  for (const num of nums) {
    const gen = num === layout.sigNum ? 0 : /** @type {{gen: number}} */ (layout.written.get(num)).gen;
    offsets.set(num, { offset: base + text.length, gen });
    text += `${num} ${gen} obj\n`;
    if (num === layout.sigNum) {
      text += `${serialize(layout.signature).slice(0, -2)} /ByteRange `;
      rangeAt = base + text.length;
      text += `${rangeHole} /Contents `;
      holeStart = base + text.length;
      text += `<${'0'.repeat(2 * contentsSize)}>>>\nendobj\n`;
    } else {
      text += `${serialize(/** @type {{value: PdfValue}} */ (layout.written.get(num)).value)}\nendobj\n`;
    }
  }
  const xrefOffset = base + text.length;
  const root = /** @type {PdfValue} */ (original.trailer.get('Root'));
  /** @type {PdfDict} */
  const trailer = new Map([['Size', size], ['Root', root]]);
  const info = original.trailer.get('Info');
  if (info !== undefined) trailer.set('Info', info);
  // The first /ID string names the document and stays; the second names this revision.
  const oldId = original.trailer.get('ID');
  const first = Array.isArray(oldId) && oldId[0] instanceof PdfString ? oldId[0] : new PdfString(id);
  trailer.set('ID', [first, new PdfString(id)]);
  trailer.set('Prev', original.startxref);
  if (xrefNum === undefined) {
    text += 'xref\n';
    for (const num of [0, ...nums]) {
      const entry = num === 0 ? undefined : offsets.get(num);
      text += `${num} 1\n${entry ? `${String(entry.offset).padStart(10, '0')} ${String(entry.gen).padStart(5, '0')} n` : '0000000000 65535 f'}\r\n`;
    }
    text += `trailer\n${serialize(trailer)}\n`;
  } else {
    // An uncompressed cross-reference stream, as the file already uses them: type, offset, generation.
    offsets.set(xrefNum, { offset: xrefOffset, gen: 0 });
    const listed = [...nums, xrefNum];
    let width = 4;
    while (xrefOffset >= 256 ** width) width++;
    const row = 1 + width + 2;
    const rows = new Uint8Array(listed.length * row);
    listed.forEach((num, i) => {
      const { offset, gen } = /** @type {{offset: number, gen: number}} */ (offsets.get(num));
      rows[i * row] = 1;
      for (let k = 0, v = offset; k < width; k++, v = Math.floor(v / 256)) rows[i * row + width - k] = v % 256;
      rows[i * row + width + 1] = gen >> 8;
      rows[i * row + width + 2] = gen & 0xff;
    });
    trailer.set('Type', new Name('XRef'));
    trailer.set('W', [1, width, 2]);
    trailer.set('Index', listed.flatMap((num) => [num, 1]));
    trailer.set('Length', rows.length);
    text += `${xrefNum} 0 obj\n${serialize(trailer)}\nstream\n${latin1(rows)}\nendstream\nendobj\n`;
  }
  text += `startxref\n${xrefOffset}\n%%EOF\n`;

  const bytes = fromLatin1(text);
  const total = base + bytes.length;
  const holeEnd = holeStart + 2 * contentsSize + 2;
  const range = `[0 ${holeStart} ${holeEnd} ${total - holeEnd}]`.padEnd(rangeHole.length, ' ');
  bytes.set(fromLatin1(range), rangeAt - base);
  return { bytes, holeStart, holeEnd };
}
