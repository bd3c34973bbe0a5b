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
  const ids = [];
  const f = (event) => {
    const d = event.data;
    if (d.quillory !== 'request') return;
    seen.push(d.request);
    ids.push(d.id);
    fakeWindow.postMessage({ quillory: 'accepted', id: d.id }, 'https://app.example');
    fakeWindow.postMessage({ quillory: 'answer', id: d.id, answer: answerOf(d.request) }, 'https://app.example');
  };
  listeners.add(f);
  return { seen, ids, remove: () => listeners.delete(f) };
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
      e.userMessage.startsWith('Instale a extensão Quillory') && e.userMessage.includes('https://sign.example/get') &&
      e.installUrl === 'https://sign.example/get');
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
      { type: 'SIGN', cert_id: 'c1', hash: digest.toString('base64'), document_hint: 'a.pdf', protocol: 3 },
      { type: 'SIGN', cert_id: 'c1', hash: digest.toString('base64'), protocol: 3 },
    ]);
    // Ids the page cannot guess or repeat.
    const uuid = /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/;
    assert.ok(ext.ids.every((id) => uuid.test(id)), ext.ids.join());
    assert.notEqual(ext.ids[0], ext.ids[1]);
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

test('failures become QuilloryErrors; an extension too old for the protocol number is extension_outdated', async () => {
  let answer;
  const ext = extension(() => answer);
  try {
    // [the extension's code, its message, the error's code, its userMessage, whether it names installUrl]
    const cases = [
      ['busy', 'm', 'busy', /^Já existe uma assinatura/, false],
      ['host_missing', 'm', 'host_missing', /instalador/, true],
      ['user_cancelled', 'm', 'user_cancelled', /cancelada/, false],
      ['made_up', 'm', 'host_failed', /parou de responder/, true],
      ['extension_outdated', 'protocol: the page\'s library speaks 2, this extension serves 1 to 1', 'extension_outdated',
       /^A extensão Quillory deste navegador está desatualizada/, true],
      // How 0.2.4 refuses the number it does not know, before doing anything.
      ['invalid_request', 'protocol: not a member of a CERT request', 'extension_outdated', /desatualizada/, true],
      ['invalid_request', 'cert_id: not a member of a CERT request', 'invalid_request', /pedido de assinatura inválido/, false],
    ];
    for (const [code, message, expected, user, install] of cases) {
      answer = { ok: false, code, message };
      await assert.rejects(q.listCertificates(), (e) => {
        assert.ok(e instanceof q.QuilloryError);
        assert.equal(e.code, expected, message);
        assert.ok(e.message.includes(message));
        assert.match(e.userMessage, user);
        assert.equal(e.installUrl, install ? 'https://sign.example/get' : undefined, code);
        return true;
      });
    }
  } finally {
    ext.remove();
  }
});

test('a batch gives one result per document: its signature and algorithm, or the code sign() would give', async () => {
  const ext = extension(() => ({ ok: true, signatures: [
    { result: 'ok', signature: der('01') },
    { result: 'user_cancelled', error_message: 'signer: user cancelled the operation' },
    { result: 'no_certificate', error_message: 'signer: certificate not found' },
    { result: 'signing_failed', error_message: 'signer: C_Sign failed' },
    { result: 'made_up' },
  ] }));
  try {
    const results = await q.signBatch({ certificateId: 'c1', lang: 'en', documents: [
      { digest: new Uint8Array(32), name: 'a' }, ...Array(4).fill({ digest: new Uint8Array(32) })] });
    assert.deepEqual(results[0].signature, new Uint8Array([1]));
    assert.equal(results[0].signatureAlgorithm.name, 'RSASSA-PKCS1-v1_5');
    assert.deepEqual(results.slice(1).map((r) => r.error.code), ['user_cancelled', 'no_certificate', 'signing_failed', 'signing_failed']);
    assert.equal(results[1].error.message, 'signer: user cancelled the operation');
    assert.equal(results[1].error.userMessage, 'The signing was cancelled.');
    assert.deepEqual(ext.seen.at(-1).items, [{ hash: der('00'.repeat(32)), document_hint: 'a' }, ...Array(4).fill({ hash: der('00'.repeat(32)) })]);
  } finally {
    ext.remove();
  }
});

test('userMessage in Portuguese or English, per call or configured, and the site\'s own texts', async () => {
  const ext = extension(() => ({ ok: false, code: 'host_missing', message: 'm' }));
  const failed = (options) => q.status(options).then(() => assert.fail('resolved'), (e) => e);
  try {
    assert.equal(Object.isFrozen(q.defaultMessages) && Object.isFrozen(q.defaultMessages.en), true);
    for (const lang of q.languages) {
      assert.deepEqual(Object.keys(q.defaultMessages[lang]).sort(), [...q.errorCodes].sort(), lang);
    }
    assert.match(q.defaultMessages['pt-BR'].insecure_context, /^Esta página não é segura/);
    const cases = [
      // [configure, the call's lang, the userMessage]
      [{}, undefined, 'O Quillory não está instalado neste computador. Baixe e execute o instalador (https://sign.example/get) e tente de novo.'],
      [{}, 'en', 'Quillory is not installed on this computer. Download and run the installer (https://sign.example/get), then try again.'],
      [{ lang: 'en' }, undefined, /^Quillory is not installed/],
      [{ lang: 'en' }, 'pt-BR', /^O Quillory não está instalado/],
      [{ lang: 'pt-BR', messages: { en: { host_missing: 'Get it at {url}.' } } }, 'en', 'Get it at https://sign.example/get.'],
      [{ messages: { 'pt-BR': { host_missing: 'Instale: {url}' } } }, undefined, 'Instale: https://sign.example/get'],
      // A later override replaces only what it names.
      [{ messages: { en: { busy: 'x' } } }, 'en', 'Get it at https://sign.example/get.'],
    ];
    for (const [settings, lang, expected] of cases) {
      q.configure(settings);
      const e = await failed({ lang });
      if (typeof expected === 'string') assert.equal(e.userMessage, expected);
      else assert.match(e.userMessage, expected);
      assert.equal(e.installUrl, 'https://sign.example/get');
    }
    assert.equal(q.defaultMessages.en.host_missing.startsWith('Quillory is not installed'), true, 'the defaults stay');
    for (const bad of [{ lang: 'pt' }, { messages: { fr: {} } }, { messages: { en: { made_up: 'x' } } }, { messages: { en: { busy: 3 } } }]) {
      assert.throws(() => q.configure(bad), TypeError, JSON.stringify(bad));
    }
    await assert.rejects(q.status({ lang: 'de' }), { code: 'invalid_request', message: /^lang: must be one of pt-BR, en/ });
    assert.equal(ext.seen.length, cases.length, 'a bad lang sends nothing');
  } finally {
    q.configure({ lang: 'pt-BR', messages: { 'pt-BR': { host_missing: q.defaultMessages['pt-BR'].host_missing },
                                            en: { host_missing: q.defaultMessages.en.host_missing } } });
    ext.remove();
  }
});

test('a page that is not a secure context is refused at once, whatever the call', async () => {
  const ext = extension(() => ({ ok: true }));
  globalThis.isSecureContext = false;
  try {
    for (const call of [() => q.status(), () => q.listCertificates({ lang: 'en' }), () => q.sign({ certificateId: 'c1', digest: new Uint8Array(32) }),
                        () => q.signBatch({ certificateId: 'c1', documents: [{ digest: new Uint8Array(32) }] })]) {
      await assert.rejects(call(), (e) => e.code === 'insecure_context' && e.installUrl === undefined &&
        /não é segura|is not secure/.test(e.userMessage));
    }
    assert.equal(ext.seen.length, 0);
  } finally {
    delete globalThis.isSecureContext;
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
  const keyArgs = kind.startsWith('P-') ? ['-newkey', 'ec', '-pkeyopt', `ec_paramgen_curve:${kind}`] : ['-newkey', 'rsa:2048'];
  execFileSync('openssl', ['req', '-x509', ...keyArgs, '-nodes', '-keyout', key, '-outform', 'DER', '-out', cert,
                           '-subj', '/CN=Test', '-days', '1'], { stdio: 'ignore' });
  return { key: createPrivateKey(readFileSync(key)), der: new Uint8Array(readFileSync(cert)) };
}

test('signatureAlgorithm: from the listed certificate, else from the signature\'s form; WebCrypto verifies with it as given', async () => {
  const data = new TextEncoder().encode('the document');
  const digest = new Uint8Array(createHash('sha256').update(data).digest());
  const cases = [
    ['P-256', { name: 'ECDSA', namedCurve: 'P-256', hash: 'SHA-256' }],
    ['P-384', { name: 'ECDSA', namedCurve: 'P-384', hash: 'SHA-256' }],
    ['P-521', { name: 'ECDSA', namedCurve: 'P-521', hash: 'SHA-256' }],
    ['rsa', { name: 'RSASSA-PKCS1-v1_5', hash: 'SHA-256' }],
  ];
  let signature;
  const ext = extension((r) => (r.type === 'CERT'
    ? { ok: true, certificates: cases.map(([kind]) => ({ id: kind, subject: '', issuer: '', not_before: '', not_after: '',
                                                          kind: 'A1', certificate_der: Buffer.from(made[kind].der).toString('base64') })) }
    : { ok: true, signature: Buffer.from(signature).toString('base64') }));
  const made = Object.fromEntries(cases.map(([kind]) => [kind, certificate(kind)]));
  try {
    await q.listCertificates();
    for (const [kind, expected] of cases) {
      const { key, der: cert } = made[kind];
      assert.deepEqual(q.subjectPublicKeyInfo(cert).signatureAlgorithm, expected);
      for (let i = 0; i < 8; i++) {  // ECDSA numbers shorter than the curve, or with a leading 0, turn up among these
        signature = new Uint8Array(nodeSign('sha256', data, key));
        assert.equal(await q.verifySignature({ certificate: cert, data, signature }), true, kind);
        assert.equal(await q.verifySignature({ certificate: cert, data: new TextEncoder().encode('other'), signature }), false);
      }
      // Listed under its id, and an id this page never listed: the same algorithm.
      for (const certificateId of [kind, `unlisted-${kind}`]) {
        const signed = await q.sign({ certificateId, digest });
        assert.deepEqual(signed.signatureAlgorithm, expected, certificateId);
        assert.deepEqual(signed, signature, 'still the bytes of the signature');
        const alg = signed.signatureAlgorithm;
        const publicKey = await crypto.subtle.importKey('spki', q.subjectPublicKeyInfo(cert).der, alg, false, ['verify']);
        const raw = alg.name === 'ECDSA' ? q.ecdsaRawSignature(signed, { 'P-256': 32, 'P-384': 48, 'P-521': 66 }[alg.namedCurve]) : signed;
        assert.equal(await crypto.subtle.verify(alg, publicKey, raw, data), true, certificateId);
      }
      // The listed certificate decides, whatever the bytes look like.
      signature = new Uint8Array([1, 2, 3]);
      assert.deepEqual((await q.sign({ certificateId: kind, digest })).signatureAlgorithm, expected);
    }
  } finally {
    ext.remove();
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

test('no type quillory.d.ts exports is named as one of the DOM\'s, which a page has in scope', () => {
  const exported = [...readFileSync(new URL('../quillory.d.ts', import.meta.url), 'utf8')
    .matchAll(/^export (?:type|class) (\w+)/gm)].map((m) => m[1]);
  const dom = new Set([...readFileSync(new URL('../../node_modules/typescript/lib/lib.dom.d.ts', import.meta.url), 'utf8')
    .matchAll(/^(?:interface|type) (\w+)/gm)].map((m) => m[1]));
  assert.ok(exported.includes('SigningCertificate') && dom.has('Element'), 'both lists were read');
  assert.deepEqual(exported.filter((name) => dom.has(name)), []);
});
