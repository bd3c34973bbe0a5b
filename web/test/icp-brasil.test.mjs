// ICP-Brasil's policies: the presets against the policy files ITI publishes, the signatures made
// with them against what the files mandate, and the signings a policy refuses. Time-stamped (AD-RT)
// signatures and the validators' view are in documents-validators.mjs.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { X509Certificate, constants, createPrivateKey, privateEncrypt } from 'node:crypto';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, mock, test } from 'node:test';
import { checkAgainstPolicy, lastSignatureDictionary, policyFileOf } from './icp-brasil-policies.mjs';
import { pdfFixture } from './pdf-fixtures.mjs';
import { signaturesOf } from './signed-pdf.mjs';

const { icpBrasil, preparePdf, prepareDetached } = await import('../quillory-documents.js');

const dir = mkdtempSync(join(tmpdir(), 'quillory-icp-brasil-'));
after(() => rmSync(dir, { recursive: true, force: true }));
execFileSync('openssl', ['req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-keyout', join(dir, 'key.pem'), '-out', join(dir, 'cert.pem'),
                         '-subj', '/CN=Joana Teste:12345678909', '-days', '2'], { stdio: 'ignore' });
const key = createPrivateKey(readFileSync(join(dir, 'key.pem')));
const signer = { certificate: new Uint8Array(new X509Certificate(readFileSync(join(dir, 'cert.pem'))).raw) };
const sha256Prefix = Buffer.from('3031300d060960864801650304020105000420', 'hex');
const rsaSign = (digest) => privateEncrypt({ key, padding: constants.RSA_PKCS1_PADDING }, Buffer.concat([sha256Prefix, digest]));
const sha256Oid = '2.16.840.1.101.3.4.2.1';

test('each preset is what its policy file says: OID, signPolicyHash, period, address; PAdES ones mandate the PBAD filter', () => {
  assert.deepEqual(Object.keys(icpBrasil), ['padesAdRb', 'padesAdRt', 'cadesAdRb', 'cadesAdRt']);
  for (const [name, preset] of Object.entries(icpBrasil)) {
    const file = policyFileOf(preset);
    assert.equal(preset.oid, file.oid, name);
    assert.equal(preset.hashAlgorithm, 'SHA-256', name);
    assert.equal(file.hashAlgorithm, sha256Oid, name);
    assert.equal(Buffer.from(preset.hash).toString('hex'), file.signPolicyHash, `${name}: the policy's own signPolicyHash`);
    assert.deepEqual([preset.notBefore, preset.notAfter], [file.notBefore, file.notAfter], name);
    assert.match(preset.uri, /^http:\/\/politicas\.icpbrasil\.gov\.br\/PA_\w+\.der$/, name);
    const pdf = name.startsWith('pades');
    assert.equal(file.pdfEntries.get('Filter'), pdf ? 'PBAD_PAdES' : undefined, name);
    assert.equal(file.pdfEntries.get('SubFilter'), pdf ? 'PBAD.PAdES' : undefined, name);
    assert.equal(file.unsignedAttributes.length, name.endsWith('Rt') ? 1 : 0, name);
    // No page can change what every later signature carries.
    preset.hash.fill(0);
    assert.equal(Buffer.from(preset.hash).toString('hex'), file.signPolicyHash, `${name}: a copy at each read`);
    assert.ok(Object.isFrozen(preset) && Object.isFrozen(icpBrasil));
  }
});

test('AD-RB signatures carry exactly what their files mandate; a policy written by hand gets the same; others keep ETSI\'s filter', async () => {
  const pdf = await preparePdf(pdfFixture(), { certificate: signer, policy: icpBrasil.padesAdRb, location: 'Recife' });
  const signed = await pdf.finish(rsaSign(Buffer.from(pdf.digest)));
  checkAgainstPolicy(icpBrasil.padesAdRb, signaturesOf(signed).at(-1).cms, lastSignatureDictionary(signed));

  // The OID and hash alone, ArrayBuffer and all: the SPuri and the PBAD entries still come.
  const byHand = { oid: icpBrasil.padesAdRb.oid, hash: icpBrasil.padesAdRb.hash.buffer, hashAlgorithm: sha256Oid };
  const again = await preparePdf(signed, { certificate: signer, policy: byHand });
  const cosigned = await again.finish(rsaSign(Buffer.from(again.digest)));
  checkAgainstPolicy(icpBrasil.padesAdRb, signaturesOf(cosigned).at(-1).cms, lastSignatureDictionary(cosigned));

  const data = new TextEncoder().encode('Contrato de prestação de serviços\n');
  const p7s = await prepareDetached(data, { certificate: signer, policy: icpBrasil.cadesAdRb });
  checkAgainstPolicy(icpBrasil.cadesAdRb, await p7s.finish(rsaSign(Buffer.from(p7s.digest))));

  const other = { oid: '1.2.3.4.5', hash: new Uint8Array(32).fill(7), hashAlgorithm: 'SHA-256' };
  for (const policy of [undefined, other]) {
    const plain = await preparePdf(pdfFixture(), { certificate: signer, policy });
    const dictionary = lastSignatureDictionary(await plain.finish(rsaSign(Buffer.from(plain.digest))));
    assert.match(dictionary, /\/Filter \/Adobe\.PPKLite \/SubFilter \/ETSI\.CAdES\.detached/);
  }
});

test('refused before anything is signed: AD-RT without a time stamp, the other format, another hash or address, outside the period', async () => {
  const timestamp = async () => new Uint8Array();
  const lpaDigest = Buffer.from('23da544aef71f7a75dc85fa6e17a83875741e4baef41ec178258a5c86ace54dd', 'hex');  // the file's SHA-256
  const pdf = (policy, extra = {}) => preparePdf(pdfFixture(), { certificate: signer, policy, ...extra });
  const p7s = (policy, extra = {}) => prepareDetached(new Uint8Array([1]), { certificate: signer, policy, ...extra });
  const cases = [
    ['PAdES AD-RT, no time stamp', () => pdf(icpBrasil.padesAdRt), /AD-RT needs a time stamp/],
    ['CAdES AD-RT, no time stamp', () => p7s(icpBrasil.cadesAdRt), /AD-RT needs a time stamp/],
    ['PAdES policy for a .p7s', () => p7s(icpBrasil.padesAdRb), /PAdES AD-RB v1\.3 is for PDFs/],
    ['CAdES policy for a PDF', () => pdf(icpBrasil.cadesAdRt, { timestamp }), /CAdES AD-RT v2\.4 is for \.p7s files/],
    ['the file\'s digest as hash', () => pdf({ ...icpBrasil.padesAdRb, hash: lpaDigest }), /signPolicyHash 23e4be4b/],
    ['another address', () => pdf({ ...icpBrasil.padesAdRb, hash: icpBrasil.padesAdRb.hash, uri: 'https://example.org/pa.der' }),
     /published at http:\/\/politicas\.icpbrasil\.gov\.br\/PA_PAdES_AD_RB_v1_3\.der/],
    ['a period of its own, over', () => pdf({ oid: '1.2.3', hash: new Uint8Array(32), hashAlgorithm: 'SHA-256', notAfter: new Date('2020-01-01T00:00:00Z') }),
     /1\.2\.3 allows signing from … to 2020-01-01T00:00:00Z/],
  ];
  for (const [name, attempt, message] of cases) await assert.rejects(attempt(), { code: 'invalid_request', message }, name);

  mock.timers.enable({ apis: ['Date'], now: new Date('2037-10-22T00:00:01Z') });
  try {
    await assert.rejects(pdf(icpBrasil.padesAdRb), { code: 'invalid_request',
      message: /PAdES AD-RB v1\.3 allows signing from 2025-07-23T00:00:00Z to 2037-10-22T00:00:00Z, not at 2037-10-22T00:00:01Z/ });
    // Even when the object names no period: the OID's file does.
    await assert.rejects(p7s({ oid: icpBrasil.cadesAdRb.oid, hash: icpBrasil.cadesAdRb.hash, hashAlgorithm: 'SHA-256' }),
                         { code: 'invalid_request', message: /from 2025-06-12T00:00:00Z to 2037-10-22T00:00:00Z/ });
  } finally {
    mock.timers.reset();
  }
});
