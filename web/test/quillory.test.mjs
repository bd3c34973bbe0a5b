// The page library in node, against a stand-in for the extension's content script.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { createHash, sign as nodeSign, createPrivateKey } from 'node:crypto';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, mock, test } from 'node:test';

// A window whose messages reach its own listeners, as the browser delivers them.
const listeners = new Set();
const fakeWindow = {
  addEventListener: (_type, f) => listeners.add(f),
  removeEventListener: (_type, f) => listeners.delete(f),
  postMessage(data, target) {
    assert.equal(target, 'https://app.example', 'posted only to the page\'s own origin');
    const copy = structuredClone(data);
    setImmediate(() => { for (const f of [...listeners]) f({ source: fakeWindow, origin: 'https://app.example', data: copy }); });
  },
};
globalThis.window = fakeWindow;
globalThis.location = { origin: 'https://app.example' };
globalThis.origin = 'https://app.example';
globalThis.crypto ??= (await import('node:crypto')).webcrypto;  // node 18 has it only here

const q = await import('../quillory.js');

/** Plays the content script: acknowledges, then answers with answerOf(request). */
function extension(answerOf) {
  const seen = [];
  const f = (event) => {
    const d = event.data;
    if (d.quillory !== 'request') return;
    seen.push(d.request);
    fakeWindow.postMessage({ quillory: 'accepted', id: d.id }, 'https://app.example');
    fakeWindow.postMessage({ quillory: 'answer', id: d.id, answer: answerOf(d.request) }, 'https://app.example');
  };
  listeners.add(f);
  return { seen, remove: () => listeners.delete(f) };
}

const der = (hex) => Buffer.from(hex, 'hex').toString('base64');

test('without the extension: extension_missing after a second, with the download address', async () => {
  mock.timers.enable({ apis: ['setTimeout'] });
  try {
    q.configure({ downloadUrl: 'https://sign.example/get' });
    const pending = q.status();
    mock.timers.tick(999);
    await new Promise((r) => setImmediate(r));
    mock.timers.tick(1);
    await assert.rejects(pending, (e) => e instanceof q.QuilloryError && e.code === 'extension_missing' &&
      e.userMessage.startsWith('Instale a extensão Quillory') && e.userMessage.includes('https://sign.example/get'));
  } finally {
    mock.timers.reset();
  }
});

test('status and the listing come back in the library\'s types', async () => {
  const ext = extension((r) => r.type === 'VERSION'
    ? { ok: true, host_version: '0.2.4', api: '1.0', extension_version: '0.2.4' }
    : { ok: true, certificates: [{ id: 'c1', subject: 'CN=A', issuer: 'CN=B', not_before: '2026-01-31T23:59:59Z',
        not_after: '2027-01-31T00:00:00Z', kind: 'A3', key_provider: 'Card KSP', certificate_der: der('3003020101'),
        chain_der: [der('01'), der('0203')] }, { id: 'c2', subject: '', issuer: '', not_before: '2026-01-01T00:00:00Z',
        not_after: '2026-02-01T00:00:00Z', kind: 'A1', certificate_der: der('30') }] });
  try {
    assert.deepEqual(await q.status(), { extensionVersion: '0.2.4', hostVersion: '0.2.4', api: '1.0' });
    const [one, two] = await q.listCertificates();
    assert.equal(one.notBefore.toISOString(), '2026-01-31T23:59:59.000Z');
    assert.ok(one.notAfter instanceof Date);
    assert.equal(one.keyProvider, 'Card KSP');
    assert.deepEqual(one.certificate, new Uint8Array([0x30, 3, 2, 1, 1]));
    assert.deepEqual(one.chain, [new Uint8Array([1]), new Uint8Array([2, 3])]);
    assert.equal(two.keyProvider, undefined);
    assert.deepEqual(two.chain, []);
  } finally {
    ext.remove();
  }
});

test('sign sends the digest as base64 and refuses anything but 32 bytes before asking', async () => {
  const ext = extension(() => ({ ok: true, signature: der('3006020101020102') }));
  try {
    const digest = createHash('sha256').update('x').digest();
    const signature = await q.sign({ certificateId: 'c1', digest: new Uint8Array(digest), documentName: 'a.pdf' });
    assert.deepEqual(signature, new Uint8Array([0x30, 6, 2, 1, 1, 2, 1, 2]));
    await q.sign({ certificateId: 'c1', digest: digest.buffer.slice(digest.byteOffset, digest.byteOffset + 32) });
    assert.deepEqual(ext.seen, [
      { type: 'SIGN', cert_id: 'c1', hash: digest.toString('base64'), document_hint: 'a.pdf' },
      { type: 'SIGN', cert_id: 'c1', hash: digest.toString('base64') },
    ]);
    for (const bad of [new Uint8Array(33), new Uint8Array(0), 'abc', undefined]) {
      await assert.rejects(q.sign({ certificateId: 'c1', digest: bad }), { code: 'invalid_request' });
    }
    await assert.rejects(q.signBatch({ certificateId: 'c1', documents: [{ digest: new Uint8Array(32) }, { digest: new Uint8Array(31) }] }),
                         { code: 'invalid_request', message: /documents\[1\]\.digest/ });
    assert.equal(ext.seen.length, 2);
  } finally {
    ext.remove();
  }
});

test('failures become QuilloryErrors; a batch gives one result per document', async () => {
  let answer;
  const ext = extension(() => answer);
  try {
    for (const [code, user] of [['busy', /^Já existe uma assinatura/], ['host_missing', /instalador/],
                                ['user_cancelled', /cancelada/], ['made_up', /parou de responder/]]) {
      answer = { ok: false, code, message: `m-${code}` };
      await assert.rejects(q.listCertificates(), (e) => e instanceof q.QuilloryError &&
        e.code === (code === 'made_up' ? 'host_failed' : code) && e.message === `m-${code}` && user.test(e.userMessage));
    }
    answer = { ok: true, signatures: [{ result: 'ok', signature: der('01') },
                                     { result: 'signing_failed', error_message: 'hash is not valid base64' }] };
    const results = await q.signBatch({ certificateId: 'c1', documents: [{ digest: new Uint8Array(32), name: 'a' },
                                                                          { digest: new Uint8Array(32) }] });
    assert.deepEqual(results[0], { signature: new Uint8Array([1]) });
    assert.equal(results[1].error.code, 'signing_failed');
    assert.equal(results[1].error.message, 'hash is not valid base64');
    assert.deepEqual(ext.seen.at(-1).items, [{ hash: der('00'.repeat(32)), document_hint: 'a' }, { hash: der('00'.repeat(32)) }]);
  } finally {
    ext.remove();
  }
});

test('a frame with an opaque origin is refused before anything is sent', async () => {
  const ext = extension(() => ({ ok: true }));
  globalThis.origin = 'null';
  try {
    await assert.rejects(q.listCertificates(), { code: 'invalid_request', message: /opaque origin/ });
    assert.equal(ext.seen.length, 0);
  } finally {
    globalThis.origin = 'https://app.example';
    ext.remove();
  }
});

test('sha256 of bytes, buffers and files', async () => {
  const expected = new Uint8Array(createHash('sha256').update('quillory').digest());
  const bytes = new TextEncoder().encode('quillory');
  assert.deepEqual(await q.sha256(bytes), expected);
  assert.deepEqual(await q.sha256(bytes.buffer), expected);
  assert.deepEqual(await q.sha256(new Blob(['quill', 'ory'])), expected);
});

// Certificates made by openssl; signatures made by node: DER ECDSA and PKCS #1 v1.5.
const work = mkdtempSync(join(tmpdir(), 'quillory-web-'));
after(() => rmSync(work, { recursive: true, force: true }));
function certificate(kind) {
  const key = join(work, `${kind}.key`);
  const cert = join(work, `${kind}.der`);
  const keyArgs = kind === 'ec' ? ['-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:P-256'] : ['-newkey', 'rsa:2048'];
  execFileSync('openssl', ['req', '-x509', ...keyArgs, '-nodes', '-keyout', key, '-outform', 'DER', '-out', cert,
                           '-subj', '/CN=Test', '-days', '1'], { stdio: 'ignore' });
  return { key: createPrivateKey(readFileSync(key)), der: new Uint8Array(readFileSync(cert)) };
}

test('verifySignature checks ECDSA P-256 and RSA signatures against the certificate', async () => {
  const data = new TextEncoder().encode('the document');
  for (const kind of ['ec', 'rsa']) {
    const { key, der: cert } = certificate(kind);
    for (let i = 0; i < 8; i++) {  // ECDSA numbers of 31 bytes or with a leading 0 turn up among these
      const signature = new Uint8Array(nodeSign('sha256', data, key));
      assert.equal(await q.verifySignature({ certificate: cert, data, signature }), true, kind);
      assert.equal(await q.verifySignature({ certificate: cert, data: new TextEncoder().encode('other'), signature }), false);
    }
    assert.equal(q.subjectPublicKeyInfo(cert).algorithm, kind === 'ec' ? 'ECDSA' : 'RSA');
  }
  assert.throws(() => q.subjectPublicKeyInfo(new Uint8Array([0x30, 0x05, 0x30])), /DER/);
});

test('ecdsaRawSignature pads short numbers and drops the sign byte', () => {
  const r = 'ff'.repeat(32);
  const s = '01';
  const derSig = Buffer.from(`3026022100${r}0201${s}`, 'hex');
  const raw = q.ecdsaRawSignature(new Uint8Array(derSig), 32);
  assert.equal(Buffer.from(raw).toString('hex'), r + '00'.repeat(31) + '01');
  assert.throws(() => q.ecdsaRawSignature(new Uint8Array([0x30, 0x03, 0x02, 0x01, 0x01]), 32), /not a DER ECDSA/);
});

test('a signing carries the page\'s userInteractionTimeout within its bounds; an aborted signal sends nothing', async () => {
  const ext = extension(() => ({ ok: true, signature: der('01') }));
  try {
    await q.sign({ certificateId: 'c1', digest: new Uint8Array(32), userInteractionTimeout: 10_000 });
    await q.signBatch({ certificateId: 'c1', documents: [{ digest: new Uint8Array(32) }], userInteractionTimeout: 600_000 })
      .catch(() => {});
    assert.equal(ext.seen[0].user_interaction_timeout, 10_000);
    assert.equal(ext.seen[1].user_interaction_timeout, 600_000);
    for (const bad of [9_999, 600_001, 15_000.5, '20000']) {
      await assert.rejects(q.sign({ certificateId: 'c1', digest: new Uint8Array(32), userInteractionTimeout: bad }),
                           { code: 'invalid_request', message: /userInteractionTimeout/ });
    }
    await assert.rejects(q.listCertificates({ signal: AbortSignal.abort() }),
                         (e) => e.code === 'aborted' && e.userMessage === 'O pedido foi interrompido antes de terminar. Tente de novo.');
    assert.equal(ext.seen.length, 2);
  } finally {
    ext.remove();
  }
});
