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
import { opensslVerify, signaturesOf } from './signed-pdf.mjs';

const listeners = new Set();
const fakeWindow = {
  addEventListener: (_type, f) => listeners.add(f),
  removeEventListener: (_type, f) => listeners.delete(f),
  postMessage(data) {
    const copy = structuredClone(data);
    setImmediate(() => { for (const f of [...listeners]) f({ source: fakeWindow, origin: 'https://app.example', data: copy }); });
  },
};
globalThis.window = fakeWindow;
globalThis.location = { origin: 'https://app.example' };
globalThis.origin = 'https://app.example';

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
