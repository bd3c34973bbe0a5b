// Signed documents checked by validators we did not write: pdfsig (poppler, with an NSS database
// that trusts the test root), qpdf --check, mutool sign -v, openssl cms -verify and openssl ts -verify.
// A corpus of PDFs made by other programs is signed with ECDSA (B-B) and co-signed with RSA
// (B-T, under a policy); one changed byte must fail every validator. Signatures under
// ICP-Brasil's policies are checked against the policy files too; pdfsig does not verify their
// /SubFilter /PBAD.PAdES ("Unable to validate this type of signature"), mutool and openssl do.
// Visible stamps are rendered by poppler before and after, and read back as text.
// Run by documents-validators.sh, which skips when a validator is missing.
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import { X509Certificate, createHash } from 'node:crypto';
import { existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import * as asn1js from 'asn1js';
import { checkAgainstPolicy, lastSignatureDictionary } from './icp-brasil-policies.mjs';
import { makeCorpus } from './pdf-corpus.mjs';
import { pdfFixture } from './pdf-fixtures.mjs';
import { opensslVerify, signaturesOf } from './signed-pdf.mjs';

// The stamp's date is shown in the runtime's time zone, with its offset.
process.env.TZ = 'America/Sao_Paulo';
const { icpBrasil, preparePdf, prepareDetached } = await import('../quillory-documents.js');

const dir = mkdtempSync(join(tmpdir(), 'quillory-documents-'));
after(() => rmSync(dir, { recursive: true, force: true }));
const at = (name) => join(dir, name);
const run = (program, args, options = {}) => execFileSync(program, args, { cwd: dir, stdio: ['pipe', 'pipe', 'pipe'], ...options });
/** Output and status together, for validators that fail by design here. */
const attempt = (program, args) => {
  const r = spawnSync(program, args, { cwd: dir, encoding: 'latin1' });
  return { status: r.status, out: `${r.stdout}${r.stderr}` };
};

// The test PKI: a root, an ECDSA and an RSA signer, a time-stamp authority.
function issue(name, keyArgs, extensions, issuer = 'root') {
  run('openssl', ['req', '-new', '-newkey', ...keyArgs, '-nodes', '-keyout', at(`${name}.key`), '-out', at(`${name}.csr`),
                  '-subj', `/C=BR/O=Quillory Test/CN=${name}`]);
  writeFileSync(at(`${name}.ext`), extensions);
  run('openssl', ['x509', '-req', '-in', at(`${name}.csr`), '-CA', at(`${issuer}.pem`), '-CAkey', at(`${issuer}.key`),
                  '-set_serial', String(Date.now() % 1e9 + name.length), '-days', '30', '-out', at(`${name}.pem`),
                  '-extfile', at(`${name}.ext`)]);
}
const der = (name) => new Uint8Array(new X509Certificate(readFileSync(at(`${name}.pem`))).raw);
/** A signature over a digest, as the host makes it: PKCS #1 v1.5 (RSA) or DER ECDSA. */
const signDigest = (name, digest) =>
  new Uint8Array(run('openssl', ['pkeyutl', '-sign', '-inkey', at(`${name}.key`), '-pkeyopt', 'digest:sha256'], { input: digest }));

let tsaUrl;
let tsa;
before(async () => {
  run('openssl', ['req', '-x509', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:P-256', '-nodes', '-keyout', at('root.key'),
                  '-out', at('root.pem'), '-subj', '/C=BR/O=Quillory Test/CN=Quillory Test Root', '-days', '30',
                  '-addext', 'basicConstraints=critical,CA:true', '-addext', 'keyUsage=critical,keyCertSign,cRLSign']);
  const person = 'basicConstraints=CA:false\nkeyUsage=critical,digitalSignature,nonRepudiation\n';
  issue('ecdsa', ['ec', '-pkeyopt', 'ec_paramgen_curve:P-256'], person);
  issue('rsa', ['rsa:2048'], person);
  issue('tsa', ['ec', '-pkeyopt', 'ec_paramgen_curve:P-256'],
        'basicConstraints=CA:false\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=critical,timeStamping\n');
  writeFileSync(at('ts.cnf'), `[tsa]\ndefault_tsa = tsa_config\n[tsa_config]\nserial = ${at('tsa.serial')}\n` +
    `crypto_device = builtin\nsigner_digest = sha256\ndefault_policy = 1.2.3.4.1\ndigests = sha256\n` +
    `accuracy = secs:1\ness_cert_id_alg = sha256\ncert_chain = ${at('root.pem')}\n`);
  writeFileSync(at('tsa.serial'), '01\n');
  // The authority: openssl ts -reply behind a loopback HTTP server.
  tsa = createServer((request, response) => {
    const chunks = [];
    request.on('data', (c) => chunks.push(c));
    request.on('end', () => {
      writeFileSync(at('query.tsq'), Buffer.concat(chunks));
      run('openssl', ['ts', '-reply', '-config', at('ts.cnf'), '-queryfile', at('query.tsq'), '-signer', at('tsa.pem'),
                      '-inkey', at('tsa.key'), '-out', at('reply.tsr')]);
      // No connection kept for the next request: the test blocks its event loop between them.
      response.writeHead(200, { 'Content-Type': 'application/timestamp-reply', Connection: 'close' });
      response.end(readFileSync(at('reply.tsr')));
    });
  });
  await new Promise((resolve) => tsa.listen(0, '127.0.0.1', resolve));
  tsaUrl = `http://127.0.0.1:${tsa.address().port}/`;
  run('certutil', ['-N', '-d', `sql:${dir}`, '--empty-password']);
  run('certutil', ['-A', '-n', 'quillory-test-root', '-t', 'CT,C,C', '-i', at('root.pem'), '-d', `sql:${dir}`]);
});
after(() => tsa?.close());

const signers = {
  ecdsa: () => ({ certificate: der('ecdsa'), chain: [der('root')] }),
  rsa: () => ({ certificate: der('rsa'), chain: [der('root')] }),
};
const policy = { oid: '2.16.76.1.7.1.11.1.1', hash: createHash('sha256').update('policy').digest(), hashAlgorithm: 'SHA-256',
                 uri: 'http://politicas.example/pa.der' };

/** The time-stamp token of a CMS's first signer, and the signature value it stamps. */
function tokenOf(cms) {
  const content = asn1js.fromBER(new Uint8Array(cms).buffer).result.valueBlock.value[1].valueBlock.value[0];
  const signerInfos = content.valueBlock.value.at(-1);
  const fields = signerInfos.valueBlock.value[0].valueBlock.value;
  const signature = fields.find((f) => f.idBlock.tagNumber === 4 && f.idBlock.tagClass === 1);
  const unsigned = fields.find((f) => f.idBlock.tagClass === 3 && f.idBlock.tagNumber === 1);
  if (!unsigned) return undefined;
  const attr = unsigned.valueBlock.value[0];
  assert.equal(attr.valueBlock.value[0].valueBlock.toString(), '1.2.840.113549.1.9.16.2.14');
  return { token: Buffer.from(attr.valueBlock.value[1].valueBlock.value[0].toBER()),
           signature: Buffer.from(signature.valueBlock.valueHexView) };
}

function checkTimeStamp(cms, name) {
  const stamp = tokenOf(cms);
  assert.ok(stamp, `${name}: a time stamp`);
  writeFileSync(at('token.der'), stamp.token);
  writeFileSync(at('stamped.bin'), stamp.signature);
  const r = attempt('openssl', ['ts', '-verify', '-token_in', '-in', 'token.der', '-data', 'stamped.bin', '-CAfile', 'root.pem',
                                '-untrusted', 'tsa.pem']);
  assert.match(r.out, /Verification: OK/, `${name}: openssl ts -verify\n${r.out}`);
}

const cmsVerify = (p7s, content) => opensslVerify(dir, p7s, content, ['-CAfile', 'root.pem']);

/** Every validator over a signed PDF; `count` signatures, the last over the whole file. */
function validatePdf(file, count, timestamped) {
  const bytes = readFileSync(at(file));
  const pdfsig = attempt('pdfsig', ['-nssdir', `sql:${dir}`, file]).out;
  assert.equal(pdfsig.match(/Signature is Valid\./g)?.length, count, `${file}: pdfsig\n${pdfsig}`);
  assert.equal(pdfsig.match(/Certificate is Trusted\./g)?.length, count, `${file}: pdfsig trust\n${pdfsig}`);
  assert.match(pdfsig, new RegExp(`Signature #${count}:[^]*Total document signed`), `${file}: the last covers all`);
  assert.equal(attempt('qpdf', ['--check', file]).status, 0, `${file}: qpdf --check`);
  const mutool = attempt('mutool', ['sign', '-v', file]).out;
  assert.equal(mutool.match(/The document is unchanged since signing\./g)?.length, 1, `${file}: mutool\n${mutool}`);
  // The earlier signatures are valid, with the later ones as edits since.
  assert.equal(mutool.match(/The signature is valid but there have been edits since signing\./g)?.length ?? 0, count - 1,
               `${file}: mutool\n${mutool}`);
  assert.doesNotMatch(mutool, /Digest error|not valid/i, `${file}: mutool\n${mutool}`);
  const signatures = signaturesOf(bytes);
  assert.equal(signatures.length, count);
  for (const [i, s] of signatures.entries()) {
    const r = cmsVerify(s.cms, s.ranges);
    assert.match(r.out, /Verification successful/, `${file}: openssl cms -verify, signature ${i + 1}\n${r.out}`);
  }
  if (timestamped) checkTimeStamp(signatures.at(-1).cms, file);
}

/**
 * A byte changed inside the signed ranges: every validator must see it.
 * @param {string} file
 * @param {{pdfsig?: boolean}} [options]  pdfsig: false for a /SubFilter it does not verify
 */
function validateTampered(file, { pdfsig: withPdfsig = true } = {}) {
  const bytes = Buffer.from(readFileSync(at(file)));
  const where = Buffer.from(bytes).indexOf('endobj');  // in the original part, covered by every signature
  bytes[where + 1] ^= 0x01;  // "endobj" → "eodobj": same length, different signed bytes
  writeFileSync(at('tampered.pdf'), bytes);
  const pdfsig = attempt('pdfsig', ['-nssdir', `sql:${dir}`, 'tampered.pdf']).out;
  assert.doesNotMatch(pdfsig, /Signature is Valid\./, `tampered ${file}: pdfsig\n${pdfsig}`);
  if (withPdfsig) assert.match(pdfsig, /Digest Mismatch\./, `tampered ${file}: pdfsig\n${pdfsig}`);
  const mutool = attempt('mutool', ['sign', '-v', 'tampered.pdf']).out;
  assert.equal(mutool.match(/Digest error: Signature invalidated by change to document\./g)?.length, 2, `tampered ${file}: mutool\n${mutool}`);
  const signatures = signaturesOf(bytes);
  assert.equal(signatures.length, 2);
  for (const s of signatures) assert.doesNotMatch(cmsVerify(s.cms, s.ranges).out, /Verification successful/);
}

test('corpus: each PDF signed (B-B), then co-signed (B-T, policy), ECDSA and RSA in turn: all validators agree', async () => {
  const corpus = makeCorpus(dir);
  for (const [i, file] of corpus.entries()) {
    // Half the files are signed first with ECDSA and co-signed with RSA, the other half the other way.
    const [firstKey, secondKey] = i % 2 ? ['rsa', 'ecdsa'] : ['ecdsa', 'rsa'];
    const first = await preparePdf(readFileSync(at(file)), {
      certificate: signers[firstKey](), reason: 'Aprovação do contrato', location: 'São Paulo', contactInfo: 'maria@example.org',
    });
    const once = `signed-${file}`;
    writeFileSync(at(once), await first.finish(signDigest(firstKey, first.digest)));
    assert.ok(Buffer.from(readFileSync(at(once))).subarray(0, readFileSync(at(file)).length).equals(readFileSync(at(file))),
              `${file}: the original bytes come first, unchanged`);
    validatePdf(once, 1, false);

    const second = await preparePdf(readFileSync(at(once)), {
      certificate: signers[secondKey](), location: 'Recife', timestamp: { url: tsaUrl }, policy,
    });
    const twice = `cosigned-${file}`;
    writeFileSync(at(twice), await second.finish(signDigest(secondKey, second.digest)));
    validatePdf(twice, 2, true);
    const fields = attempt('pdfsig', ['-nssdir', `sql:${dir}`, twice]).out.match(/Signature Field Name: (.*)/g);
    assert.equal(new Set(fields).size, 2, `${file}: two fields of different names`);
    validateTampered(twice);
  }
});

test('.p7s: detached and attached, ECDSA and RSA, B-B and B-T with a policy, by openssl; a changed byte fails', async () => {
  const content = Buffer.from('Declaração de conformidade\n'.repeat(100));
  for (const [key, attached, timestamp] of [['ecdsa', false, undefined], ['rsa', true, { url: tsaUrl }],
                                            ['ecdsa', true, async (q) => (await fetch(tsaUrl, { method: 'POST', body: q })).arrayBuffer()],
                                            ['rsa', false, undefined]]) {
    const prepared = await prepareDetached(content, { certificate: signers[key](), attached, timestamp, policy: timestamp ? policy : undefined });
    const p7s = await prepared.finish(signDigest(key, prepared.digest));
    const name = `${key} ${attached ? 'attached' : 'detached'}`;
    assert.match(cmsVerify(p7s, attached ? undefined : content).out, /Verification successful/, name);
    if (timestamp) checkTimeStamp(p7s, name);
    const changed = Buffer.from(content);
    changed[5] ^= 1;
    if (attached) {
      const broken = Buffer.from(p7s);
      broken[broken.indexOf(content) + 5] ^= 1;  // the content inside the .p7s
      assert.doesNotMatch(cmsVerify(broken).out, /Verification successful/, `${name}: changed content inside`);
    } else {
      assert.doesNotMatch(cmsVerify(p7s, changed).out, /Verification successful/, `${name}: changed content`);
    }
  }
});

test('time stamps: a refusal, a token over something else, or another nonce is an error, never embedded', async () => {
  const pkijs = await import('pkijs');
  /** The authority's reply to a query file. */
  const reply = (query) => {
    writeFileSync(at('other.tsq'), query);
    run('openssl', ['ts', '-reply', '-config', at('ts.cnf'), '-queryfile', at('other.tsq'), '-signer', at('tsa.pem'),
                    '-inkey', at('tsa.key'), '-out', at('other.tsr')]);
    return new Uint8Array(readFileSync(at('other.tsr')));
  };
  const cases = {
    refused: async () => new Uint8Array(new pkijs.TimeStampResp({ status: new pkijs.PKIStatusInfo({ status: 2 }) }).toSchema().toBER()),
    'another imprint': async () => {
      writeFileSync(at('other.bin'), 'something else');
      return reply(run('openssl', ['ts', '-query', '-data', at('other.bin'), '-sha256', '-cert']));
    },
    'another nonce': async (request) => {
      const parsed = pkijs.TimeStampReq.fromBER(new Uint8Array(request).buffer);
      parsed.nonce = new asn1js.Integer({ value: 12345 });
      return reply(Buffer.from(parsed.toSchema().toBER()));
    },
    'not an answer': async () => new Uint8Array([1, 2, 3]),
  };
  const expected = { refused: /refused/, 'another imprint': /other than this signature/, 'another nonce': /nonce/, 'not an answer': /not a time-stamp/ };
  for (const [name, timestamp] of Object.entries(cases)) {
    const prepared = await prepareDetached(Buffer.from('x'), { certificate: signers.ecdsa(), timestamp });
    await assert.rejects(prepared.finish(signDigest('ecdsa', prepared.digest)), { code: 'signing_failed', message: expected[name] }, name);
  }
});

test('ICP-Brasil: PAdES AD-RB, then AD-RT over it, and CAdES AD-RB and AD-RT: what the policy files mandate, and the validators agree', async () => {
  if (!existsSync(at('ghostscript.pdf'))) makeCorpus(dir);  // run alone
  for (const file of ['ghostscript.pdf', 'reportlab-form.pdf']) {
    const first = await preparePdf(readFileSync(at(file)), { certificate: signers.ecdsa(), policy: icpBrasil.padesAdRb });
    const once = await first.finish(signDigest('ecdsa', first.digest));
    checkAgainstPolicy(icpBrasil.padesAdRb, signaturesOf(once).at(-1).cms, lastSignatureDictionary(once));
    const second = await preparePdf(once, { certificate: signers.rsa(), policy: icpBrasil.padesAdRt, timestamp: { url: tsaUrl } });
    const twice = await second.finish(signDigest('rsa', second.digest));
    checkAgainstPolicy(icpBrasil.padesAdRt, signaturesOf(twice).at(-1).cms, lastSignatureDictionary(twice));
    const name = `icp-${file}`;
    writeFileSync(at(name), twice);
    assert.equal(attempt('qpdf', ['--check', name]).status, 0, `${name}: qpdf --check`);
    const mutool = attempt('mutool', ['sign', '-v', name]).out;
    assert.equal(mutool.match(/The document is unchanged since signing\./g)?.length, 1, `${name}: mutool\n${mutool}`);
    assert.equal(mutool.match(/The signature is valid but there have been edits since signing\./g)?.length, 1, `${name}: mutool\n${mutool}`);
    // pdfsig reads both and their ranges, and does not verify this /SubFilter.
    const pdfsig = attempt('pdfsig', ['-nssdir', `sql:${dir}`, name]).out;
    assert.match(pdfsig, /Signature #2:[^]*Total document signed/, `${name}: pdfsig\n${pdfsig}`);
    assert.equal(pdfsig.match(/Signature Type: unknown/g)?.length, 2, `${name}: pdfsig\n${pdfsig}`);
    for (const [i, s] of signaturesOf(twice).entries()) {
      assert.match(cmsVerify(s.cms, s.ranges).out, /Verification successful/, `${name}: openssl cms -verify, signature ${i + 1}`);
    }
    checkTimeStamp(signaturesOf(twice).at(-1).cms, name);
    validateTampered(name, { pdfsig: false });
  }
  const content = Buffer.from('Procuração\n');
  for (const [policy, timestamp] of [[icpBrasil.cadesAdRb, undefined], [icpBrasil.cadesAdRt, { url: tsaUrl }]]) {
    const prepared = await prepareDetached(content, { certificate: signers.ecdsa(), policy, timestamp });
    const p7s = await prepared.finish(signDigest('ecdsa', prepared.digest));
    checkAgainstPolicy(policy, p7s);
    assert.match(cmsVerify(p7s, content).out, /Verification successful/, policy.uri);
    if (timestamp) checkTimeStamp(p7s, policy.uri);
  }
});

/** A page rendered by poppler at 72 dpi (a pixel a point), in grey: {width, height, pixels}. */
function render(file, page) {
  run('pdftoppm', ['-r', '72', '-cropbox', '-gray', '-f', String(page), '-l', String(page), '-singlefile', file, 'render']);
  const pgm = readFileSync(at('render.pgm'));
  const header = pgm.toString('latin1', 0, 40).match(/^P5\s+(\d+)\s+(\d+)\s+255\s/);
  return { width: Number(header[1]), height: Number(header[2]), pixels: pgm.subarray(header[0].length) };
}

/**
 * What changed between two renderings, inside a displayed rectangle (less a margin) and outside it
 * (beyond the margin, for antialiasing): [changed inside / pixels inside, changed outside].
 */
function changes(before, after, [x, y, width, height], margin = 2) {
  assert.deepEqual([after.width, after.height], [before.width, before.height]);
  let inside = 0;
  let changedInside = 0;
  let changedOutside = 0;
  for (let row = 0; row < after.height; row++) {
    for (let col = 0; col < after.width; col++) {
      const px = col + 0.5;
      const py = after.height - row - 0.5;  // from the bottom, as the rectangle
      const changed = before.pixels[row * after.width + col] !== after.pixels[row * after.width + col];
      if (px > x + margin && px < x + width - margin && py > y + margin && py < y + height - margin) {
        inside++;
        if (changed) changedInside++;
      } else if (px < x - margin || px > x + width + margin || py < y - margin || py > y + height + margin) {
        if (changed) changedOutside++;
      }
    }
  }
  return [changedInside / inside, changedOutside];
}

/** Red and black pixels inside a displayed rectangle of a page rendered in colour at 72 dpi. */
function coloursIn(file, page, [x, y, width, height]) {
  run('pdftoppm', ['-r', '72', '-cropbox', '-f', String(page), '-l', String(page), '-singlefile', file, 'colour']);
  const ppm = readFileSync(at('colour.ppm'));
  const header = ppm.toString('latin1', 0, 40).match(/^P6\s+(\d+)\s+(\d+)\s+255\s/);
  const [w, h] = [Number(header[1]), Number(header[2])];
  let red = 0;
  let black = 0;
  for (let row = Math.ceil(h - y - height); row < h - y; row++) {
    for (let col = Math.ceil(x); col < x + width; col++) {
      const i = header[0].length + 3 * (row * w + col);
      const [r, g, b] = ppm.subarray(i, i + 3);
      if (r > 150 && g < 80 && b < 80) red++;
      if (r < 20 && g < 20 && b < 20) black++;
    }
  }
  return { red, black };
}

/** The stamp's images, made by netpbm: a JPEG, and a PNG whose right half is transparent (and black). */
function makeImages() {
  const w = 48;
  const h = 32;
  const rgb = Buffer.alloc(w * h * 3);
  const alpha = Buffer.alloc(w * h);
  for (let i = 0; i < w * h; i++) {
    const left = i % w < w / 2;
    rgb.set(left ? [200, 30, 30] : [0, 0, 0], 3 * i);
    alpha[i] = left ? 255 : 0;
  }
  writeFileSync(at('image.ppm'), Buffer.concat([Buffer.from(`P6 ${w} ${h} 255\n`), rgb]));
  writeFileSync(at('alpha.pgm'), Buffer.concat([Buffer.from(`P5 ${w} ${h} 255\n`), alpha]));
  return {
    jpeg: run('pnmtojpeg', ['image.ppm']),
    png: run('pnmtopng', ['-alpha=alpha.pgm', 'image.ppm']),
  };
}

test('visible stamps: in the rectangle asked for, on plain, rotated and cropped pages, text and images; validators agree', async () => {
  const images = makeImages();
  if (!existsSync(at('ghostscript.pdf'))) makeCorpus(dir);
  const accented = ['Assinado por José Conceição', 'ÁÀÂÃÉÊÍÓÔÕÚÇ áàâãéêíóôõúç'];
  // rect as displayed; text: the lines pdftotext must give back (default: who signed and when)
  const cases = [
    { name: 'plain page, default lines', shape: {}, rect: [300, 40, 250, 70], text: 'default' },
    { name: 'rotated 90, JPEG and accented lines', shape: { boxes: '/MediaBox [0 0 595 842] /Rotate 90' }, rect: [420, 30, 260, 80],
      lines: accented, image: images.jpeg, text: accented },
    { name: 'cropped and inherited, transparent PNG alone', shape: { boxes: '/MediaBox [0 0 595 842] /CropBox [100 150 500 700]', inherited: true },
      rect: [20, 400, 96, 64], lines: [], image: images.png },
    { name: 'rotated 270, cropped, PNG and text', shape: { boxes: '/MediaBox [0 0 612 792] /CropBox [36 36 576 756] /Rotate -90' },
      rect: [10, 10, 300, 90], image: images.png, lines: accented, text: accented },
    { name: 'last page of a ghostscript file', file: 'ghostscript.pdf', page: -1, rect: [72, 72, 200, 60], text: 'default' },
    // The form's own field at [300 100 500 160] on a page turned by 90 degrees: displayed, x from 100, y from 595 - 500.
    { name: 'the form\'s own field, filled', shape: { signatureField: 'merged', boxes: '/MediaBox [0 0 595 842] /Rotate 90' },
      rect: [100, 95, 60, 200], options: { fieldName: 'Assinatura do locador' }, text: ['Documento assinado digitalmente'] },
    { name: 'certified (form filling allowed), with a stamp', shape: {}, rect: [40, 700, 220, 80], options: { certify: 2 }, text: 'default' },
  ];
  for (const c of cases) {
    const file = c.file ?? `stamp-${cases.indexOf(c)}.pdf`;
    if (!c.file) writeFileSync(at(file), pdfFixture(c.shape));
    const page = c.page === -1 ? 2 : 1;
    const before = render(file, page);
    const prepared = await preparePdf(readFileSync(at(file)), {
      certificate: signers.ecdsa(), ...c.options,
      appearance: c.options?.fieldName ? undefined : { page: c.page ?? 1, rect: c.rect, lines: c.lines, image: c.image },
    });
    const signed = `stamped-${cases.indexOf(c)}.pdf`;
    writeFileSync(at(signed), await prepared.finish(signDigest('ecdsa', prepared.digest)));
    validatePdf(signed, 1, false);
    const after = render(signed, page);
    const [inside, outside] = changes(before, after, c.rect);
    assert.ok(inside > 0.95, `${c.name}: the rectangle is drawn (${inside} changed)`);
    assert.equal(outside, 0, `${c.name}: nothing changes outside the rectangle`);
    if (c.image === images.png) {
      // The opaque half is red; the transparent half shows the panel, not the black under it.
      const { red, black } = coloursIn(signed, page, c.rect);
      assert.ok(red > 200, `${c.name}: the image is drawn (${red} red pixels)`);
      assert.equal(black, 0, `${c.name}: its transparent part is transparent`);
    }
    const text = run('pdftotext', ['-layout', '-f', String(page), '-l', String(page), signed, '-']).toString();
    const mupdf = run('mutool', ['draw', '-q', '-F', 'txt', at(signed), String(page)], { stdio: ['pipe', 'pipe', 'ignore'] }).toString();
    const expected = c.text === 'default'
      ? ['Documento assinado digitalmente', 'ecdsa', 'Verifique em https://validar.iti.gov.br']
      : c.text ?? [];
    for (const line of expected) {
      assert.ok(text.includes(line), `${c.name}: pdftotext reads "${line}"\n${text}`);
      assert.ok(mupdf.includes(line), `${c.name}: mutool reads "${line}"\n${mupdf}`);
    }
    if (c.text === 'default') {
      // The date shown is the signing time (/M, in UTC) in São Paulo's time, with its offset.
      const [, y, mo, d, h, mi, s] = /\/M <([0-9a-f]+)>/.exec(readFileSync(at(signed), 'latin1'))[1]
        .match(/../g).map((x) => String.fromCharCode(parseInt(x, 16))).join('').match(/D:(\d{4})(\d\d)(\d\d)(\d\d)(\d\d)(\d\d)Z/);
      const local = new Date(Date.UTC(+y, mo - 1, +d, +h - 3, +mi, +s)).toISOString();
      const shown = `Data: ${local.slice(8, 10)}/${local.slice(5, 7)}/${local.slice(0, 4)} ${local.slice(11, 19)} -03:00`;
      assert.ok(text.includes(shown), `${c.name}: "${shown}"\n${text}`);
    }
  }

  // The certified file co-signed, as its level allows.
  const certified = await preparePdf(readFileSync(at(`stamped-${cases.length - 1}.pdf`)), { certificate: signers.rsa() });
  writeFileSync(at('certified-twice.pdf'), await certified.finish(signDigest('rsa', certified.digest)));
  validatePdf('certified-twice.pdf', 2, false);

  // Co-signed with a stamp over part of the first: the first stays, the second is drawn where asked.
  const second = [200, 80, 200, 60];
  const prepared = await preparePdf(readFileSync(at('stamped-0.pdf')), {
    certificate: signers.rsa(), timestamp: { url: tsaUrl }, appearance: { page: 1, rect: second },
  });
  writeFileSync(at('stamped-twice.pdf'), await prepared.finish(signDigest('rsa', prepared.digest)));
  validatePdf('stamped-twice.pdf', 2, true);
  const [inside, outside] = changes(render('stamped-0.pdf', 1), render('stamped-twice.pdf', 1), second);
  // Where it covers the first stamp's panel, the same colour may stay: most of it changes, nothing else.
  assert.ok(inside > 0.8 && outside === 0, `co-signed: only the second rectangle changes (${inside}, ${outside})`);
  const text = run('pdftotext', ['-layout', 'stamped-twice.pdf', '-']).toString();
  assert.match(text, /ecdsa[^]*rsa|rsa[^]*ecdsa/, `co-signed: both names\n${text}`);
});
