// The signed file shows what the original showed, in pdf.js, poppler and qpdf: over the corpus,
// signed once and co-signed, and over hostile files, which are refused or pass the same check.
// The check itself must fail on "signed" files that show something else.
// Run by documents-validators.sh, which skips when a validator is missing.
import assert from 'node:assert/strict';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, test } from 'node:test';
import { textPdf, withSection } from './pdf-build.mjs';
import { makeCorpus } from './pdf-corpus.mjs';
import { hostile } from './pdf-hostile.mjs';
import { sameAsViewersSee, signWithStandIn, standInSigner } from './pdf-property.mjs';

const { preparePdf, QuilloryError } = await import('../quillory-documents.js');

const dir = mkdtempSync(join(tmpdir(), 'quillory-viewers-'));
after(() => rmSync(dir, { recursive: true, force: true }));
const certificate = standInSigner();
const sign = (bytes, options) => signWithStandIn(preparePdf, bytes, certificate, options);

/** A signature widget as a writer would add it, the same in every faulty "signed" file below. */
const widget = [20, '<< /Type /Annot /Subtype /Widget /FT /Sig /T (Forged) /Rect [0 0 0 0] /P 3 0 R /F 132 >>'];
const form = [1, '<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [6 0 R 20 0 R] /SigFlags 3 /DA (/Helv 0 Tf 0 g) >> >>'];
const pageWith = (annots, contents = '4 0 R') => [3, '<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents ' +
  `${contents} /Resources << /Font << /F1 7 0 R >> >> /Annots [${annots}] >>`];

test('the check: a "signed" file that shows something else is caught, by the reader that sees it', async () => {
  const original = textPdf('PAY 100');
  const update = (objects) => withSection(original, objects, '/Root 1 0 R');
  const cases = [
    ['the page text changed', update([form, pageWith('5 0 R 6 0 R 20 0 R', '21 0 R'), widget,
      [21, '<< /Length 38 >>\nstream\nBT /F1 24 Tf 72 720 Td (PAY 1000000) Tj ET\nendstream']]),
     [/pdf\.js: page 1 reads "PAY 100" before, "PAY 1000000" after/, /pdftotext/]],
    ['a link dropped from page 1', update([form, pageWith('6 0 R 20 0 R'), widget]), [/pdf\.js: page 1 lost annotations .*Link/]],
    ['no signature widget', update([]), [/gained nothing, not one signature widget/]],
    ['a second page', update([form, pageWith('5 0 R 6 0 R 20 0 R'), widget, [2, '<< /Type /Pages /Kids [3 0 R 3 0 R] /Count 2 >>']]),
     [/pdf\.js: 1 pages before, 2 after/, /pdftotext/]],
    ['a cross-reference qpdf must repair', Buffer.from(update([form, pageWith('5 0 R 6 0 R 20 0 R'), widget]).toString('latin1')
      .replace(/(\n\d+ 1\n)(\d{10})/g, (_, head, offset) => `${head}${String(Number(offset) + 3).padStart(10, '0')}`), 'latin1'),
     [/qpdf --check: status 0 before, 3 after/]],
  ];
  for (const [name, forged, expected] of cases) {
    const faults = await sameAsViewersSee(original, forged);
    for (const pattern of expected) assert.ok(faults.some((f) => pattern.test(f)), `${name}: ${pattern} in ${JSON.stringify(faults)}`);
  }
  // And the file as our writer signs it passes.
  assert.deepEqual(await sameAsViewersSee(original, await sign(original)), []);
});

test('corpus: each file signed, then co-signed, shows the same in pdf.js, pdftotext and qpdf', async () => {
  for (const file of makeCorpus(dir)) {
    const original = new Uint8Array(readFileSync(join(dir, file)));
    const once = await sign(original);
    assert.deepEqual(await sameAsViewersSee(original, once), [], `${file}, signed`);
    const twice = await sign(once, { reason: 'De acordo' });
    assert.deepEqual(await sameAsViewersSee(once, twice), [], `${file}, co-signed`);
  }
});

test('hostile files: refused as invalid_document, or signed, and co-signed, showing the same', async () => {
  for (const { name, bytes, expect } of hostile) {
    let once;
    try {
      once = await sign(bytes);
    } catch (e) {
      assert.ok(e instanceof QuilloryError && e.code === 'invalid_document', `${name}: ${e?.stack ?? e}`);
      assert.equal(expect, 'invalid_document', `${name}: refused (${e.message})`);
      continue;
    }
    assert.equal(expect, 'signs', `${name}: signed`);
    assert.deepEqual(await sameAsViewersSee(bytes, once), [], `${name}, signed`);
    assert.deepEqual(await sameAsViewersSee(once, await sign(once)), [], `${name}, co-signed`);
  }
});
