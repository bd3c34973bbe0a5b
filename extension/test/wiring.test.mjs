// The real page library, content script, background and session together, against a fake
// browser (fakes.mjs): the checks that keep a page to its own messages and its own certificates,
// the consent window, and the calls that must never hang.
import assert from 'node:assert/strict';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { mock, test } from 'node:test';

import { answering, extensionBase, fakeBrowser, later, listed, settle } from './fakes.mjs';
import { partyKey } from '../src/grants.js';
import { statusOrigin } from '../src/status.js';
import { certificateMaker, otherNames, personData } from '../../web/test/icp-certificates.mjs';

const q = await import('../../web/quillory.js');

// The extension's own timers (an idle host's end after minutes) must not keep this process alive.
const setTimer = globalThis.setTimeout;
globalThis.setTimeout = /** @type {any} */ ((f, ms, ...args) => setTimer(f, ms, ...args).unref());

let loads = 0;
/** A browser with the real background loaded into it. */
async function started(options, prepare = (_browser) => {}) {
  const browser = fakeBrowser(options);
  await prepare(browser);
  globalThis.chrome = browser.api;
  globalThis.indexedDB = browser.indexedDB;
  try {
    await import(`../src/background.js?instance=${++loads}`);
  } finally {
    delete globalThis.chrome;
    delete globalThis.indexedDB;
  }
  await settle();
  return browser;
}

/** A browser whose storage.session holds a grant of c1 to shop.example from an earlier start. */
const withSessionGrant = (b) => b.api.storage.session.set({
  [`grant:${partyKey(shop)}`]: { ...shop, key: partyKey(shop), certificates: [{ id: 'c1', holder: 'A', issuer: 'B', notAfter: 'x' }] },
});
const shop = { origin: 'https://shop.example', top: 'https://shop.example', partition: null };

/** Makes `frame` the one where the library runs. */
function inFrame(frame) {
  globalThis.window = frame.window;
  globalThis.location = { origin: frame.origin };
  globalThis.origin = frame.origin;
  return frame;
}

const digest = new Uint8Array(32).fill(1);
/** A call whose failure the test examines later: marked handled, so that node does not report it first. */
const later_ = (promise) => { promise.catch(() => {}); return promise; };
const two = [listed('c1', 'Ana Lima'), listed('c2', 'Bruno Dias')];

test('a listing asks the person; the page gets only what they checked and may sign only with that', async () => {
  const b = await started();
  answering(b, two);
  const page = inFrame(b.frame('https://shop.example/cart'));
  const listing = later_(q.listCertificates());
  const { question, window } = await b.consent(() => ({ allowed: ['c2'], remember: false }));
  assert.equal(window.type, 'popup');
  assert.ok(window.url.startsWith(`${extensionBase}src/consent.html?key=`));
  assert.deepEqual(question, {
    origin: 'https://shop.example', topOrigin: 'https://shop.example', site: 'shop.example', mayRemember: true,
    certificates: [{ id: 'c1', holder: 'Ana Lima', issuer: 'AC Teste', notAfter: '2027-06-30T00:00:00Z' },
                   { id: 'c2', holder: 'Bruno Dias', issuer: 'AC Teste', notAfter: '2027-06-30T00:00:00Z' }],
  });
  assert.deepEqual((await listing).map((c) => c.id), ['c2']);
  assert.equal(window.open, false, 'the window closes with the decision');

  await assert.rejects(q.sign({ certificateId: 'c1', digest }), { code: 'permission_denied' });
  assert.equal(b.hosts.flatMap((h) => h.received).filter((m) => m.type === 'SIGN').length, 0,
               'a certificate not shared never reaches the host');
  assert.deepEqual(await q.sign({ certificateId: 'c2', digest }), new Uint8Array([0, 0, 0]));
  const signed = b.hosts.flatMap((h) => h.received).find((m) => m.type === 'SIGN');
  assert.equal(signed.origin, 'https://shop.example');

  // Not remembered: the next listing asks again; another site has no share at all.
  const again = q.listCertificates();
  await b.consent(() => ({ allowed: ['c1', 'c2'], remember: true }));
  assert.deepEqual((await again).map((c) => c.id), ['c1', 'c2']);
  // Remembered: no window, and only the remembered certificates the host still lists.
  b.hosts.forEach((h) => { h.onRequest = (m) => (m.type === 'CERT' ? h.answer({ certificates: [two[1]] }) : h.answer({ host_version: '0.2.4' })); });
  const windows = b.windows.length;
  assert.deepEqual((await q.listCertificates()).map((c) => c.id), ['c2']);
  assert.equal(b.windows.length, windows);
  inFrame(b.frame('https://other.example/'));
  await assert.rejects(q.sign({ certificateId: 'c2', digest }), { code: 'permission_denied' });
  inFrame(page);
});

test('a refusal, Escape or a closed window gives permission_denied, and the site\'s listings are refused for a while', async () => {
  for (const refuse of [() => ({ allowed: [], remember: true }), () => null, () => ({ allowed: ['c1'] })]) {
    const b = await started();
    answering(b, two);
    inFrame(b.frame('https://shop.example/'));
    const listing = later_(q.listCertificates());
    await b.consent(refuse);
    await assert.rejects(listing, (e) => e.code === 'permission_denied' && e.userMessage.includes('Permitir'));
    const windows = b.windows.length;
    await assert.rejects(q.listCertificates(), { code: 'permission_denied', message: /less than 60 s ago/ });
    assert.equal(b.windows.length, windows, 'no window in the pause');
    assert.equal(b.indexedDB.records('grants').size, 0);
  }
});

test('a frame inside another site: the window names both, from the browser\'s records', async () => {
  const b = await started();
  answering(b, two);
  inFrame(b.frame('https://pay.example/widget', { top: 'https://shop.example/checkout' }));
  const listing = later_(q.listCertificates());
  const { question } = await b.consent(() => null);
  assert.equal(question.origin, 'https://pay.example');
  assert.equal(question.topOrigin, 'https://shop.example');
  await assert.rejects(listing, { code: 'permission_denied' });
});

test('one consent window at a time: a second site waits, then gets its own', async () => {
  const b = await started();
  answering(b, two);
  inFrame(b.frame('https://a.example/'));
  const a = q.listCertificates();
  while (b.windows.length === 0) await later();
  // The second site asks past the library, in its own frame.
  const other = b.frame('https://b.example/');
  other.window.postMessage({ quillory: 'request', id: 'second', request: { type: 'CERT' } }, other.origin);
  await settle();
  assert.equal(b.windows.length, 1);
  await b.consent(() => ({ allowed: ['c1'], remember: false }));
  assert.deepEqual((await a).map((c) => c.id), ['c1']);
  const { question } = await b.consent(() => ({ allowed: ['c2'], remember: false }));
  assert.equal(question.origin, 'https://b.example');
  const answer = other.posted.find((m) => m.quillory === 'answer').answer;
  assert.deepEqual(answer.certificates.map((c) => c.id), ['c2']);
});

test('a listing that names a CPF offers only that holder\'s certificates; a remembered grant answers with its matching ones only', async () => {
  const dir = mkdtempSync(join(tmpdir(), 'quillory-wiring-'));
  try {
    const make = certificateMaker(dir);
    const policy = 'certificatePolicies = 2.16.76.1.2.3.1';
    const der = (d) => Buffer.from(d).toString('base64');
    const maria = { ...listed('c1', 'MARIA DA SILVA:12345678909'), certificate_der: der(make('/CN=MARIA DA SILVA:12345678909',
      [...otherNames(['1', `UTF8:${personData('12345678909')}`]), policy])) };
    const ana = { ...listed('c2', 'Ana Souza'), certificate_der: der(make('/CN=Ana Souza/serialNumber=98765432100', [policy])) };
    const company = { ...listed('c3', 'PADARIA LTDA'), certificate_der: der(make('/CN=PADARIA LTDA',
      [...otherNames(['4', `UTF8:${personData('12345678909')}`], ['3', 'UTF8:12345678000195']), policy])) };
    const b = await started();
    answering(b, [maria, ana, company]);
    const page = inFrame(b.frame('https://cartorio.example/'));
    const listing = later_(q.listCertificates({ cpf: '123.456.789-09' }));
    const { question } = await b.consent(() => ({ allowed: ['c1', 'c2'], remember: true }));
    assert.deepEqual(question.asked, { cpf: '12345678909' });
    assert.deepEqual(question.certificates.map((c) => c.id), ['c1'], 'the company\'s responsible person is not its holder');
    assert.deepEqual((await listing).map((c) => [c.id, c.holder.cpf]), [['c1', '12345678909']], 'only what was offered');
    assert.equal(b.hosts.flatMap((h) => h.received).find((m) => m.type === 'CERT').cpf, undefined, 'the host lists them all');

    // Remembered: no window; the grant's certificates of that holder, or none.
    const windows = b.windows.length;
    assert.deepEqual((await q.listCertificates({ cpf: '12345678909' })).map((c) => c.id), ['c1']);
    assert.deepEqual(await q.listCertificates({ cpf: '98765432100' }), []);
    assert.deepEqual((await q.listCertificates()).map((c) => c.id), ['c1']);
    assert.equal(b.windows.length, windows);

    // Another site names a holder with no certificate here: it still meets the window (which says
    // so), so that it cannot learn whether that holder's certificate is on this computer.
    inFrame(b.frame('https://outro.example/'));
    const none = later_(q.listCertificates({ cnpj: '11222333000181' }));
    const asked = await b.consent(() => ({ allowed: ['c3'], remember: false }));
    assert.deepEqual([asked.question.asked, asked.question.certificates], [{ cnpj: '11222333000181' }, []]);
    await assert.rejects(none, { code: 'permission_denied' });
    inFrame(page);
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
});

test('messages from another window or origin never reach the extension; answers from them never reach the library', async () => {
  const b = await started();
  answering(b, two);
  const page = inFrame(b.frame('https://shop.example/'));
  const stranger = { postMessage() {} };
  for (const [source, origin] of [[stranger, 'https://shop.example'], [page.window, 'https://evil.example']]) {
    page.window.deliver({ source, origin, data: { quillory: 'request', id: 'forged', request: { type: 'VERSION' } } });
  }
  await settle();
  assert.equal(b.hosts.length, 0);
  assert.deepEqual(page.posted, [], 'the content script answered nothing');

  // An answer forged by another window for the library's own request is not taken.
  const pending = q.status();
  const id = page.posted.find((m) => m.quillory === 'request').id;
  for (const [source, origin] of [[stranger, 'https://shop.example'], [page.window, 'https://evil.example']]) {
    page.window.deliver({ source, origin, data: { quillory: 'answer', id, answer: { ok: true, host_version: 'forged' } } });
  }
  assert.equal((await pending).hostVersion, '0.2.4');
});

test('the background answers only ports of its own extension', async () => {
  const b = await started();
  answering(b, two);
  const page = b.frame('https://shop.example/');
  const answers = [];
  for (const sender of [{ ...page.sender, id: 'another-extension' }, { ...page.sender, id: undefined }]) {
    const port = { name: 'quillory', sender, onMessage: { addListener(f) { port.deliver = f; } },
                   onDisconnect: { addListener() {} }, postMessage: (m) => answers.push(m) };
    b.onConnect.fire(port);
    port.deliver?.({ text: JSON.stringify({ type: 'VERSION' }) });
  }
  await settle();
  assert.deepEqual(answers, []);
  assert.equal(b.hosts.length, 0);
  // A content script (a page's renderer) cannot play the consent window, even with its key.
  page.window.postMessage({ quillory: 'request', id: 'list', request: { type: 'CERT' } }, page.origin);
  const window = await b.nextWindow();
  const key = new URL(window.url).searchParams.get('key');
  const shown = [];
  const port = { name: 'consent', sender: page.sender, onMessage: { addListener(f) { port.deliver = f; } },
                 onDisconnect: { addListener() {} }, postMessage: (m) => shown.push(m), disconnect() {} };
  b.onConnect.fire(port);
  port.deliver?.({ key });
  port.deliver?.({ allowed: ['c1'], remember: true });
  await settle();
  assert.deepEqual(shown, []);
  assert.equal(b.indexedDB.records('grants').size, 0);
  assert.equal(page.posted.filter((m) => m.quillory === 'answer').length, 0);
  await b.api.windows.remove(window.id);
  await settle();
  assert.equal(page.posted.find((m) => m.quillory === 'answer').answer.code, 'permission_denied');
});

test('an extension gone under the page: extension_reloaded, never silence', async () => {
  // The content script outlived its extension: connecting fails at once.
  let b = await started();
  answering(b, two);
  let page = inFrame(b.frame('https://shop.example/'));
  page.invalidate();
  await assert.rejects(q.status(), (e) => e.code === 'extension_reloaded' && e.userMessage.startsWith('A extensão Quillory'));

  // Reloaded while a signing waits: the port ends and the script knows why, even when (as in
  // Chromium) the port ends a moment before the script loses its runtime id.
  b = await started(undefined, withSessionGrant);
  answering(b, two, { holdSigning: true });
  page = inFrame(b.frame('https://shop.example/'));
  const signing = later_(q.sign({ certificateId: 'c1', digest }));
  while (!b.hosts.some((h) => h.received.some((m) => m.type === 'SIGN'))) await later();
  b.reload();
  await later();
  page.invalidate();
  await new Promise((resolve) => setTimer(resolve, 1100));  // the script looks again after a second
  await assert.rejects(signing, { code: 'extension_reloaded' });

  // The script was removed with its extension and answers nothing: the library's pings notice.
  b = await started(undefined, withSessionGrant);
  answering(b, two, { holdSigning: true });
  page = inFrame(b.frame('https://shop.example/'));
  mock.timers.enable({ apis: ['setTimeout'] });
  try {
    const waiting = later_(q.sign({ certificateId: 'c1', digest }));
    while (!b.hosts.some((h) => h.received.some((m) => m.type === 'SIGN'))) await later();
    mock.timers.tick(2000);  // a ping, answered
    await settle();
    assert.equal(page.posted.filter((m) => m.quillory === 'pending').length, 1);
    page.unload();
    mock.timers.tick(2000);
    await settle();
    mock.timers.tick(1000);
    await assert.rejects(waiting, { code: 'extension_reloaded' });
  } finally {
    mock.timers.reset();
  }
});

test('a signing given up by the page ends its host and its dialog; the next signing gets a new host at once', async () => {
  const b = await started(undefined, withSessionGrant);
  const held = answering(b, two, { holdSigning: true });
  inFrame(b.frame('https://shop.example/'));
  const stop = new AbortController();
  const signing = later_(q.sign({ certificateId: 'c1', digest, signal: stop.signal }));
  while (held.length === 0) await later();
  stop.abort();
  await assert.rejects(signing, (e) => e.code === 'aborted' && e.userMessage.includes('interrompido'));
  await settle();
  assert.equal(b.hosts[0].ended, true, 'the host, and with it its dialog, ended');
  const next = q.sign({ certificateId: 'c1', digest });
  while (held.length === 1) await later();
  assert.equal(b.hosts.length, 2);
  held[1].answer({ signature: 'AAAA' });
  assert.equal((await next).length, 3);
  // An aborted signal is refused before anything is sent.
  await assert.rejects(q.status({ signal: AbortSignal.abort() }), { code: 'aborted' });
});

test('at most 4 requests per site and 16 in the browser wait; beyond that busy at once', async () => {
  const b = await started();
  // A host that never answers: every request stays waiting.
  const frames = ['a', 'b', 'c', 'd', 'e'].map((name) => b.frame(`https://${name}.example/`));
  const answers = [];
  const ask = (frame, n) => {
    const id = `r${n}`;
    frame.window.postMessage({ quillory: 'request', id, request: { type: 'VERSION' } }, frame.origin);
  };
  let n = 0;
  for (let i = 0; i < 5; i++) ask(frames[0], ++n);
  await settle();
  const busy = (frame) => frame.posted.filter((m) => m.quillory === 'answer' && m.answer.code === 'busy').length;
  assert.equal(busy(frames[0]), 1);
  for (const frame of frames.slice(1, 4)) for (let i = 0; i < 4; i++) ask(frame, ++n);
  ask(frames[4], ++n);
  await settle();
  assert.equal(busy(frames[4]), 1, 'the sixteenth waiting request fills the browser');
  for (const frame of frames.slice(1, 4)) assert.equal(busy(frame), 0);
  answers.push(...frames[0].posted);
  assert.ok(answers.some((m) => m.quillory === 'accepted'));
});

test('the library gives up at its deadline and tells the content script, which ends the request\'s port', async () => {
  // A background that takes the request and never answers.
  const b = fakeBrowser();
  const ports = [];
  b.onConnect.addListener((port) => ports.push(port));
  const page = inFrame(b.frame('https://shop.example/'));
  mock.timers.enable({ apis: ['setTimeout'] });
  try {
    const pending = later_(q.status());
    await settle();
    for (let t = 0; t < 34_000; t += 2000) {
      mock.timers.tick(2000);
      await settle();
    }
    assert.equal(ports[0].connected, true, 'still waiting: the pings were answered');
    mock.timers.tick(1000);
    await assert.rejects(pending, { code: 'timeout', message: 'no answer within 35 s' });
    await settle();
    assert.ok(page.posted.some((m) => m.quillory === 'cancel'));
    assert.equal(ports[0].connected, false);
  } finally {
    mock.timers.reset();
  }
});

test('a request the browser will not carry is invalid_request; a failure inside the background is host_failed', async () => {
  let b = await started({ messageLimit: 1000 });
  answering(b, two);
  inFrame(b.frame('https://shop.example/'));
  await assert.rejects(q.sign({ certificateId: 'x'.repeat(2000), digest }),
                       { code: 'invalid_request', message: /refused to carry/ });
  b = await started(undefined, (browser) => { browser.indexedDB.failing = true; });
  answering(b, two);
  inFrame(b.frame('https://shop.example/'));
  await assert.rejects(q.listCertificates(), { code: 'host_failed', message: /IndexedDB is not available/ });
});

test('the popup\'s port: the host\'s state and how many certificates, to the popup alone; no site gains anything', async () => {
  const b = await started();
  answering(b, two);
  /** What the background tells a port named "status" from `sender`. */
  const statusFor = async (connect) => {
    const shown = [];
    const port = connect();
    port.onMessage.addListener((m) => shown.push(m));
    await settle();
    return shown;
  };
  assert.deepEqual(await statusFor(() => b.extensionPage('src/popup.html', 'status')),
                   [{ hostVersion: '0.2.4', problem: null, certificates: 2 }]);
  const listings = b.hosts.flatMap((h) => h.received).filter((m) => m.type === 'CERT');
  assert.deepEqual(listings.map((m) => m.origin), [statusOrigin]);
  assert.equal(b.windows.length, 0);
  assert.equal(b.indexedDB.records('grants').size + b.api.storage.session.items.size, 0, 'a grant was written');
  // A page's listing afterwards still asks the person.
  inFrame(b.frame('https://shop.example/'));
  const listing = later_(q.listCertificates());
  await b.consent(() => null);
  await assert.rejects(listing, { code: 'permission_denied' });

  // Neither a content script nor another page of the extension may ask.
  const page = b.frame('https://shop.example/');
  const written = b.hosts.flatMap((h) => h.received).length;
  const forged = () => {
    const port = { name: 'status', sender: page.sender, onMessage: { addListener(f) { port.listener = f; } },
                   onDisconnect: { addListener() {} }, postMessage: (m) => port.listener?.(m) };
    b.onConnect.fire(port);
    return port;
  };
  assert.deepEqual(await statusFor(forged), []);
  assert.deepEqual(await statusFor(() => b.extensionPage('src/consent.html', 'status')), []);
  assert.equal(b.hosts.flatMap((h) => h.received).length, written, 'the host was asked');

  // A host that is not installed: the popup hears which trouble it is.
  const missing = await started();
  const start = missing.api.runtime.connectNative;
  missing.api.runtime.connectNative = (application) => {
    const port = start(application);
    missing.hosts.at(-1).onRequest = (_m, host) => {
      missing.api.runtime.lastError = { message: 'Specified native messaging host not found.' };
      host.port.disconnect();
    };
    return port;
  };
  assert.deepEqual(await statusFor(() => missing.extensionPage('src/popup.html', 'status')),
                   [{ hostVersion: null, problem: 'host_missing', certificates: null }]);
});

test('protocol numbers: an older library is served, a newer one hears extension_outdated and nothing reaches the host', async () => {
  const b = await started();
  answering(b, two);
  const page = inFrame(b.frame('https://shop.example/'));
  // A library from before the numbers sends none.
  page.window.postMessage({ quillory: 'request', id: 'old-library', request: { type: 'VERSION' } }, page.origin);
  await settle();
  assert.equal(page.posted.find((m) => m.id === 'old-library' && m.quillory === 'answer').answer.host_version, '0.2.4');
  // This tree's library: its number stays in the extension.
  assert.equal((await q.status()).hostVersion, '0.2.4');
  assert.ok(b.hosts.flatMap((h) => h.received).every((m) => !('protocol' in m)));
  // The same library one number newer than this extension serves.
  const source = readFileSync(new URL('../../web/quillory.js', import.meta.url), 'utf8');
  const newer = source.replace(/^export const protocolVersion = (\d+);$/m, (_, n) => `export const protocolVersion = ${Number(n) + 1};`);
  assert.notEqual(newer, source);
  const next = await import(`data:text/javascript,${encodeURIComponent(newer)}`);
  const received = b.hosts.flatMap((h) => h.received).length;
  for (const call of [() => next.status(), () => next.listCertificates(), () => next.sign({ certificateId: 'c1', digest })]) {
    await assert.rejects(call(), (e) => e.code === 'extension_outdated' && e.installUrl !== undefined &&
      /speaks 4, this extension serves 1 to 3/.test(e.message) &&
      e.userMessage.startsWith('A extensão Quillory deste navegador está desatualizada'));
  }
  assert.equal(b.hosts.flatMap((h) => h.received).length, received, 'nothing reached the host');
  assert.equal(b.windows.length, 0, 'no consent window');
});

test('a page that is not a secure context gets insecure_context at once, and the extension hears nothing', async () => {
  const b = await started();
  answering(b, two);
  const page = inFrame(b.frame('https://shop.example/'));
  globalThis.isSecureContext = false;
  mock.timers.enable({ apis: ['setTimeout'] });
  try {
    // No time passes: not the second that extension_missing waits.
    const calls = [q.status(), q.listCertificates(), q.sign({ certificateId: 'c1', digest }),
                   q.signBatch({ certificateId: 'c1', documents: [{ digest }] })].map((p) => p.then(() => 'resolved', (e) => e.code));
    const codes = await Promise.race([Promise.all(calls), settle().then(() => 'still waiting')]);
    assert.deepEqual(codes, Array(4).fill('insecure_context'));
  } finally {
    mock.timers.reset();
    delete globalThis.isSecureContext;
  }
  assert.deepEqual(page.posted, []);
  assert.equal(b.hosts.length, 0);
});

/** Posts a request past the library, as a page's own script may. */
function post(frame, id, request = { type: 'CERT' }) {
  frame.window.postMessage({ quillory: 'request', id, request }, frame.origin);
}
/** The answer the content script gave to request `id`, if any. */
const answerOf = (frame, id) => frame.posted.find((m) => m.quillory === 'answer' && m.id === id)?.answer;

/** A host that answers by itself but holds its listings until the test calls `release`. */
function holdingListings(b, certificates) {
  const held = [];
  answering(b, certificates);
  const start = b.api.runtime.connectNative;
  b.api.runtime.connectNative = (application) => {
    const port = start(application);
    const host = b.hosts.at(-1);
    const answer = host.onRequest;
    host.onRequest = (m) => (m.type === 'CERT' ? held.push(() => answer(m)) : answer(m));
    return port;
  };
  return held;
}

test('a site without a grant: with certificates or none, the window opens before the host lists, and a refusal ends the same way', async () => {
  const seen = [];
  for (const certificates of [two, []]) {
    const b = await started();
    const held = holdingListings(b, certificates);
    const page = b.frame('https://shop.example/');
    post(page, 'list');
    const window = await b.nextWindow();
    await settle();
    assert.equal(held.length, 1, 'the host has not answered the listing when the window opens');
    held[0]();
    await settle();
    // The person closes the window: whatever the host listed, the page hears the same.
    await b.api.windows.remove(window.id);
    await settle();
    seen.push({ answer: answerOf(page, 'list'), posted: page.posted.map((m) => m.quillory) });
    post(page, 'again');
    await settle();
    seen.push({ answer: answerOf(page, 'again') });
  }
  assert.deepEqual(seen[0], seen[2]);
  assert.deepEqual(seen[1], seen[3]);
  assert.equal(seen[0].answer.code, 'permission_denied');
});

test('the window shows the names at once, then the certificates; with none, nothing can be allowed', async () => {
  for (const [certificates, shown] of [[two, ['c1', 'c2']], [[], []]]) {
    const b = await started();
    const held = holdingListings(b, certificates);
    const page = b.frame('https://a.b.c.d.e.f.g.evil.example/', { top: 'https://shop.example/' });
    post(page, 'list');
    let certificatesShown;
    const names = await b.consent(async (question, window) => {
      while (held.length === 0) await later();
      held[0]();
      certificatesShown = await window.nextMessage();
      // "Permitir" with certificates checked; with none listed, nothing can be checked.
      return { allowed: certificatesShown.certificates.map((c) => c.id), remember: true };
    }, { early: true });
    assert.deepEqual(names.question, { origin: 'https://a.b.c.d.e.f.g.evil.example', topOrigin: 'https://shop.example',
                                       site: 'evil.example', mayRemember: true });
    assert.deepEqual(certificatesShown.certificates.map((c) => c.id), shown);
    const answer = answerOf(page, 'list');
    assert.equal(answer.ok, certificates.length > 0, JSON.stringify(answer));
  }
});

test('no window for a tab the person is not looking at, a page not shown, or a tab paused after a refusal', async () => {
  const b = await started();
  answering(b, two);
  // A tab in the background waits for the person to turn to it; then its window opens.
  const hidden = b.frame('https://shop.example/', { tab: b.tab({ active: false }) });
  post(hidden, 'hidden');
  await settle();
  assert.equal(b.windows.length, 0);
  b.focus(false);
  b.activate(hidden.tab);
  await settle();
  assert.equal(b.windows.length, 0, 'the browser window has no focus');
  b.focus(true);
  const { question } = await b.consent(() => null);
  assert.equal(question.origin, 'https://shop.example');
  assert.equal(answerOf(hidden, 'hidden').code, 'permission_denied');

  // The refusal pauses the whole tab: its other origins and frames get no window.
  const windows = b.windows.length;
  for (const url of ['https://a1.evil.example/', 'https://evil.example:8443/']) {
    const frame = b.frame(url, { top: 'https://shop.example/', tab: hidden.tab });
    post(frame, 'framed');
    await settle();
    assert.match(answerOf(frame, 'framed').message, /less than 60 s ago/);
  }
  // A prerendered or cached page is refused at once.
  for (const documentLifecycle of ['prerender', 'cached']) {
    const frame = b.frame('https://news.example/', { documentLifecycle });
    post(frame, 'unseen');
    await settle();
    assert.equal(answerOf(frame, 'unseen').code, 'permission_denied', documentLifecycle);
  }
  assert.equal(b.windows.length, windows);

  // A tab never shown is refused after a while, without a window.
  mock.timers.enable({ apis: ['setTimeout'] });
  try {
    const never = b.frame('https://other.example/', { tab: b.tab({ active: false }) });
    post(never, 'never');
    await settle();
    mock.timers.tick(30_000);
    await settle();
    assert.match(answerOf(never, 'never').message, /not looking at it/);
    assert.equal(b.windows.length, windows);
  } finally {
    mock.timers.reset();
  }
});

test('one tab with 4 origins × 4 listings holds one listing; other tabs keep theirs', async () => {
  const b = await started();
  answering(b, two);
  const tab = b.tab();
  const frames = ['a1', 'a2', 'a3', 'a4'].map((name) => b.frame(`https://${name}.evil.example/`, { top: 'https://evil.example/', tab }));
  for (const [i, frame] of frames.entries()) for (let n = 0; n < 4; n++) post(frame, `l${i}${n}`);
  await settle();
  const busy = frames.flatMap((f) => f.posted.filter((m) => m.quillory === 'answer' && m.answer.code === 'busy'));
  assert.equal(busy.length, 15);
  const other = b.frame('https://shop.example/');
  post(other, 'mine');
  await settle();
  assert.equal(answerOf(other, 'mine'), undefined, 'waits for its turn, not busy');
  await b.consent(() => null);
  const { question } = await b.consent(() => ({ allowed: ['c1'], remember: false }));
  assert.equal(question.origin, 'https://shop.example');
  assert.deepEqual(answerOf(other, 'mine').certificates.map((c) => c.id), ['c1']);
  // A frame past 8 open requests hears busy from its own content script.
  const flood = b.frame('https://flood.example/');
  for (let n = 0; n < 9; n++) post(flood, `v${n}`, { type: 'CERT' });
  await later();
  await later();
  assert.match(answerOf(flood, 'v8')?.message ?? '', /of this frame/);
});

test('grants belong to (frame, outer site, partition): a widget granted inside shop.example has none inside evil.example', async () => {
  const b = await started();
  answering(b, two);
  inFrame(b.frame('https://widget.example/w', { top: 'https://shop.example/' }));
  const listing = later_(q.listCertificates());
  await b.consent(() => ({ allowed: ['c1'], remember: true }));
  assert.deepEqual((await listing).map((c) => c.id), ['c1']);
  assert.deepEqual((await q.listCertificates()).map((c) => c.id), ['c1'], 'remembered for this pair');
  let windows = b.windows.length;
  // A private window: its own grants, in memory only, and no "Lembrar".
  inFrame(b.frame('https://widget.example/w', { top: 'https://shop.example/', tab: b.tab({ incognito: true }) }));
  await assert.rejects(q.sign({ certificateId: 'c1', digest }), { code: 'permission_denied' });
  const private_ = later_(q.listCertificates());
  const asked = await b.consent((shown) => ({ allowed: ['c2'], remember: !shown.mayRemember }));
  assert.equal(asked.question.mayRemember, false);
  assert.deepEqual((await private_).map((c) => c.id), ['c2']);
  assert.equal(b.windows.length, windows + 1);
  assert.deepEqual([...b.indexedDB.records('grants').values()].map((g) => [g.origin, g.top, g.certificates.map((c) => c.id)]),
                   [['https://widget.example', 'https://shop.example', ['c1']]]);
  assert.equal(b.api.storage.session.items.size, 1, 'only the normal window\'s grant is written');
  inFrame(b.frame('https://widget.example/w', { top: 'https://shop.example/', tab: b.tab({ cookieStoreId: 'firefox-container-1' }) }));
  await assert.rejects(q.sign({ certificateId: 'c2', digest }), { code: 'permission_denied' });
  // The private window's grant lasts until private browsing ends.
  const privateTab = b.tab({ incognito: true });
  inFrame(b.frame('https://widget.example/w', { top: 'https://shop.example/', tab: privateTab }));
  assert.equal((await q.sign({ certificateId: 'c2', digest })).length, 3);
  b.closePrivateWindow();
  await settle();
  inFrame(b.frame('https://widget.example/w', { top: 'https://shop.example/', tab: b.tab({ incognito: true }) }));
  await assert.rejects(q.sign({ certificateId: 'c2', digest }), { code: 'permission_denied' });
  // The same widget inside another site: neither listed silently nor signing.
  windows = b.windows.length;
  inFrame(b.frame('https://widget.example/w', { top: 'https://evil.example/' }));
  await assert.rejects(q.sign({ certificateId: 'c1', digest }), { code: 'permission_denied' });
  const elsewhere = later_(q.listCertificates());
  const { question } = await b.consent(() => null);
  assert.equal(question.topOrigin, 'https://evil.example');
  await assert.rejects(elsewhere, { code: 'permission_denied' });
  assert.equal(b.windows.length, windows + 1, 'asked again, not silent');
});

test('every grant is in the popup, session ones too, and withdrawn by "Remover" or by a refusal', async () => {
  // A grant an earlier version left in storage.local, which content scripts could write: dropped.
  const b = await started(undefined, (browser) => browser.api.storage.local.set({
    'grant:https://shop.example': [{ id: 'c1', holder: 'A', issuer: 'B', notAfter: 'x' }] }));
  answering(b, two);
  assert.equal(b.api.storage.local.items.size, 0);
  const popup = () => {
    const port = b.extensionPage('src/popup.html', 'grants');
    const lists = [];
    port.onMessage.addListener((m) => lists.push(m));
    return { port, lists };
  };
  inFrame(b.frame('https://shop.example/'));
  const first = later_(q.listCertificates());
  await b.consent(() => ({ allowed: ['c1'], remember: false }));
  await first;
  const shown = popup();
  await settle();
  assert.equal(shown.lists[0].length, 1, 'only the grant just given');
  assert.deepEqual(shown.lists[0].map((g) => [g.origin, g.top, g.remembered, g.certificates.map((c) => c.id)]),
                   [['https://shop.example', 'https://shop.example', false, ['c1']]]);
  shown.port.postMessage({ forget: shown.lists[0][0].key });
  await settle();
  assert.deepEqual(shown.lists[1], []);
  await assert.rejects(q.sign({ certificateId: 'c1', digest }), { code: 'permission_denied' });

  const again = later_(q.listCertificates());
  await b.consent(() => ({ allowed: ['c1'], remember: false }));
  await again;
  assert.equal((await q.sign({ certificateId: 'c1', digest })).length, 3);
  const refused = later_(q.listCertificates());
  await b.consent(() => null);
  await assert.rejects(refused, { code: 'permission_denied' });
  await assert.rejects(q.sign({ certificateId: 'c1', digest }), { code: 'permission_denied' });
  const after = popup();
  await settle();
  assert.deepEqual(after.lists[0], []);
  assert.equal(b.api.storage.session.items.size, 0);
  // A content script cannot ask for the grants.
  const page = b.frame('https://shop.example/');
  const forged = [];
  const port = { name: 'grants', sender: page.sender, onMessage: { addListener() {} }, onDisconnect: { addListener() {} },
                 postMessage: (m) => forged.push(m) };
  b.onConnect.fire(port);
  await settle();
  assert.deepEqual(forged, []);
});

test('every way the library gives up tells the content script ("cancel")', async () => {
  const cases = [
    ['the acknowledgement is late', (page) => page.unload(), 1000, 'extension_missing'],
    ['a ping reply is late', async (page) => { await settle(); page.unload(); }, 3000, 'extension_reloaded'],
    ['the page aborts', async (_page, stop) => { await settle(); stop.abort(); }, 0, 'aborted'],
  ];
  for (const [name, act, wait, code] of cases) {
    // A host that never answers: the call waits.
    const b = await started();
    const page = inFrame(b.frame('https://shop.example/'));
    mock.timers.enable({ apis: ['setTimeout'] });
    try {
      const stop = new AbortController();
      const call = later_(q.status({ signal: stop.signal }));
      await act(page, stop);
      for (let t = 0; t < wait; t += 500) {
        mock.timers.tick(500);
        await settle();
      }
      await assert.rejects(call, { code }, name);
      const id = page.posted.find((m) => m.quillory === 'request').id;
      assert.ok(page.posted.some((m) => m.quillory === 'cancel' && m.id === id), name);
    } finally {
      mock.timers.reset();
    }
  }
});

test('status() is answered from the checked host while another site\'s signing waits; a host that cannot start frees the signing', async () => {
  const b = await started(undefined, withSessionGrant);
  const held = answering(b, two, { holdSigning: true });
  inFrame(b.frame('https://shop.example/'));
  const signing = later_(q.sign({ certificateId: 'c1', digest }));
  while (held.length === 0) await later();
  const news = b.frame('https://news.example/');
  post(news, 'status', { type: 'VERSION' });
  await settle();
  assert.equal(answerOf(news, 'status')?.host_version, '0.2.4');
  assert.equal(b.hosts[0].received.filter((m) => m.type === 'VERSION').length, 1, 'the host was not asked again');
  held[0].answer({ signature: 'AAAA' });
  await signing;

  const failing = await started(undefined, withSessionGrant);
  failing.api.runtime.connectNative = () => { throw new Error('no native messaging here'); };
  inFrame(failing.frame('https://shop.example/'));
  for (let i = 0; i < 2; i++) {
    await assert.rejects(q.sign({ certificateId: 'c1', digest }), { code: 'host_failed', message: /no native messaging here/ });
  }
});
