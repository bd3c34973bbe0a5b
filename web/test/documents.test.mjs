// quillory/documents in node: the browser-facing functions against a stand-in for the extension,
// with an RSA key made here; what validators say of the results is in documents-validators.mjs.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { X509Certificate, createPrivateKey, privateEncrypt, constants } from 'node:crypto';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, test } from 'node:test';
import * as asn1js from 'asn1js';
import { pdfFixture } from './pdf-fixtures.mjs';
import { Pdf } from './pdf-hostile-fixtures.mjs';
import { fakeWindow, listeners } from './fake-page.mjs';
import { opensslVerify, signaturesOf } from './signed-pdf.mjs';

const q = await import('../quillory.js');
const documents = await import('../quillory-documents.js');

const dir = mkdtempSync(join(tmpdir(), 'quillory-documents-unit-'));
after(() => rmSync(dir, { recursive: true, force: true }));
execFileSync('openssl', ['req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-keyout', join(dir, 'key.pem'), '-out', join(dir, 'cert.pem'),
                         '-subj', '/CN=Joana Teste', '-days', '2'], { stdio: 'ignore' });
const key = createPrivateKey(readFileSync(join(dir, 'key.pem')));
const certificateDer = new Uint8Array(new X509Certificate(readFileSync(join(dir, 'cert.pem'))).raw);
const sha256Prefix = Buffer.from('3031300d060960864801650304020105000420', 'hex');
/** PKCS #1 v1.5 over a digest, as the host signs. */
const rsaSign = (digest) => privateEncrypt({ key, padding: constants.RSA_PKCS1_PADDING }, Buffer.concat([sha256Prefix, digest]));

/** Plays the content script; signs the digests it is given with the test key unless told otherwise. */
function extension(failItem = -1) {
  const seen = [];
  const f = (event) => {
    const d = event.data;
    if (d.quillory !== 'request') return;
    seen.push(d.request);
    const r = d.request;
    let answer;
    if (r.type === 'SIGN') answer = { ok: true, signature: rsaSign(Buffer.from(r.hash, 'base64')).toString('base64') };
    else if (r.type === 'SIGN_BATCH') {
      answer = { ok: true, signatures: r.items.map((item, i) => i === failItem
        ? { result: 'error', error_message: 'the token was removed' }
        : { result: 'ok', signature: rsaSign(Buffer.from(item.hash, 'base64')).toString('base64') }) };
    }
    fakeWindow.postMessage({ quillory: 'accepted', id: d.id });
    fakeWindow.postMessage({ quillory: 'answer', id: d.id, answer });
  };
  listeners.add(f);
  return { seen, remove: () => listeners.delete(f) };
}

const certificate = { id: 'c1', subject: 'CN=Joana Teste', issuer: 'CN=Joana Teste', notBefore: new Date(), notAfter: new Date(),
                      kind: 'A1', keyProvider: undefined, certificate: certificateDer, chain: [] };

/** openssl's verdict on every signature of a PDF, over the byte ranges it names. */
function verifyPdf(bytes) {
  const found = signaturesOf(bytes);
  assert.ok(found.length > 0, 'a signature');
  assert.equal(found.at(-1).end, bytes.length, 'the last signature\'s ranges reach the end of the file');
  for (const s of found) {
    const r = opensslVerify(dir, s.cms, s.ranges, ['-noverify']);
    assert.equal(r.status, 0, r.out);
  }
  return found.length;
}

/** The OIDs of a .p7s's signed attributes, in order. */
function signedAttributeTypes(p7s) {
  const signedData = asn1js.fromBER(new Uint8Array(p7s).buffer).result.valueBlock.value[1].valueBlock.value[0];
  const signerInfo = signedData.valueBlock.value.at(-1).valueBlock.value[0];
  const signed = signerInfo.valueBlock.value.find((v) => v.idBlock.tagClass === 3 && v.idBlock.tagNumber === 0);
  return signed.valueBlock.value.map((a) => a.valueBlock.value[0].valueBlock.toString());
}

const attributeNames = {
  '1.2.840.113549.1.9.3': 'content-type', '1.2.840.113549.1.9.4': 'message-digest', '1.2.840.113549.1.9.5': 'signing-time',
  '1.2.840.113549.1.9.16.2.47': 'signing-certificate-v2', '1.2.840.113549.1.9.16.2.15': 'signature-policy-identifier',
};
const policy = { oid: '2.16.76.1.7.1.1.2.3', hash: new Uint8Array(32).fill(7), hashAlgorithm: 'SHA-256' };

test('bad documents and batches: invalid_document naming the fault, and nothing reaches the host', async () => {
  const ext = extension();
  try {
    const good = pdfFixture();
    const text = good.toString('latin1');
    const cases = [
      ['not a PDF', Buffer.from('hello, this is text'), /not a PDF/],
      ['no startxref', Buffer.from(text.replace(/startxref[^]*$/, '')), /damaged cross-reference/],
      ['startxref off its table', Buffer.from(text.replace(/startxref\n(\d+)/, (_, n) => `startxref\n${Number(n) - 7}`), 'latin1'),
       /cross-reference/],
      ['an object moved', Buffer.from(text.replace('1 0 obj', '1 0 obj   '), 'latin1'), /object 1 is not at byte|cannot be read/],
      ['encrypted', pdfFixture({ encrypted: true }), /encrypted/],
      ['certified, no changes allowed', pdfFixture({ docMdp: 1 }), /DocMDP level 1/],
      ['stream cross-reference, damaged', Buffer.from(pdfFixture({ xref: 'stream' }).toString('latin1').replace('/W [1 4 2]', '/W [1 4]'), 'latin1'),
       /cross-reference stream/],
    ];
    for (const [name, pdf, message] of cases) {
      await assert.rejects(documents.signPdf(pdf, { certificate }),
        (e) => e instanceof q.QuilloryError && e.code === 'invalid_document' && message.test(e.message) &&
               /não pode ser assinado/.test(e.userMessage), name);
    }
    const batch = (n) => Array.from({ length: n }, (_, i) => ({ data: good, name: `d${i}.pdf` }));
    await assert.rejects(documents.signPdfBatch(batch(21), { certificate }), { code: 'invalid_document', message: /1 to 20/ });
    await assert.rejects(documents.signDetachedBatch([], { certificate }), { code: 'invalid_document' });
    await assert.rejects(documents.signPdfBatch([...batch(2), { data: pdfFixture({ encrypted: true }), name: 'locked.pdf' }], { certificate }),
                         { code: 'invalid_document', message: /documents\[2\] \(locked\.pdf\).*encrypted/ });
    await assert.rejects(documents.signPdf('%PDF-1.7', { certificate }), { code: 'invalid_document', message: /Uint8Array, ArrayBuffer or Blob/ });
    await assert.rejects(documents.signPdf(good, { certificate, signal: AbortSignal.abort() }), { name: 'AbortError' });
    await assert.rejects(documents.signPdf(good, { certificate, reason: 'x', policy }), { code: 'invalid_request', message: /policy/ });
    await assert.rejects(documents.signPdf(good, { certificate, fieldName: 'Signature1' }), { code: 'invalid_request', message: /already/ });
    assert.deepEqual(ext.seen, []);
  } finally {
    ext.remove();
  }
});

test('signPdf: one SIGN, the original bytes first, a signature openssl accepts; co-signing keeps the first', async () => {
  const ext = extension();
  try {
    const original = pdfFixture({ xref: 'hybrid', form: 'direct' });
    const file = new File([original], 'contrato.pdf');
    const once = await documents.signPdf(file, { certificate, reason: 'Aprovação', fieldName: 'Assinatura de João' });
    assert.deepEqual(ext.seen.map((r) => [r.type, r.document_hint]), [['SIGN', 'contrato.pdf']]);
    assert.ok(Buffer.from(once.subarray(0, original.length)).equals(original));
    assert.equal(verifyPdf(once), 1);
    const twice = await documents.signPdf(once, { certificate, policy });
    assert.ok(Buffer.from(twice.subarray(0, once.length)).equals(Buffer.from(once)));
    assert.equal(verifyPdf(twice), 2);
    const text = Buffer.from(twice).toString('latin1');
    const utf16 = Buffer.from('Assinatura de João', 'utf16le').swap16().toString('hex');
    assert.ok(text.includes(`/T <feff${utf16}>`), 'a name beyond ASCII in UTF-16');
    assert.match(text, /\/T <5369676e617475726532>/, 'the next free SignatureN (Signature1 is taken)');
    assert.equal(text.match(/\/SigFlags 3/g)?.length, 2);
    // PAdES: no signing-time among the signed attributes (the time is /M).
    const last = [...text.matchAll(/\/Contents <([0-9a-f]+)>/g)].at(-1);
    assert.deepEqual(signedAttributeTypes(Buffer.from(last[1], 'hex')).map((o) => attributeNames[o]).sort(),
                     ['content-type', 'message-digest', 'signature-policy-identifier', 'signing-certificate-v2']);
  } finally {
    ext.remove();
  }
});

test('signDetached: .p7s with exactly one signing-time; attached carries the content', async () => {
  const ext = extension();
  try {
    const data = new TextEncoder().encode('Relatório anual\n');
    const p7s = await documents.signDetached(data, { certificate });
    assert.deepEqual(signedAttributeTypes(p7s).map((o) => attributeNames[o]).sort(),
                     ['content-type', 'message-digest', 'signing-certificate-v2', 'signing-time']);
    const detached = opensslVerify(dir, p7s, data, ['-noverify']);
    assert.equal(detached.status, 0, detached.out);
    // Attached, as bytes and as a Blob of the parts around the content (a size past one length byte).
    const long = new Uint8Array(70000).fill(0x41);
    for (const [content, output] of [[data, 'bytes'], [new Blob([long]), 'blob']]) {
      const attached = await documents.signDetached(content, { certificate, attached: true, output });
      assert.equal(attached instanceof Blob, output === 'blob');
      writeFileSync(join(dir, 'a.p7s'), new Uint8Array(output === 'blob' ? await attached.arrayBuffer() : attached));
      const inside = execFileSync('openssl', ['cms', '-verify', '-binary', '-noverify', '-inform', 'DER', '-in', join(dir, 'a.p7s')],
                                  { stdio: ['ignore', 'pipe', 'ignore'], maxBuffer: 1 << 20 });
      assert.ok(inside.equals(Buffer.from(content instanceof Blob ? long : content)), output);
    }
  } finally {
    ext.remove();
  }
});

test('batches: one SIGN_BATCH naming every document; each gets its document or its own error', async () => {
  const ext = extension(1);
  try {
    const pdfs = [pdfFixture(), pdfFixture({ xref: 'stream' }), pdfFixture({ form: 'none', annots: 'none' })]
      .map((data, i) => ({ data, name: `doc${i}.pdf` }));
    const results = await documents.signPdfBatch(pdfs, { certificate, location: 'Belo Horizonte' });
    assert.deepEqual(ext.seen.map((r) => [r.type, r.items.map((i) => i.document_hint)]),
                     [['SIGN_BATCH', ['doc0.pdf', 'doc1.pdf', 'doc2.pdf']]]);
    assert.equal(verifyPdf(results[0].document), 1);
    assert.equal(results[1].error.code, 'signing_failed');
    assert.match(results[1].error.message, /token was removed/);
    assert.equal(verifyPdf(results[2].document), 1);
    const p7s = await documents.signDetachedBatch([{ data: new Uint8Array([1, 2, 3]), name: 'a.bin' }, { data: new Blob(['x']), name: 'b.txt' }],
                                                  { certificate });
    assert.equal(ext.seen.length, 2);
    assert.ok(p7s[0].document instanceof Uint8Array);
    assert.equal(p7s[1].error.code, 'signing_failed');
  } finally {
    ext.remove();
  }
});

test('a CMS larger than its room is an error, never a truncated signature; finish then still works', async () => {
  const signer = { certificate: certificateDer, chain: [] };
  const prepared = await documents.preparePdf(pdfFixture(), { certificate: signer });
  await assert.rejects(prepared.finish(new Uint8Array(20000).fill(1)), { code: 'signing_failed', message: /does not fit/ });
  const signed = await prepared.finish(rsaSign(Buffer.from(prepared.digest)));
  assert.equal(verifyPdf(signed), 1);
  await assert.rejects(prepared.finish(rsaSign(Buffer.from(prepared.digest))), { message: /signed already/ });
});

test('signPdf with an appearance: the widget on its page, /F 4, its form; the CN without its ":CPF"; refusals before the host', async () => {
  execFileSync('openssl', ['req', '-new', '-x509', '-key', join(dir, 'key.pem'), '-out', join(dir, 'cpf.pem'), '-days', '2',
                           '-subj', '/CN=Joana Teste:12345678901'], { stdio: 'ignore' });
  const holder = { ...certificate, certificate: new Uint8Array(new X509Certificate(readFileSync(join(dir, 'cpf.pem'))).raw) };
  const ext = extension();
  try {
    const original = pdfFixture({ xref: 'stream', annots: 'indirect' });
    const refusals = [
      [{ page: 2, rect: [0, 0, 10, 10] }, /page: 2 is not a page of this document, which has 1/],
      [{ page: -2, rect: [0, 0, 10, 10] }, /page: -2 is not a page/],
      [{ page: 1, rect: [500, 800, 100, 50] }, /rect: \[500, 800, 100, 50\] leaves page 1, which is 595 × 842 points/],
      [{ page: 1, rect: [0, 0, 10, 10], lines: [7] }, /lines\[0\]/],
    ];
    for (const [appearance, message] of refusals) {
      await assert.rejects(documents.signPdf(original, { certificate: holder, appearance }), { code: 'invalid_request', message });
    }
    assert.deepEqual(ext.seen, []);

    const signed = await documents.signPdf(original, { certificate: holder, appearance: { page: -1, rect: [72, 72, 200, 60] } });
    assert.equal(verifyPdf(signed), 1);
    const text = Buffer.from(signed).toString('latin1').slice(original.length);
    const widget = /\/Subtype \/Widget \/FT \/Sig [^\n]*/.exec(text)[0];
    assert.match(widget, /\/F 4 \/Rect \[72 72 272 132\] \/P 3 0 R \/AP <<\/N (\d+) 0 R>>/);
    const form = Number(/\/AP <<\/N (\d+) 0 R>>/.exec(widget)[1]);
    const content = new RegExp(`\\n${form} 0 obj\\n<</Type /XObject /Subtype /Form [^]*?stream\\n([^]*?)\\nendstream`).exec(text)[1];
    const hexOf = (s) => Buffer.from(s, 'latin1').toString('hex');
    assert.ok(content.includes(`<${hexOf('Joana Teste')}> Tj`), content);
    assert.ok(!content.includes(hexOf(':1234')), 'the CPF after the name is not shown');
    assert.ok(content.includes(`<${hexOf('Documento assinado digitalmente')}> Tj`));
    assert.match(text, /^7 0 obj\n\[5 0 R 10 0 R \d+ 0 R\]/m, 'the widget joins the page\'s /Annots');

    // The space rect is given in: the page as displayed.
    const sizes = [[{}, 1, { width: 595, height: 842 }],
                   [{ boxes: '/MediaBox [0 0 595 842] /CropBox [10 20 310 420] /Rotate 270', inherited: true }, -1, { width: 400, height: 300 }]];
    for (const [shape, page, size] of sizes) assert.deepEqual(await documents.pdfPageSize(pdfFixture(shape), page), size);
    await assert.rejects(documents.pdfPageSize(original, 2), { code: 'invalid_request', message: /page: 2 is not a page/ });
    await assert.rejects(documents.pdfPageSize(Buffer.from('%PDF-1.7 nothing')), { code: 'invalid_document' });
  } finally {
    ext.remove();
  }
});

test('fieldName of the form\'s own empty signature field fills it, stamped in its rectangle; a signed one is refused', async () => {
  const ext = extension();
  try {
    for (const [shape, appearance] of [[{ signatureField: 'merged' }, undefined],
                                       [{ signatureField: 'merged', xref: 'stream', boxes: '/MediaBox [0 0 595 842] /Rotate 90' },
                                        { lines: ['Locador: Ação Imóveis'] }],
                                       [{ signatureField: 'escaped' }, undefined]]) {
      const original = pdfFixture(shape);
      const signed = await documents.signPdf(original, { certificate, fieldName: 'Assinatura do locador', appearance });
      assert.equal(verifyPdf(signed), 1);
      const text = Buffer.from(signed).toString('latin1').slice(original.length);
      const widget = /(?:^|\n)13 0 obj\n(<<[^\n]*>>)/.exec(text)[1];
      assert.match(widget, /\/Rect \[300 100 500 160\]/, 'its own rectangle');
      assert.match(widget, /\/F 4 [^\n]*\/AP <<\/N \d+ 0 R>>/);
      // Found by its names decoded (/F#54 /S#69g is /FT /Sig), and rewritten as it was but for
      // the keys set: its values keep their source text.
      const sig = shape.signatureField === 'escaped' ? '\\/S#69g' : '\\/Sig';
      assert.match(widget, new RegExp(`^<</FT ${sig} /T \\(Assinatura do locador\\) /Type /Annot /Subtype /Widget ` +
                                      '/Rect \\[300 100 500 160\\] /F 4 /P 3 0 R /V \\d+ 0 R /AP <</N \\d+ 0 R>>>>$'), 'the field holds the signature');
      assert.doesNotMatch(text, /\/Subtype \/Widget \/FT \/Sig/, 'no new widget');
      assert.match(text, /\/Fields \[5 0 R 13 0 R\] /, 'the form\'s fields stay as they were');
      const form = Number(/\/AP <<\/N (\d+) 0 R>>/.exec(widget)[1]);
      const stream = new RegExp(`\\n${form} 0 obj\\n<<([^]*?)>>\\nstream\\n([^]*?)\\nendstream`).exec(text);
      // On the page turned by 90 degrees the stamp is 60 wide and 200 high as displayed.
      assert.match(stream[1], !appearance ? /\/BBox \[0 0 200 60\] \/Matrix \[1 0 0 1 0 0\]/
        : /\/BBox \[0 0 60 200\] \/Matrix \[0 1 -1 0 0 0\]/);
      const line = appearance ? appearance.lines[0] : 'Joana Teste';
      assert.ok(stream[2].includes(`<${Buffer.from(line, 'latin1').toString('hex')}> Tj`), stream[2]);
    }
    const refusals = [
      [{ signatureField: 'signed' }, {}, /fieldName: the field "Assinatura do locador" is signed already/],
      [{ signatureField: 'kids' }, {}, /keeps its widget apart \(\/Kids\)/, 'invalid_document'],
      // Viewers show a widget where a page's /Annots lists it, whatever its /P says.
      [{ signatureField: 'merged', annots: 'none' }, {}, /widget is on no page of the PDF/, 'invalid_document'],
      [{ signatureField: 'merged' }, { appearance: { page: 1, rect: [0, 0, 10, 10] } }, /field has its own; leave them out/],
      [{}, { appearance: { lines: ['x'] } }, /page and rect: needed to place a new signature field/],
      [{}, { appearance: { page: 1 } }, /rect: must be/],
    ];
    for (const [shape, options, message, code = 'invalid_request'] of refusals) {
      await assert.rejects(documents.signPdf(pdfFixture(shape), { certificate, fieldName: 'Assinatura do locador', ...options }),
                           { code, message });
    }
    assert.equal(ext.seen.length, 3, 'the three filled; no refusal reached the host');
  } finally {
    ext.remove();
  }
});

test('certify: the first signature certifies (DocMDP with its /P, /Perms in the catalog); refused on a signed file', async () => {
  const ext = extension();
  try {
    const original = pdfFixture({ form: 'direct' });
    for (const level of [1, 2, 3]) {
      const certified = await documents.signPdf(original, { certificate, certify: level });
      assert.equal(verifyPdf(certified), 1);
      const text = Buffer.from(certified).toString('latin1').slice(original.length);
      const sigNum = /\n(\d+) 0 obj\n<<\/Type \/Sig /.exec(text)[1];
      assert.match(text, new RegExp(`/Reference \\[<</Type /SigRef /TransformMethod /DocMDP /TransformParams <</Type /TransformParams /P ${level} /V /1.2>>>>\\]`));
      assert.match(text, new RegExp(`^1 0 obj\\n<<[^\\n]*/AcroForm <<[^\\n]*/Perms <</DocMDP ${sigNum} 0 R>>`), 'the catalog, with its form');
      if (level === 1) {
        await assert.rejects(documents.signPdf(certified, { certificate }), { code: 'invalid_document', message: /DocMDP level 1/ });
      } else {
        assert.equal(verifyPdf(await documents.signPdf(certified, { certificate })), 2);
        await assert.rejects(documents.signPdf(certified, { certificate, certify: 2 }), { code: 'invalid_request', message: /signed already/ });
      }
    }
    // Permissions in an object of their own: that object gains /DocMDP, its /UR3 and the catalog stay.
    const withPerms = new Pdf().obj(1, '<< /Type /Catalog /Pages 2 0 R /Perms 5 0 R >>').obj(2, '<< /Type /Pages /Kids [3 0 R] /Count 1 >>')
      .obj(3, '<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] >>').obj(5, '<< /UR3 6 0 R >>').obj(6, '<< /Type /Sig >>');
    withPerms.table(7, '/Root 1 0 R');
    const permsSigned = await documents.signPdf(withPerms.bytes(), { certificate, certify: 2 });
    const permsText = Buffer.from(permsSigned).toString('latin1').slice(withPerms.bytes().length);
    const permsSig = /\n(\d+) 0 obj\n<<\/Type \/Sig /.exec(permsText)[1];
    assert.match(permsText, new RegExp(`^5 0 obj\\n<</UR3 6 0 R /DocMDP ${permsSig} 0 R>>$`, 'm'));
    assert.match(permsText, /^1 0 obj\n<<\/Type \/Catalog \/Pages 2 0 R \/Perms 5 0 R \/AcroForm \d+ 0 R>>$/m);
    await assert.rejects(documents.signPdf(original, { certificate, certify: 4 }), { code: 'invalid_request', message: /certify: must be 1/ });
    await assert.rejects(documents.signPdf(pdfFixture({ signatureField: 'signed' }), { certificate, certify: 3 }),
                         { code: 'invalid_request', message: /certify: the PDF is signed already/ });
  } finally {
    ext.remove();
  }
});
