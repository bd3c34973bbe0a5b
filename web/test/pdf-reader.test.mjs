// The PDF syntax and the reader on their own: a value written back keeps the source text of what
// was not changed, and a Blob is read only where the update needs it.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import fc from 'fast-check';
import { EndOfData, Lexer, Name, Ref, appended, editDict, serialize } from '../documents/pdf-objects.js';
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

test('an object only checked is read as one parsed: the same end, the same fault, the same references', () => {
  // Fragments of the syntax and of its faults, joined at random.
  const fragment = fc.constantFrom('<<', '>>', '[', ']', '<', '>', '(', ')', '\\', '{', '/Type', '/Typ#65', '/A#2', '/B#00', '/#zz',
                                   ' ', '\n', '\r', '%c\n', '1', '0', '12', '007', '-3', '+.5', '4.', '.', '1e5', 'R', 'true', 'null',
                                   'fals', 'obj', '<0a f>', '<x>', '(a(b)c)', '(\\)', '3 0 R', '1234567890123456 0 R');
  // And values well formed but for their keys (the same key written two ways) or their end.
  const { value } = fc.letrec((tie) => ({
    value: fc.oneof({ depthSize: 'small' }, fragment, tie('dict'), fc.array(tie('value'), { maxLength: 4 }).map((v) => `[${v.join(' ')}]`)),
    dict: fc.array(fc.tuple(fc.constantFrom('/Type', '/Typ#65', '/A', '/#41'), tie('value')), { maxLength: 4 })
      .map((entries) => `<<${entries.map(([k, v]) => `${k} ${v}`).join(' ')}>>`),
  }));
  const text = fc.oneof(fc.array(fragment, { maxLength: 40 }).map((parts) => parts.join('')),
                        fc.tuple(value, fc.nat()).map(([v, cut]) => (cut % 3 ? v : v.slice(0, cut % (v.length + 1)))));
  fc.assert(fc.property(text, fc.boolean(), (input, whole) => {
    const bytes = new TextEncoder().encode(input);
    const outcome = (/** @type {(lexer: Lexer, refs: number[][]) => void} */ read) => {
      const lexer = new Lexer(bytes, 0, whole);
      const refs = [];
      try {
        read(lexer, refs);
        return { end: lexer.at, refs };
      } catch (e) {
        return { fault: e instanceof EndOfData ? 'end of data' : 'syntax', message: /** @type {Error} */ (e).message };
      }
    };
    const references = (/** @type {any} */ v, /** @type {number[][]} */ refs) => {
      if (v instanceof Ref) refs.push([v.num, v.gen]);
      else if (Array.isArray(v)) v.forEach((x) => references(x, refs));
      else if (v instanceof Map) v.forEach((x) => references(x, refs));
    };
    assert.deepEqual(outcome((lexer, refs) => lexer.skipValue((num, gen) => refs.push([num, gen]))),
                     outcome((lexer, refs) => references(lexer.value(), refs)));
  }), { numRuns: 20_000, seed: 1 });
});

test('a Blob is read in slices: the tail, the sections, the objects the update needs and every object\'s dictionary, never whole', async () => {
  let text = '%PDF-1.7\n';
  const offsets = [];
  const count = 20_000;  // over 4 MiB of objects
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
  let reads = 0;
  let largest = 0;
  const slice = blob.slice.bind(blob);
  blob.slice = (/** @type {number} */ start, /** @type {number} */ end) => {
    reads++;
    read += Math.min(end, blob.size) - start;
    largest = Math.max(largest, Math.min(end, blob.size) - start);
    return slice(start, end);
  };
  const reader = await PdfReader.open(blob);
  const catalog = /** @type {Map<string, any>} */ (await reader.get(reader.trailer.get('Root')));
  const pages = /** @type {Map<string, any>} */ (await reader.get(catalog.get('Pages')));
  assert.ok(pages.get('Kids')[0] instanceof Ref);
  // Every listed object must start where the table says and be readable (viewers rebuild the
  // table otherwise, or read a damaged object each their own way), so dense small objects are
  // read through, but in few slices (a browser pays a round trip for each), none of the whole
  // file, and about once: the table's rows, a few windows of 4 KiB and the objects' slices.
  assert.ok(largest <= (4 << 20) + 4096, `a slice of ${largest} bytes`);
  assert.ok(reads < 12, `${reads} reads`);
  assert.ok(read < blob.size + 20 * count + 10 * 4096, `${read} bytes read of ${blob.size}`);
});
