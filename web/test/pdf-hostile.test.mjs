// The PDF reader against files an attacker would write (pdf-hostile-fixtures.mjs): each is refused
// with invalid_document naming its fault, or signed as an update over the revision viewers show.
// Then what a rewrite keeps (token by token), a Blob in and out, and a signal that ends a reading.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { X509Certificate, constants, createPrivateKey, privateEncrypt } from 'node:crypto';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, test } from 'node:test';
import { preparePdf } from '../documents/index.js';
import { filledPdf } from './pdf-build.mjs';
import { hostileFixtures } from './pdf-hostile-fixtures.mjs';
import { opensslVerify, signaturesOf } from './signed-pdf.mjs';
import { watchedBlob } from './watched-blob.mjs';

const dir = mkdtempSync(join(tmpdir(), 'quillory-hostile-'));
after(() => rmSync(dir, { recursive: true, force: true }));
execFileSync('openssl', ['req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-keyout', join(dir, 'key.pem'), '-out', join(dir, 'cert.pem'),
                         '-subj', '/CN=Joana Teste', '-days', '2'], { stdio: 'ignore' });
const key = createPrivateKey(readFileSync(join(dir, 'key.pem')));
const signer = { certificate: new Uint8Array(new X509Certificate(readFileSync(join(dir, 'cert.pem'))).raw) };
const sha256Prefix = Buffer.from('3031300d060960864801650304020105000420', 'hex');
const rsaSign = (/** @type {Uint8Array} */ digest) =>
  new Uint8Array(privateEncrypt({ key, padding: constants.RSA_PKCS1_PADDING }, Buffer.concat([sha256Prefix, digest])));

/** @param {Uint8Array | Blob} pdf @param {object} [options] */
async function signed(pdf, options = {}) {
  const prepared = await preparePdf(pdf, { certificate: signer, ...options });
  return prepared.finish(rsaSign(prepared.digest));
}

const latin1 = (/** @type {Uint8Array} */ b) => Buffer.from(b.buffer, b.byteOffset, b.byteLength).toString('latin1');

test('hostile files: refused naming the fault, or signed over the revision viewers show', async () => {
  for (const { name, bytes, expect, fault } of hostileFixtures) {
    if (expect === 'invalid_document') {
      await assert.rejects(signed(bytes), (e) => e.code === 'invalid_document' && !/RangeError|undefined/.test(e.message) &&
                           (!fault || fault.test(e.message)), name);
      continue;
    }
    const out = /** @type {Uint8Array} */ (await signed(bytes));
    assert.ok(Buffer.from(out.subarray(0, bytes.length)).equals(bytes), `${name}: the original bytes first`);
    const update = latin1(out.subarray(bytes.length));
    const original = latin1(bytes);
    const prev = Number(/\/Prev (\d+)/.exec(update)?.[1]);
    assert.equal(prev, Number(original.slice(original.lastIndexOf('startxref') + 9).trim().split(/\s/)[0]), `${name}: /Prev is the newest revision`);
    const s = signaturesOf(out).at(-1);
    assert.equal(opensslVerify(dir, s.cms, s.ranges, ['-noverify']).status, 0, name);
    // What was signed reads again, as a co-signer would read it.
    await assert.doesNotReject(signed(out), `${name}: signed again`);
  }
});

/** The tokens of a PDF object's text: names normalised, numbers and everything else as written. */
function tokens(/** @type {string} */ text) {
  return [...text.matchAll(/<<|>>|\[|\]|\/[^\s/[\]<>()%]*|\([^)]*\)|<[^>]*>|[^\s/[\]<>()%]+/g)]
    .map(([t]) => t.replace(/#([0-9a-fA-F]{2})/g, (_, h) => String.fromCharCode(parseInt(h, 16))));
}

test('a page rewritten into the update differs from the original by /Annots alone, token by token', async () => {
  const fixture = /** @type {{bytes: Uint8Array}} */ (hostileFixtures.find((f) => f.name === 'numbers a float would round'));
  const out = /** @type {Uint8Array} */ (await signed(fixture.bytes));
  const objectText = (/** @type {string} */ text) => /3 0 obj\s*([^]*?)\s*endobj/.exec(text)?.[1] ?? '';
  const before = tokens(objectText(latin1(fixture.bytes)));
  const after = tokens(objectText(latin1(out.subarray(fixture.bytes.length))));
  const withoutAnnots = (/** @type {string[]} */ t) => {
    const at = t.indexOf('/Annots');
    return [...t.slice(0, at), ...t.slice(t.indexOf(']', at) + 1)];
  };
  assert.ok(before.includes('595.27559055118') && before.includes('12345678901234567890') && before.includes('.000000001'));
  assert.deepEqual(withoutAnnots(after), withoutAnnots(before));
  assert.match(after.join(' '), /\/Annots \[ \d+ 0 R \]/);
});

test('a Blob in, read in slices or once whole; a Blob of the original and the update out, or bytes; the signal ends a long reading', async () => {
  // A large image among few objects is read around, never whole; small objects filling the file
  // are read once, whole, and the update is hashed with them without another read.
  for (const [shape, bytes, wholeReads] of /** @type {[string, Uint8Array, number][]} */ ([
    ['sparse', filledPdf({ imageSize: 4 << 20 }), 0], ['dense', filledPdf({ count: 5000 }), 1]])) {
    for (const output of ['blob', 'bytes']) {
      const name = `${shape}, output ${output}`;
      const { blob: input, seen } = watchedBlob(bytes);
      const result = await signed(input, { output });
      assert.equal(result instanceof Blob, output === 'blob', name);
      const out = result instanceof Blob ? new Uint8Array(await result.arrayBuffer()) : result;
      assert.ok(Buffer.from(out.subarray(0, bytes.length)).equals(bytes), name);
      const s = signaturesOf(out)[0];
      assert.equal(s.end, out.length, name);
      assert.equal(opensslVerify(dir, s.cms, s.ranges, ['-noverify']).status, 0, name);
      assert.equal(seen.whole, wholeReads, name);
    }
  }

  // 40,000 fields, each its own object: a reading of many steps, which the signal stops.
  let text = '%PDF-1.7\n';
  const offsets = [];
  const obj = (/** @type {number} */ n, /** @type {string} */ body) => {
    offsets[n] = text.length;
    text += `${n} 0 obj\n${body}\nendobj\n`;
  };
  const count = 40000;
  obj(1, `<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [${Array.from({ length: count }, (_, i) => `${i + 4} 0 R`).join(' ')}] >> >>`);
  obj(2, '<< /Type /Pages /Kids [3 0 R] /Count 1 >>');
  obj(3, '<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] >>');
  for (let i = 0; i < count; i++) obj(i + 4, `<< /FT /Tx /T (f${i}) >>`);
  const xref = text.length;
  text += `xref\n0 ${count + 4}\n0000000000 65535 f\r\n${offsets.slice(1).map((o) => `${String(o).padStart(10, '0')} 00000 n\r\n`).join('')}`;
  text += `trailer\n<< /Size ${count + 4} /Root 1 0 R >>\nstartxref\n${xref}\n%%EOF\n`;
  const controller = new AbortController();
  setTimeout(() => controller.abort(), 20);
  await assert.rejects(signed(Buffer.from(text, 'latin1'), { signal: controller.signal }), { name: 'AbortError' });
});
