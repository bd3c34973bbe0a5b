// The PDF syntax and the reader on their own: a value written back keeps the source text of what
// was not changed, and a Blob is read only where the update needs it.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { Lexer, Name, Ref, appended, editDict, serialize } from '../documents/pdf-objects.js';
import { PdfReader } from '../documents/pdf-reader.js';

test('a dictionary written back: its keys normalised, its unchanged values as written, the changed ones ours', () => {
  const text = '<< /Media#42ox [0 0 595.27559055118 841.889763779528] /Big 12345678901234567890 /Annots [3 0 R  4 0 R] ' +
               '/Nested << /Tiny .000000001 /Odd#20Name (a\\)b) >> /Keep <00ff> >>';
  const dict = /** @type {Map<string, any>} */ (new Lexer(new TextEncoder().encode(text), 0).value());
  assert.deepEqual([...dict.keys()], ['MediaBox', 'Big', 'Annots', 'Nested', 'Keep']);
  const edited = editDict(dict).set('Annots', appended(dict.get('Annots'), [new Ref(9, 0)])).set('F', new Name('A b'));
  assert.equal(serialize(edited),
               '<</MediaBox [0 0 595.27559055118 841.889763779528] /Big 12345678901234567890 /Annots [3 0 R 4 0 R 9 0 R] ' +
               '/Nested << /Tiny .000000001 /Odd#20Name (a\\)b) >> /Keep <00ff> /F /A#20b>>');
  assert.throws(() => serialize(0.1), RangeError, 'no number of ours is a fraction');
});

test('a Blob is read in slices: the tail, the sections, the objects the update needs and the start of each object, never whole', async () => {
  let text = '%PDF-1.7\n';
  const offsets = [];
  const count = 3000;
  const obj = (/** @type {number} */ n, /** @type {string} */ body) => {
    offsets[n] = text.length;
    text += `${n} 0 obj\n${body}\nendobj\n`;
  };
  obj(1, '<< /Type /Catalog /Pages 2 0 R >>');
  obj(2, '<< /Type /Pages /Kids [3 0 R] /Count 1 >>');
  obj(3, '<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] >>');
  for (let n = 4; n < count; n++) obj(n, `<< /Filler (${'x'.repeat(200)}) >>`);
  const xref = text.length;
  text += `xref\n0 ${count}\n0000000000 65535 f\r\n${offsets.slice(1).map((o) => `${String(o).padStart(10, '0')} 00000 n\r\n`).join('')}`;
  text += `trailer\n<< /Size ${count} /Root 1 0 R >>\nstartxref\n${xref}\n%%EOF\n`;
  const blob = new Blob([Buffer.from(text, 'latin1')]);
  let read = 0;
  let largest = 0;
  const slice = blob.slice.bind(blob);
  blob.slice = (/** @type {number} */ start, /** @type {number} */ end) => {
    read += Math.min(end, blob.size) - start;
    largest = Math.max(largest, Math.min(end, blob.size) - start);
    return slice(start, end);
  };
  const reader = await PdfReader.open(blob);
  const catalog = /** @type {Map<string, any>} */ (await reader.get(reader.trailer.get('Root')));
  const pages = /** @type {Map<string, any>} */ (await reader.get(catalog.get('Pages')));
  assert.ok(pages.get('Kids')[0] instanceof Ref);
  // Every listed object must start where the table says (viewers rebuild the table otherwise),
  // so dense small objects are read through, but in slices of at most 64 KiB and their start,
  // and about once: the table's rows, a few windows of 4 KiB and the objects' slices.
  assert.ok(largest <= 65536 + 64, `a slice of ${largest} bytes`);
  assert.ok(read < blob.size + 20 * count + 10 * 4096, `${read} bytes read of ${blob.size}`);
});
