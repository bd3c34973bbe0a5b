// The host session against a scripted host: order, nonces, busy, time limits, ends and restarts.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { HostSession, answerLimitMs, idleLimitMs } from '../src/session.js';
import { Clock, later } from './fakes.mjs';

const digest = Buffer.alloc(32).toString('base64');
const origin = 'https://bank.example';
const sign = { type: 'SIGN', cert_id: 'c1', hash: digest, hash_algorithm: 'SHA-256' };

/** Records every host started and every request written to it; the test answers. */
function harness({ version = '0.2.4' } = {}) {
  const clock = new Clock();
  const hosts = [];
  let nonces = 0;
  const session = new HostSession({
    clock,
    nonce: () => `n${++nonces}`,
    connect(events) {
      const host = { written: [], closed: false, events };
      hosts.push(host);
      return { post: (m) => host.written.push(m), close: () => { host.closed = true; } };
    },
  });
  const host = () => hosts[hosts.length - 1];
  const last = () => host().written[host().written.length - 1];
  const answer = (members = {}) => host().events.message({ nonce: last().nonce, api: '1.0', result: 'ok', ...members });
  const answerVersion = () => answer({ host_version: version });
  return { clock, hosts, session, host, last, answer, answerVersion };
}

test('a new host says its version first; requests follow one at a time, in order, each with its own nonce', async () => {
  const h = harness();
  const listing = h.session.request({ type: 'CERT' }, origin);
  const signing = h.session.request(sign, origin);
  assert.deepEqual(h.host().written, [{ type: 'VERSION', nonce: 'n1' }]);
  h.answerVersion();
  assert.deepEqual(h.last(), { type: 'CERT', nonce: 'n2', origin });
  assert.equal(h.host().written.length, 2);
  h.answer({ certificates: [] });
  assert.deepEqual(await listing, { ok: true, certificates: [] });
  assert.deepEqual(h.last(), { ...sign, nonce: 'n3', origin, type: 'SIGN' });
  h.answer({ signature: 'AAAA' });
  assert.deepEqual(await signing, { ok: true, signature: 'AAAA' });
  // Checked once: the next request goes straight to the same host.
  h.session.request({ type: 'CERT' }, origin);
  assert.equal(h.hosts.length, 1);
  assert.equal(h.last().type, 'CERT');
});

test('a second signing while one is in flight is busy at once, without reaching the host', async () => {
  const h = harness();
  const first = h.session.request(sign, origin);
  assert.deepEqual(await h.session.request({ ...sign, type: 'SIGN_BATCH', items: [] }, origin),
                   { ok: false, code: 'busy', message: 'another signing is already waiting for the user' });
  h.answerVersion();
  h.answer({ signature: 'AAAA' });
  await first;
  const again = h.session.request(sign, origin);
  h.answer({ signature: 'BBBB' });
  assert.equal((await again).ok, true);
  assert.equal(h.host().written.filter((m) => m.type === 'SIGN').length, 2);
});

test('an answer with another nonce is a host failure: never passed on, and the next request gets a new host', async () => {
  const h = harness();
  const listing = h.session.request({ type: 'CERT' }, origin);
  h.answerVersion();
  h.host().events.message({ nonce: 'forged', api: '1.0', result: 'ok', certificates: [] });
  const result = await listing;
  assert.equal(result.code, 'host_failed');
  assert.match(result.message, /nonce/);
  assert.equal(h.hosts[0].closed, true);
  h.session.request({ type: 'CERT' }, origin);
  assert.equal(h.hosts.length, 2);
  assert.equal(h.last().type, 'VERSION', 'checked again after a failure');
});

test('an outdated host fails every waiting request with host_outdated, and is asked again next time', async () => {
  const h = harness({ version: '0.2.3' });
  const a = h.session.request({ type: 'CERT' }, origin);
  const b = h.session.request(sign, origin);
  h.answerVersion();
  assert.equal((await a).code, 'host_outdated');
  assert.equal((await b).code, 'host_outdated');
  assert.equal(h.host().closed, true);
  const page = h.session.request({ type: 'VERSION' }, origin);
  assert.deepEqual(h.last(), { type: 'VERSION', nonce: 'n2' });
  h.answerVersion();
  assert.match((await page).message, /0\.2\.3 is older than 0\.2\.4/);
});

test('the host\'s end: the request in flight fails, waiting ones go to a new host; a missing host fails them all', async () => {
  const h = harness();
  const signing = h.session.request(sign, origin);
  const listing = h.session.request({ type: 'CERT' }, origin);
  h.answerVersion();
  h.host().events.ended('Native host has exited.');
  assert.equal((await signing).code, 'host_failed');
  assert.equal(h.hosts.length, 2);
  assert.equal(h.last().type, 'VERSION');
  h.host().events.ended('Specified native messaging host not found.');
  assert.equal((await listing).code, 'host_missing');
  const forbidden = h.session.request({ type: 'VERSION' }, origin);
  h.host().events.ended('Access to the specified native messaging host is forbidden.');
  assert.equal((await forbidden).code, 'host_forbidden');
});

test('VERSION and CERT time out 30 s after they were asked, also behind a dialog; signing waits', async () => {
  const h = harness();
  const signing = h.session.request(sign, origin);
  h.answerVersion();
  const listing = h.session.request({ type: 'CERT' }, origin);
  h.clock.advance(answerLimitMs - 1);
  await later();
  h.clock.advance(1);
  assert.equal((await listing).code, 'timeout');
  h.clock.advance(2 * answerLimitMs);
  h.answer({ signature: 'AAAA' });
  assert.equal((await signing).ok, true);
  assert.equal(h.host().written.filter((m) => m.type === 'CERT').length, 0, 'the listing was never written');
  // A listing the host is stuck on: given up, and the host replaced.
  const stuck = h.session.request({ type: 'CERT' }, origin);
  h.clock.advance(answerLimitMs);
  assert.equal((await stuck).code, 'timeout');
  assert.equal(h.hosts[0].closed, true);
});

test('an idle host is ended after a few minutes', () => {
  const h = harness();
  h.session.request({ type: 'VERSION' }, origin);
  h.answerVersion();
  h.clock.advance(idleLimitMs - 1);
  assert.equal(h.host().closed, false);
  h.clock.advance(1);
  assert.equal(h.host().closed, true);
  h.session.request({ type: 'CERT' }, origin);
  assert.equal(h.hosts.length, 2);
});

test('a request whose page went away before it was written never reaches the host', async () => {
  const h = harness();
  const first = h.session.request(sign, origin);
  const gone = new AbortController();
  const second = h.session.request({ type: 'CERT' }, origin, gone.signal);
  gone.abort();
  assert.equal((await second).code, 'aborted');
  h.answerVersion();
  h.answer({ signature: 'AAAA' });
  await first;
  assert.deepEqual(h.host().written.map((m) => m.type), ['VERSION', 'SIGN']);
});

test('answers that do not fit their request are host failures', async () => {
  const cases = [
    [{ type: 'CERT' }, { certificates: [{ id: 'x' }] }],
    [{ type: 'CERT' }, { certificates: [{ id: 'x', subject: 'CN=A', issuer: 'CN=B', not_before: '', not_after: '', kind: 'A2', certificate_der: 'MAA=' }] }],
    [sign, {}],
    [sign, { signature: 'not base64' }],
    [{ type: 'SIGN_BATCH', cert_id: 'c', items: [{}, {}] }, { signatures: [{ result: 'ok', signature: 'AAAA' }] }],
    [{ type: 'CERT' }, { result: 'weird' }],
  ];
  for (const [request, members] of cases) {
    const h = harness();
    const pending = h.session.request(request, origin);
    h.answerVersion();
    h.answer(members);
    assert.equal((await pending).code, 'host_failed', JSON.stringify(members));
  }
  const h = harness();
  const refused = h.session.request(sign, origin);
  h.answerVersion();
  h.answer({ result: 'user_cancelled' });
  assert.deepEqual(await refused, { ok: false, code: 'user_cancelled', message: 'the user did not allow the signing' });
});

test('each batch item gets the code SIGN would have had for its failure, from the host\'s fixed texts', async () => {
  // [the host's item, the page's item]
  const cases = [
    [{ result: 'ok', signature: 'AAAA' }, { result: 'ok', signature: 'AAAA' }],
    // A token's PIN prompt cancelled, on Linux; the Windows form names the failed call.
    [{ result: 'signing_failed', error_message: 'signer: user cancelled the operation' },
     { result: 'user_cancelled', error_message: 'signer: user cancelled the operation' }],
    [{ result: 'signing_failed', error_message: 'signer: user cancelled the operation (CryptSignHash 0x800704C7)' },
     { result: 'user_cancelled', error_message: 'signer: user cancelled the operation (CryptSignHash 0x800704C7)' }],
    [{ result: 'signing_failed', error_message: 'signer: certificate not found' },
     { result: 'no_certificate', error_message: 'signer: certificate not found' }],
    [{ result: 'signing_failed', error_message: 'hash is not valid base64' },
     { result: 'invalid_request', error_message: 'hash is not valid base64' }],
    [{ result: 'signing_failed', error_message: 'unsupported hash_algorithm "SHA-512"' },
     { result: 'invalid_request', error_message: 'unsupported hash_algorithm "SHA-512"' }],
    [{ result: 'signing_failed', error_message: 'signer: C_Sign: CKR_DEVICE_REMOVED' },
     { result: 'signing_failed', error_message: 'signer: C_Sign: CKR_DEVICE_REMOVED' }],
    // Only a text that starts with the sentinel's is it.
    [{ result: 'signing_failed', error_message: 'signer: ask for the PIN: signer: user cancelled the operation' },
     { result: 'signing_failed', error_message: 'signer: ask for the PIN: signer: user cancelled the operation' }],
    // A host that names the code itself, or one unknown here.
    [{ result: 'user_cancelled' }, { result: 'user_cancelled', error_message: 'the user did not allow the signing' }],
    [{ result: 'weird' }, { result: 'signing_failed', error_message: 'the signing failed' }],
  ];
  const h = harness();
  const batch = h.session.request({ type: 'SIGN_BATCH', cert_id: 'c1', items: cases.map(() => ({ hash: digest })) }, origin);
  h.answerVersion();
  h.answer({ signatures: cases.map(([host]) => host) });
  assert.deepEqual(await batch, { ok: true, signatures: cases.map(([, page]) => page) });
});

test('a signing waits for the person as long as the page allowed: then its host ends and the next request gets a new one', async () => {
  const h = harness();
  const signing = h.session.request(sign, origin, undefined, 10_000);
  h.answerVersion();
  const listing = h.session.request({ type: 'CERT' }, origin);
  h.clock.advance(9_999);
  await later();
  assert.equal(h.hosts[0].closed, false);
  h.clock.advance(1);
  assert.deepEqual(await signing, { ok: false, code: 'timeout', message: 'the user did not answer within 10 s' });
  assert.equal(h.hosts[0].closed, true, 'the host, and with it its dialog, ended');
  assert.equal(h.hosts.length, 2);
  h.answerVersion();
  assert.equal(h.last().type, 'CERT');
  h.answer({ certificates: [] });
  assert.equal((await listing).ok, true);
  // The signing mark is free again.
  h.session.request(sign, origin);
  assert.equal(h.last().type, 'SIGN');
});

test('a signing abandoned while its dialog is open ends its host, frees the mark, and the next request gets a new host', async () => {
  const h = harness();
  const gone = new AbortController();
  const signing = h.session.request(sign, origin, gone.signal);
  h.answerVersion();
  const other = h.session.request(sign, 'https://other.example');
  assert.equal((await other).code, 'busy');
  gone.abort();
  assert.equal((await signing).code, 'aborted');
  assert.equal(h.hosts[0].closed, true);
  const next = h.session.request(sign, 'https://other.example');
  assert.equal(h.hosts.length, 2);
  h.answerVersion();
  h.answer({ signature: 'AAAA' });
  assert.equal((await next).ok, true);
  // A listing abandoned in flight is left to finish on the same host.
  const listingGone = new AbortController();
  const listing = h.session.request({ type: 'CERT' }, origin, listingGone.signal);
  listingGone.abort();
  assert.equal((await listing).code, 'aborted');
  assert.equal(h.hosts[1].closed, false);
  // An already aborted signal never reaches the host.
  const before = h.host().written.length;
  const aborted = AbortSignal.abort();
  assert.equal((await h.session.request(sign, origin, aborted)).code, 'aborted');
  h.answer({ certificates: [] });
  assert.equal(h.host().written.length, before);
});

test('a host that never answers the version check fails the request behind it after 30 s, also a signing', async () => {
  const h = harness();
  const signing = h.session.request(sign, origin);
  h.clock.advance(answerLimitMs);
  assert.deepEqual(await signing, { ok: false, code: 'host_failed', message: 'the Quillory host did not answer VERSION' });
  assert.equal(h.hosts[0].closed, true);
  h.session.request({ type: 'CERT' }, origin);
  assert.equal(h.hosts.length, 2);
});

test('a late message or end from a host already replaced does not touch the new host\'s request', async () => {
  const h = harness();
  const stuck = h.session.request({ type: 'CERT' }, origin);
  h.answerVersion();
  h.clock.advance(answerLimitMs);
  assert.equal((await stuck).code, 'timeout');
  const old = h.hosts[0];
  const listing = h.session.request({ type: 'CERT' }, origin);
  h.answerVersion();
  const written = h.last();
  old.events.message({ nonce: written.nonce, api: '1.0', result: 'ok', certificates: [] });
  old.events.ended('Native host has exited.');
  await later();
  assert.equal(h.hosts[1].closed, false);
  h.answer({ certificates: [{ id: 'x' }] });  // the new host's own (malformed) answer is the one taken
  assert.equal((await listing).code, 'host_failed');
  assert.match((await listing).message, /malformed/);
});
