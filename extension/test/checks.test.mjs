import assert from 'node:assert/strict';
import { test } from 'node:test';

import { checkPageRequest, servedProtocols } from '../src/checks.js';

const digest = Buffer.alloc(32, 7).toString('base64');
const item = (extra = {}) => ({ hash: digest, ...extra });

test('requests that pass reach the host rebuilt, with SHA-256 filled in', () => {
  const cases = [
    [{ type: 'VERSION' }, { type: 'VERSION' }],
    [{ type: 'CERT' }, { type: 'CERT' }],
    [{ type: 'SIGN', cert_id: 'c1', hash: digest, document_hint: 'a.pdf' },
     { type: 'SIGN', cert_id: 'c1', hash: digest, hash_algorithm: 'SHA-256', document_hint: 'a.pdf' }],
    [{ type: 'SIGN', cert_id: 'c1', hash: digest, hash_algorithm: 'SHA-256' },
     { type: 'SIGN', cert_id: 'c1', hash: digest, hash_algorithm: 'SHA-256' }],
    [{ type: 'SIGN_BATCH', cert_id: 'c1', items: [item({ document_hint: 'x' }), item()] },
     { type: 'SIGN_BATCH', cert_id: 'c1',
       items: [{ hash: digest, hash_algorithm: 'SHA-256', document_hint: 'x' },
               { hash: digest, hash_algorithm: 'SHA-256' }] }],
    [{ type: 'SIGN_BATCH', cert_id: 'c1', items: Array(20).fill(item()) }, null],
  ];
  for (const [page, host] of cases) {
    const result = checkPageRequest(JSON.stringify(page));
    assert.ok('request' in result, `${JSON.stringify(page)}: ${result.error}`);
    if (host) assert.deepEqual(result.request, host);
  }
  // How long a signing waits is the extension's own limit: the host never sees it.
  const chosen = checkPageRequest(JSON.stringify({ type: 'SIGN', cert_id: 'c1', hash: digest, user_interaction_timeout: 10_000 }));
  assert.deepEqual(chosen, { request: { type: 'SIGN', cert_id: 'c1', hash: digest, hash_algorithm: 'SHA-256' }, interactionMs: 10_000 });
  assert.equal(checkPageRequest(JSON.stringify({ type: 'SIGN_BATCH', cert_id: 'c1', items: [item()] })).interactionMs, 120_000);
  // The holder a listing names stays in the extension too: the host lists every certificate.
  for (const holder of [{ cpf: '12345678909' }, { cnpj: '12345678000195' }, { cnpj: '12ABC34501DE35' }]) {
    assert.deepEqual(checkPageRequest(JSON.stringify({ type: 'CERT', ...holder })),
                     { request: { type: 'CERT' }, interactionMs: 120_000, holder });
  }
});

test('refusals name the member at fault', () => {
  const big = 'x'.repeat(64 * 1024);
  const cases = [
    [42, /^request: not JSON text/],
    ['{"type":', /^request: not JSON$/],
    ['[]', /^request: must be a JSON object/],
    ['null', /^request: must be a JSON object/],
    [JSON.stringify({ type: 'SIGN', cert_id: 'c', hash: digest, document_hint: big }), /^request: larger than 65536 bytes/],
    [{ type: 'CERT', origin: 'https://bank.example' }, /^origin: the extension sets the origin/],
    [{ type: 'CERT', Origin: 'https://bank.example' }, /^Origin: the extension sets the origin/],
    [{ type: 'VERSION', NONCE: '1' }, /^NONCE: the extension chooses the nonce/],
    [{ type: 'PING' }, /^type: must be one of VERSION, CERT, SIGN, SIGN_BATCH/],
    [{ type: 'cert' }, /^type: /],
    [{}, /^type: /],
    [{ type: 'CERT', cert_id: 'c' }, /^cert_id: not a member of a CERT request/],
    [{ type: 'SIGN', cert_id: 'c', hash: digest, items: [] }, /^items: not a member of a SIGN request/],
    [{ type: 'SIGN', hash: digest }, /^cert_id: /],
    [{ type: 'SIGN', cert_id: '', hash: digest }, /^cert_id: /],
    [{ type: 'SIGN', cert_id: 7, hash: digest }, /^cert_id: /],
    [{ type: 'SIGN', cert_id: 'c' }, /^hash: must be the base64/],
    [{ type: 'SIGN', cert_id: 'c', hash: Buffer.alloc(33).toString('base64') }, /^hash: a SHA-256 digest has 32 bytes, not 33/],
    [{ type: 'SIGN', cert_id: 'c', hash: Buffer.alloc(31).toString('base64') }, /not 31/],
    [{ type: 'SIGN', cert_id: 'c', hash: digest.replace(/=+$/, '') }, /^hash: not padded standard base64/],
    [{ type: 'SIGN', cert_id: 'c', hash: `${digest.slice(0, 20)}\n${digest.slice(20)}` }, /^hash: not padded/],
    [{ type: 'SIGN', cert_id: 'c', hash: digest, hash_algorithm: 'SHA-512' }, /^hash_algorithm: only "SHA-256"/],
    [{ type: 'SIGN', cert_id: 'c', hash: digest, document_hint: 3 }, /^document_hint: must be a string/],
    [{ type: 'SIGN_BATCH', cert_id: 'c', items: [] }, /^items: a batch holds 1 to 20 documents/],
    [{ type: 'SIGN_BATCH', cert_id: 'c', items: Array(21).fill(item()) }, /^items: a batch holds 1 to 20/],
    [{ type: 'SIGN_BATCH', cert_id: 'c', items: { 0: item() } }, /^items: /],
    [{ type: 'SIGN_BATCH', cert_id: 'c', items: [item(), 'x'] }, /^items\[1\]: must be a JSON object/],
    [{ type: 'SIGN_BATCH', cert_id: 'c', items: [item(), { hash: 'AA==' }] }, /^items\[1\]\.hash: a SHA-256 digest has 32 bytes, not 1/],
    [{ type: 'SIGN_BATCH', cert_id: 'c', items: [item({ origin: 'x' })] }, /^items\[0\]\.origin: not a member of a batch item/],
    [{ type: 'SIGN_BATCH', cert_id: 'c', items: [item({ hash_algorithm: 'sha-256' })] }, /^items\[0\]\.hash_algorithm: /],
    [{ type: 'SIGN', cert_id: 'c', hash: digest, user_interaction_timeout: 9_999 }, /^user_interaction_timeout: whole milliseconds from 10000 to 600000/],
    [{ type: 'SIGN_BATCH', cert_id: 'c', items: [item()], user_interaction_timeout: 600_001 }, /^user_interaction_timeout: /],
    [{ type: 'SIGN', cert_id: 'c', hash: digest, user_interaction_timeout: 20_000.5 }, /^user_interaction_timeout: /],
    [{ type: 'SIGN', cert_id: 'c', hash: digest, user_interaction_timeout: '20000' }, /^user_interaction_timeout: /],
    [{ type: 'CERT', user_interaction_timeout: 20_000 }, /^user_interaction_timeout: not a member of a CERT request/],
    [{ type: 'CERT', cpf: '123.456.789-09' }, /^cpf: must be 11 digits/],
    [{ type: 'CERT', cpf: 12345678909 }, /^cpf: /],
    [{ type: 'CERT', cpf: '1234567890' }, /^cpf: /],
    [{ type: 'CERT', cnpj: '12abc34501de35' }, /^cnpj: must be 14 characters/],
    [{ type: 'CERT', cpf: '12345678909', cnpj: '12345678000195' }, /^cpf, cnpj: one holder at a time/],
    [{ type: 'SIGN', cert_id: 'c', hash: digest, cpf: '12345678909' }, /^cpf: not a member of a SIGN request/],
  ];
  for (const [page, expected] of cases) {
    const text = typeof page === 'string' || typeof page === 'number' ? page : JSON.stringify(page);
    const result = checkPageRequest(text);
    assert.ok('error' in result, `${String(text).slice(0, 80)} passed`);
    assert.match(result.error, expected);
    assert.equal(result.code, 'invalid_request');
  }
});

test('the library\'s protocol number: served from 1 to this tree\'s, newer is extension_outdated before any other check', () => {
  const sign = { type: 'SIGN', cert_id: 'c1', hash: digest };
  assert.deepEqual(servedProtocols, { min: 1, max: 3 });
  const cases = [
    // A library before the number sent none.
    [{ ...sign }, 'ok'],
    [{ ...sign, protocol: 1 }, 'ok'],
    [{ ...sign, protocol: 2 }, 'ok'],
    [{ ...sign, protocol: 3 }, 'ok'],
    [{ ...sign, protocol: 4 }, 'extension_outdated'],
    // A newer library may send a kind or members this extension does not know.
    [{ type: 'SIGN_DOCUMENT', protocol: 4, document: 'x' }, 'extension_outdated'],
    [{ type: 'SIGN', protocol: 9, cert_id: 'c1', hash: digest, signature_format: 'raw' }, 'extension_outdated'],
    [{ ...sign, protocol: 0 }, 'invalid_request'],
    [{ ...sign, protocol: '2' }, 'invalid_request'],
    [{ ...sign, protocol: 2.5 }, 'invalid_request'],
  ];
  for (const [page, expected] of cases) {
    const result = checkPageRequest(JSON.stringify(page));
    assert.equal('request' in result ? 'ok' : result.code, expected, JSON.stringify(page));
    // The number stays in the extension: the host never sees it.
    if ('request' in result) assert.equal('protocol' in result.request, false);
  }
  assert.match(checkPageRequest(JSON.stringify({ ...sign, protocol: 4 })).error,
               /^protocol: the page's library speaks 4, this extension serves 1 to 3/);
});
