// The PDF syntax and the reader on their own: a value written back keeps the source text of what
// was not changed, and a Blob is read only where the update needs it.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import fc from 'fast-check';
import { EndOfData, Lexer, Name, Ref, appended, editDict, serialize } from '../documents/pdf-objects.js';
import { PdfReader } from '../documents/pdf-reader.js';
import { filledPdf } from './pdf-build.mjs';
import { watchedBlob } from './watched-blob.mjs';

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

test('a Blob is read in slices around sparse objects, never whole; once whole when its objects fill it', async () => {
  const pagesOf = async (/** @type {PdfReader} */ reader) => {
    const catalog = /** @type {Map<string, any>} */ (await reader.get(reader.trailer.get('Root')));
    return /** @type {Map<string, any>} */ (await reader.get(catalog.get('Pages')));
  };
  // Every listed object must start where the table says and be readable (viewers rebuild the
  // table otherwise, or read a damaged object each their own way). Objects around a large
  // stream are read in windows of 4 KiB, the stream's data not at all.
  const sparse = watchedBlob(filledPdf({ imageSize: 8 << 20 }));
  assert.ok((await pagesOf(await PdfReader.open(sparse.blob))).get('Kids')[0] instanceof Ref);
  assert.equal(sparse.seen.whole, 0);
  assert.ok(sparse.seen.sliced < 64 * 1024, `${sparse.seen.sliced} bytes read of ${sparse.blob.size}`);
  // The image's end is read on its own, where "endstream" must follow /Length's bytes.
  const short = Buffer.from(filledPdf({ imageSize: 8 << 20 })).toString('latin1').replace('/Length 8388608', '/Length 8388607');
  await assert.rejects(PdfReader.open(new Blob([Buffer.from(short, 'latin1')])), /object 4 cannot be read \(the stream at byte \d+ does not end where its \/Length says/);
  // Small objects filling the file are read through anyway: the file is read once, whole (a
  // browser pays a round trip for each slice), after the tail and the table's rows.
  // The table, a subsection for each object, is read in a few growing blocks.
  const bytes = filledPdf({ count: 20_000 });
  const table = bytes.length - Number(/startxref\s+(\d+)/.exec(Buffer.from(bytes.subarray(-40)).toString('latin1'))?.[1]);
  const dense = watchedBlob(bytes);
  const reader = await PdfReader.open(dense.blob);
  assert.ok((await pagesOf(reader)).get('Kids')[0] instanceof Ref);
  assert.equal(dense.seen.whole, 1);
  assert.ok(dense.seen.sliced < 2 * table + 16 * 1024 && dense.seen.slices < 16, `${dense.seen.slices} slices, ${dense.seen.sliced} bytes`);
  assert.ok(reader.source.loaded && reader.source.loaded.length > dense.blob.size, 'read with room for the update');
});
