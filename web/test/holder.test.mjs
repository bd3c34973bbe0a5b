// describeCertificate over certificates made here with openssl, in the layouts ICP-Brasil has used
// (otherName fields in the SubjectAltName, the subject's serialNumber), and over malformed ones;
// and a listing that names one holder.
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, test } from 'node:test';
import { fakeWindow, listeners } from './fake-page.mjs';
import { certificateMaker, otherNames, personData } from './icp-certificates.mjs';

const q = await import('../quillory.js');

const dir = mkdtempSync(join(tmpdir(), 'quillory-holder-'));
after(() => rmSync(dir, { recursive: true, force: true }));
const certificate = certificateMaker(dir);

const person = personData();

const cases = [
  ['a person, the older layout: otherName fields, an A3 policy',
   certificate('/C=BR/O=ICP-Brasil/CN=MARIA DA SILVA:12345678909', [
     ...otherNames(['1', `UTF8:${person}`], ['5', 'UTF8:0000000000000000000'], ['6', 'UTF8:000000000000']),
     'certificatePolicies = 2.16.76.1.2.3.10']),
   { name: 'MARIA DA SILVA', type: 'person', cpf: '12345678909', birthDate: '1985-03-15', nis: '10987654321', rg: '12345678',
     rgIssuer: 'SSPSP', level: 'A3', policyOid: '2.16.76.1.2.3.10' }],
  ['a person, the fields as an OCTET STRING, the name with accents',
   certificate('/CN=JOSÉ CONCEIÇÃO', [...otherNames(['1', `OCTETSTRING:${person}`]), 'certificatePolicies = 2.16.76.1.2.1.5']),
   { name: 'JOSÉ CONCEIÇÃO', type: 'person', cpf: '12345678909', birthDate: '1985-03-15', nis: '10987654321', rg: '12345678',
     rgIssuer: 'SSPSP', level: 'A1', policyOid: '2.16.76.1.2.1.5' }],
  ['a company, the older layout: the responsible person\'s fields are not the holder\'s',
   certificate('/C=BR/O=ICP-Brasil/CN=PADARIA EXEMPLO LTDA:12345678000195', [
     ...otherNames(['4', `UTF8:${person}`], ['2', 'UTF8:JOÃO RESPONSÁVEL'], ['3', 'PRINTABLESTRING:12345678000195'], ['7', 'UTF8:000000000000']),
     'certificatePolicies = 2.16.76.1.2.1.42']),
   { name: 'PADARIA EXEMPLO LTDA', type: 'company', cnpj: '12345678000195', level: 'A1', policyOid: '2.16.76.1.2.1.42' }],
  ['a person, the newer layout: CPF in the subject\'s serialNumber, an A4 policy',
   certificate('/C=BR/O=ICP-Brasil/CN=Ana Souza/serialNumber=98765432100', ['certificatePolicies = 2.16.76.1.2.4.3']),
   { name: 'Ana Souza', type: 'person', cpf: '98765432100', level: 'A4', policyOid: '2.16.76.1.2.4.3' }],
  ['a company, the newer layout: an alphanumeric CNPJ in serialNumber, the company name in otherName',
   certificate('/C=BR/O=ICP-Brasil/CN=Pão Quente/serialNumber=12.ABC.345\\/01DE-35', [
     ...otherNames(['8', 'UTF8:Padaria Pão Quente Ltda']), 'certificatePolicies = 2.16.76.1.2.3.7']),
   { name: 'Pão Quente', type: 'company', cnpj: '12ABC34501DE35', companyName: 'Padaria Pão Quente Ltda', level: 'A3',
     policyOid: '2.16.76.1.2.3.7' }],
  ['zeros mean not given',
   certificate('/CN=Sem Números/serialNumber=00000000000', [
     ...otherNames(['1', `UTF8:${'0'.repeat(45)}000000`], ['3', 'UTF8:00000000000000']), 'certificatePolicies = 2.16.76.1.2.101.1']),
   { name: 'Sem Números', type: 'person', level: 'S1', policyOid: '2.16.76.1.2.101.1' }],
  ['not ICP-Brasil: a serialNumber that looks like a CPF is not read as one',
   certificate('/CN=Someone Else/serialNumber=12345678909', ['certificatePolicies = 1.3.6.1.4.1.99999.1', 'subjectAltName = email:a@example.org']),
   { name: 'Someone Else' }],
  ['malformed otherName values: a number, a cut field, an impossible date, letters in the CPF',
   certificate('/CN=Campos Estranhos', [...otherNames(['1', 'INTEGER:5'], ['3', 'UTF8:12.345.678/0001-95'])]),
   { name: 'Campos Estranhos' }],
  ['malformed: a short field and a day that does not exist',
   certificate('/CN=Curto', [...otherNames(['1', 'UTF8:310219901234567890X'])]),
   { name: 'Curto', type: 'person' }],
  ['two different CPFs: neither is taken',
   certificate('/CN=Dois Números/serialNumber=98765432100', [...otherNames(['1', `UTF8:${person}`])]),
   { name: 'Dois Números', type: 'person', birthDate: '1985-03-15', nis: '10987654321', rg: '12345678', rgIssuer: 'SSPSP' }],
];

test('describeCertificate: person, company, older and newer layouts, zeros, other certificates, malformed fields', () => {
  for (const [name, der, expected] of cases) assert.deepEqual(q.describeCertificate(der), expected, name);
});

test('describeCertificate never throws for what it is given to read', () => {
  const [, der] = cases[0];
  const inputs = [new Uint8Array(), new Uint8Array([0x30]), new Uint8Array([0x30, 0x84, 0xff, 0xff, 0xff, 0xff]),
                  der.subarray(0, der.length / 2), Uint8Array.from(der, (b, i) => (i % 7 === 3 ? b ^ 0x55 : b))];
  for (let cut = 0; cut < der.length; cut += 13) inputs.push(der.subarray(0, cut));
  for (const input of inputs) assert.equal(typeof q.describeCertificate(input).name, 'string');
  assert.throws(() => q.describeCertificate('MIIB'), TypeError);
});

test('a listing may name one holder (punctuation allowed); each certificate comes with its holder', async () => {
  const seen = [];
  const answer = (event) => {
    const d = event.data;
    if (d.quillory !== 'request') return;
    seen.push(d.request);
    fakeWindow.postMessage({ quillory: 'accepted', id: d.id });
    fakeWindow.postMessage({ quillory: 'answer', id: d.id, answer: { ok: true, certificates: [{
      id: 'c1', subject: 'CN=MARIA DA SILVA:12345678909', issuer: 'CN=AC', not_before: '2026-01-01T00:00:00Z',
      not_after: '2027-01-01T00:00:00Z', kind: 'A3', certificate_der: Buffer.from(cases[0][1]).toString('base64') }] } });
  };
  listeners.add(answer);
  try {
    const [listed] = await q.listCertificates({ cpf: '123.456.789-09' });
    assert.deepEqual(listed.holder, cases[0][2]);
    await q.listCertificates({ cnpj: '12.abc.345/01de-35' });
    assert.deepEqual(seen.map(({ protocol, ...r }) => r), [{ type: 'CERT', cpf: '12345678909' }, { type: 'CERT', cnpj: '12ABC34501DE35' }]);
    for (const [options, message] of [[{ cpf: '1234567890' }, /^cpf: must be 11 digits/], [{ cpf: 12345678909 }, /^cpf: /],
                                      [{ cnpj: '12345678000195', cpf: '12345678909' }, /one holder at a time/]]) {
      await assert.rejects(q.listCertificates(options), { code: 'invalid_request', message });
    }
    assert.equal(seen.length, 2, 'a refused listing never reaches the extension');
  } finally {
    listeners.delete(answer);
  }
});
