// The tests, in the order they run in one browser. Each takes origins of its own (session.origins,
// one per loopback port), so that the grants and refusals one leaves behind reach no other. The
// token holds two signing certificates: "Ana Assinante RSA" (with ICP-Brasil's fields of a person,
// CPF 123.456.789-09) and "Ana Assinante EC".
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { X509Certificate, verify } from 'node:crypto';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { pdfFixture } from '../../../../web/test/pdf-fixtures.mjs';
import { opensslVerify, signaturesOf } from '../../../../web/test/signed-pdf.mjs';
import { onPath } from './machine.mjs';
import { consentShown } from './pages.mjs';

/**
 * @typedef {import('./session.mjs').Session} Session
 * @typedef {import('puppeteer-core').Page} Page
 * @typedef {import('puppeteer-core').Frame} Frame
 * @typedef {{value?: any, error?: {code: string, message: string, userMessage?: string}}} Outcome
 */

/** How many loopback origins the tests take (session.origins). */
export const sitesNeeded = 24;

const consentPath = 'src/consent.html';
const popupPath = 'src/popup.html';
const rsa = 'Ana Assinante RSA';
const ec = 'Ana Assinante EC';
const downloadUrl = 'https://quillory.example/instalar';

/** What the extension's pages say, in each language a browser shows them in (session.locale). */
const texts = {
  'pt-BR': {
    validUntil: 'válido até', within: 'dentro de', allow: 'Permitir', deny: 'Não permitir',
    askedCpf: 'O site pediu apenas os certificados do CPF 123.456.789-09.',
    extension: (/** @type {string} */ v) => `Extensão: versão ${v}`,
    ready: (/** @type {string} */ v) => `Programa Quillory: versão ${v}, funcionando.`,
    certificates: (/** @type {number} */ n) => `${n} certificados prontos para assinar.`,
    missing: 'O programa Quillory não está instalado neste computador.',
  },
  en: {
    validUntil: 'valid until', within: 'inside', allow: 'Allow', deny: "Don't allow",
    askedCpf: 'The site asked only for the certificates of CPF 123.456.789-09.',
    extension: (/** @type {string} */ v) => `Extension: version ${v}`,
    ready: (/** @type {string} */ v) => `Quillory program: version ${v}, working.`,
    certificates: (/** @type {number} */ n) => `${n} certificates fit for signing.`,
    missing: 'The Quillory program is not installed on this computer.',
  },
};

/**
 * What our content script in `page` reads of the extension's storage.local, or "refused: ..."
 * (Chromium: evaluated in the content script's own world, as a page that took over its renderer
 * could).
 * @param {Page} page
 * @returns {Promise<string>}
 */
async function contentScriptStorage(page) {
  const cdp = await page.createCDPSession();
  /** @type {{id: number, name: string, auxData?: {type?: string}}[]} */
  const contexts = [];
  cdp.on('Runtime.executionContextCreated', (e) => contexts.push(e.context));
  await cdp.send('Runtime.enable');
  const world = contexts.find((c) => c.auxData?.type === 'isolated' && c.name === 'Quillory');
  assert.ok(world, `no content script world among ${contexts.map((c) => c.name).join(', ')}`);
  const { result } = await cdp.send('Runtime.evaluate', {
    contextId: world.id, awaitPromise: true, returnByValue: true,
    expression: `(async () => {
      try { return JSON.stringify(await chrome.storage.local.get(null)); }
      catch (e) { return 'refused: ' + e.message; }
    })()`,
  });
  await cdp.detach();
  return String(result.value);
}

/** @param {number} ms */
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

/** @typedef {'status' | 'list' | 'sign' | 'batch' | 'documents'} CallName */

/**
 * A library call in a page or frame, awaited.
 * @param {Page | Frame} where
 * @param {CallName} name
 * @param {object} [request]
 * @returns {Promise<Outcome>}
 */
function call(where, name, request) {
  return where.evaluate((n, r) => /** @type {any} */ (window).test.call(n, r), name, request ?? {});
}

/**
 * A library call started in a page or frame; its outcome comes later from `result`.
 * @param {Page | Frame} where
 * @param {string} key
 * @param {CallName} name
 * @param {object} [request]
 */
async function start(where, key, name, request) {
  await where.evaluate((k, n, r) => /** @type {any} */ (window).test.start(k, n, r), key, name,
                       request ?? {});
  return {
    /** @returns {Promise<Outcome>} */
    result: () => where.evaluate((k) => /** @type {any} */ (window).test.result(k), key),
  };
}

/**
 * The outcome of a started call if it settles within `ms`, else null.
 * @param {{result: () => Promise<Outcome>}} started
 * @param {number} ms
 */
function settledWithin(started, ms) {
  return Promise.race([started.result(), sleep(ms).then(() => null)]);
}

/**
 * Answers the consent window that is open: shares the certificates whose text names one of
 * `holders` ("Permitir"), or refuses with the deny button, Escape or by closing the window.
 * @param {Session} s
 * @param {{share?: string[], remember?: boolean, refuse?: 'button' | 'escape' | 'close'}} answer
 * @param {number} since  the number of the browser's targets before the window was asked for
 */
async function answerConsent(s, answer, since) {
  const consent = await s.extensionPage(consentPath, 15000, since);
  const window = await consentShown(consent);
  // The window may close before the browser has finished the key press or click that closed it:
  // the page's outcome tells whether the answer arrived.
  const last = (/** @type {Promise<void>} */ action) => action.catch(() => {});
  if (answer.refuse === 'escape') await last(consent.keyboard.press('Escape'));
  else if (answer.refuse === 'button') await last(consent.click('#deny'));
  else if (answer.refuse === 'close') await consent.close();
  else {
    for (const c of window.certificates) {
      if (answer.share?.some((h) => c.text.includes(h))) await consent.click(`input[value="${c.id}"]`);
    }
    if (answer.remember) await consent.click('#remember');
    await last(consent.click('#allow'));
  }
  return window;
}

/**
 * A listing that the person answers in the consent window.
 * @param {Session} s
 * @param {Page | Frame} where
 * @param {Parameters<typeof answerConsent>[1]} answer
 */
async function listAnswered(s, where, answer) {
  const since = s.targets.length;
  const listing = await start(where, `list-${Math.random()}`, 'list');
  const window = await answerConsent(s, answer, since);
  return { window, outcome: await listing.result() };
}

/**
 * Pages opened during `run`, counted by the browser's targets (not the extension's worker,
 * which Chromium may start again at any time).
 * @param {Session} s
 * @param {() => Promise<any>} run
 */
async function windowsDuring(s, run) {
  if (s.browser === null) throw new Error('no browser');
  let opened = 0;
  const count = (/** @type {import('puppeteer-core').Target} */ t) => {
    if (t.type() === 'page') opened++;
  };
  s.browser.on('targetcreated', count);
  try {
    const result = await run();
    await sleep(300);
    return { result, opened };
  } finally {
    s.browser.off('targetcreated', count);
  }
}

/**
 * Waits until no fake zenity runs; the ones left after `ms`.
 * @param {Session} s
 * @param {number} ms
 */
async function zenityLeft(s, ms) {
  const deadline = Date.now() + ms;
  while (s.zenity.running().length > 0 && Date.now() < deadline) await sleep(50);
  return s.zenity.left();
}

/**
 * Waits until a confirmation dialog has been called more than `before` times.
 * @param {Session} s
 * @param {number} before
 */
async function dialogShown(s, before) {
  const deadline = Date.now() + 15000;
  while (s.zenity.calls().filter((c) => !c.entry).length <= before) {
    if (Date.now() > deadline) throw new Error('no confirmation dialog shown');
    await sleep(50);
  }
}

/** @param {Session} s */
const dialogs = (s) => s.zenity.calls().filter((c) => !c.entry).length;

/**
 * Checks a signature of the page with OpenSSL (node's crypto) against the certificate the page
 * was given: over the signed document, and not over one altered byte of it.
 * @param {{data: string, signature: string}} signed  base64
 * @param {string} certificate  base64 DER
 */
function assertVerified(signed, certificate) {
  const key = new X509Certificate(Buffer.from(certificate, 'base64')).publicKey;
  const data = Buffer.from(signed.data, 'base64');
  const signature = Buffer.from(signed.signature, 'base64');
  assert.ok(verify('sha256', data, key, signature), 'the signature does not verify');
  data[0] ^= 1;
  assert.ok(!verify('sha256', data, key, signature), 'the signature verifies over other bytes');
}

/**
 * @param {Outcome} outcome
 * @param {string} code
 */
function assertCode(outcome, code) {
  assert.equal(outcome.error?.code, code, JSON.stringify(outcome));
}

/**
 * @param {Outcome} outcome
 * @param {string[]} holders
 */
function assertListed(outcome, holders) {
  assert.ok(Array.isArray(outcome.value), JSON.stringify(outcome));
  assert.deepEqual(outcome.value.map((/** @type {{subject: string}} */ c) =>
    holders.find((h) => c.subject.includes(h)) ?? c.subject).sort(), [...holders].sort());
}

/**
 * A page of `origin` that has the certificates of `holders` shared for this browser session.
 * @param {Session} s
 * @param {string} origin
 * @param {string[]} holders
 */
async function pageSharing(s, origin, holders) {
  const page = await s.open(origin);
  const { window, outcome } = await listAnswered(s, page, { share: holders });
  assertListed(outcome, holders);
  /** @type {Record<string, string>} */
  const ids = {};
  for (const c of window.certificates) ids[c.text.includes(rsa) ? rsa : ec] = c.id;
  /** @type {Record<string, string>} the DER the page was given, by holder */
  const certificates = {};
  for (const c of outcome.value) certificates[c.subject.includes(rsa) ? rsa : ec] = c.certificate;
  return { page, ids, certificates };
}

/**
 * The test page of `origin` in a frame of `page`, once the library is loaded.
 * @param {Page} page
 * @param {string} origin
 * @returns {Promise<Frame>}
 */
async function framed(page, origin) {
  await page.evaluate((src) => {
    const frame = document.createElement('iframe');
    frame.src = src;
    document.body.append(frame);
  }, `${origin}/page.html`);
  /** @type {Frame | undefined} */
  let frame;
  const deadline = Date.now() + 10000;
  while (!(frame = page.frames().find((f) => f.url().startsWith(origin)))) {
    if (Date.now() > deadline) throw new Error('the frame did not load');
    await sleep(50);
  }
  await frame.waitForFunction(() => 'test' in window);
  return frame;
}

/** The validators from Debian that check the signed documents (scripts/deps installs them). */
const validators = ['pdfsig', 'qpdf', 'openssl'];

/**
 * A program's output and status together, for validators whose verdict is in their output.
 * @param {string} dir
 * @param {string} program
 * @param {string[]} args
 */
function attempt(dir, program, args) {
  const r = spawnSync(program, args, { cwd: dir, encoding: 'latin1' });
  return { status: r.status, out: `${r.stdout}${r.stderr}` };
}

/**
 * What validators we did not write say of a PDF with one signature: pdfsig, qpdf --check, and
 * openssl cms -verify over the bytes its /ByteRange names.
 * @param {string} dir
 * @param {string} name
 * @param {Buffer} pdf
 * @param {string[]} trust  openssl's roots
 */
function pdfVerdicts(dir, name, pdf, trust) {
  writeFileSync(join(dir, name), pdf);
  const signatures = signaturesOf(pdf);
  assert.equal(signatures.length, 1, `${name}: one signature`);
  return {
    pdfsig: attempt(dir, 'pdfsig', [name]).out,
    qpdf: attempt(dir, 'qpdf', ['--check', name]),
    openssl: opensslVerify(dir, signatures[0].cms, signatures[0].ranges, trust).out,
  };
}

/**
 * @param {string} dir
 * @param {string} name
 * @param {Buffer} pdf
 * @param {string[]} trust
 */
function assertValidPdf(dir, name, pdf, trust) {
  const v = pdfVerdicts(dir, name, pdf, trust);
  assert.equal(v.pdfsig.match(/Signature is Valid\./g)?.length, 1, `${name}: pdfsig\n${v.pdfsig}`);
  assert.equal(v.qpdf.status, 0, `${name}: qpdf --check\n${v.qpdf.out}`);
  assert.match(v.openssl, /Verification successful/, `${name}: openssl cms -verify\n${v.openssl}`);
}

/**
 * What the popup shows once the host answered (or did not).
 * @param {Page} popup
 */
async function popupShown(popup) {
  await popup.waitForFunction(() => {
    const state = /** @type {HTMLElement | null} */ (document.querySelector('#status'))?.dataset.state;
    return state !== undefined && state !== 'checking';
  }, { timeout: 35000 });
  return popup.evaluate(() => {
    const status = /** @type {HTMLElement} */ (document.querySelector('#status'));
    const link = status.querySelector('a');
    return {
      lang: document.documentElement.lang,
      state: status.dataset.state,
      lines: Array.from(status.querySelectorAll('p'), (p) => p.textContent ?? ''),
      link: link ? { href: link.getAttribute('href'), text: link.textContent } : null,
      sites: document.querySelectorAll('#sites > li').length,
    };
  });
}

/**
 * Opens the popup, reads what it shows, closes it.
 * @param {Session} s
 */
async function popupOnce(s) {
  const popup = await s.openExtensionPage(popupPath);
  try {
    return await popupShown(popup);
  } finally {
    await popup.close();
  }
}

/** @type {{name: string, run: (s: Session) => Promise<void>}[]} */
export const tests = [
  {
    // First, while no host runs: without the manifest no host can start.
    name: 'the popup: a missing host and where to get it; then the host\'s version, the certificates fit for signing, and no site given anything',
    async run(s) {
      const t = texts[s.locale];
      const extensionVersion = s.extensionVersion;
      const missing = await s.withoutHost(() => popupOnce(s));
      assert.equal(missing.lang, s.locale);
      assert.equal(missing.state, 'host_missing', JSON.stringify(missing));
      assert.deepEqual(missing.lines.slice(0, 2), [t.extension(extensionVersion), t.missing]);
      assert.deepEqual(missing.link, { href: downloadUrl, text: downloadUrl });

      const before = s.hostRequests().length;
      const shown = await popupOnce(s);
      const page = await s.open(s.origins[22]);
      const status = await call(page, 'status');
      assert.ok(status.value?.hostVersion, JSON.stringify(status));
      assert.equal(shown.state, 'ready', JSON.stringify(shown));
      assert.deepEqual(shown.lines, [t.extension(extensionVersion), t.ready(status.value.hostVersion),
                                     t.certificates(2)]);
      assert.equal(shown.link, null);
      // The listing was the popup's own: under no site's origin, and no grant came of it.
      const listings = s.hostRequests().slice(before).filter((r) => r.type === 'CERT');
      assert.deepEqual(listings.map((r) => r.origin), ['https://status.quillory.invalid']);
      const { window, outcome } = await listAnswered(s, page, { refuse: 'button' });
      assert.equal(window.certificates.length, 2, JSON.stringify(window));
      assertCode(outcome, 'permission_denied');
      await page.close();
      // Opened again, the popup finds no site with access.
      assert.equal((await popupOnce(s)).sites, 0);
    },
  },
  {
    name: 'grant one of two certificates: the page sees exactly that one, and the next listing asks again',
    async run(s) {
      const origin = s.origins[0];
      const page = await s.open(origin);
      const status = await call(page, 'status');
      assert.ok(status.value?.hostVersion, JSON.stringify(status));

      const { window, outcome } = await listAnswered(s, page, { share: [ec] });
      assert.equal(window.site, origin);
      assert.equal(window.embedder, null);
      assert.equal(window.certificates.length, 2, JSON.stringify(window));
      for (const holder of [rsa, ec]) {
        const c = window.certificates.find((x) => x.text.includes(holder));
        assert.ok(c, `${holder} is not offered: ${JSON.stringify(window)}`);
        assert.ok(!c.checked);
        assert.ok(c.text.includes(texts[s.locale].validUntil), c.text);
        assert.match(c.text, new RegExp(holder));  // self-signed: the issuer is the holder
      }
      assert.equal(window.remember, false);
      assert.equal(window.allow, texts[s.locale].allow);
      assert.equal(window.deny, texts[s.locale].deny);
      assert.equal(window.focus, 'deny');
      assertListed(outcome, [ec]);

      // Not remembered: asked again; Permitir with nothing checked is a refusal.
      const again = await listAnswered(s, page, { share: [] });
      assertCode(again.outcome, 'permission_denied');
      await page.close();
    },
  },
  {
    name: 'a listing by CPF: the window names the number and offers only that holder\'s certificate; the page gets it, with its holder',
    async run(s) {
      const page = await s.open(s.origins[23]);
      const since = s.targets.length;
      const listing = await start(page, 'by-cpf', 'list', { cpf: '123.456.789-09' });
      // The person checks whatever is offered: only the holder's certificate is.
      const window = await answerConsent(s, { share: [rsa, ec] }, since);
      assert.equal(window.asked, texts[s.locale].askedCpf);
      assert.deepEqual(window.certificates.map((c) => c.text.includes(rsa)), [true], JSON.stringify(window));
      const outcome = await listing.result();
      assertListed(outcome, [rsa]);
      assert.deepEqual(outcome.value[0].holder, { name: rsa, type: 'person', cpf: '12345678909', birthDate: '1985-03-15',
                                                  nis: '10987654321', rg: '1234567', rgIssuer: 'SSPSP', level: 'A1',
                                                  policyOid: '2.16.76.1.2.1.1' });
      await page.close();
    },
  },
  {
    name: 'deny: permission_denied, then refused at once with no window while the cool-down lasts',
    async run(s) {
      const page = await s.open(s.origins[1]);
      const { outcome } = await listAnswered(s, page, { refuse: 'escape' });
      assertCode(outcome, 'permission_denied');
      // What to do if refusing was a mistake.
      assert.match(outcome.error?.userMessage ?? '', /Permitir/);

      const { result, opened } = await windowsDuring(
        s, async () => settledWithin(await start(page, 'cool-down', 'list'), 5000));
      assertCode(result ?? { error: { code: 'none in 5 s', message: '' } }, 'permission_denied');
      assert.equal(opened, 0, 'a window opened during the cool-down');
      await page.close();
    },
  },
  {
    name: 'one consent window at a time: another site waits; closing the window refuses',
    async run(s) {
      const [first, second] = await Promise.all([s.open(s.origins[2]), s.open(s.origins[19])]);
      await first.bringToFront();
      const since = s.targets.length;
      const firstListing = await start(first, 'first', 'list');
      await s.extensionPage(consentPath, 15000, since);
      const secondListing = await start(second, 'second', 'list');
      await sleep(1500);
      const open = await s.extensionPages(consentPath, since);
      assert.equal(open.length, 1, 'a second consent window opened beside the first');
      assert.equal((await consentShown(open[0])).site, s.origins[2]);
      await open[0].close();
      assertCode(await firstListing.result(), 'permission_denied');
      // Then the waiting site's turn, once the person looks at its tab.
      await second.bringToFront();
      const window = await answerConsent(s, { refuse: 'button' }, since);
      assert.equal(window.site, s.origins[19]);
      assertCode(await secondListing.result(), 'permission_denied');
      await Promise.all([first.close(), second.close()]);
    },
  },
  {
    name: 'remember, list again with no window, withdraw in the popup, list again with a window',
    async run(s) {
      const origin = s.origins[3];
      const page = await s.open(origin);
      const first = await listAnswered(s, page, { share: [rsa], remember: true });
      assertListed(first.outcome, [rsa]);
      const { result, opened } = await windowsDuring(s, () => call(page, 'list'));
      assertListed(result, [rsa]);
      assert.equal(opened, 0, 'a window opened for a remembered grant');
      // The remembered grants are in the extension's IndexedDB: nothing of them in the storage a
      // content script (a page that took over its renderer) can read.
      if (s.options.kind === 'chromium') {
        assert.doesNotMatch(await contentScriptStorage(page), new RegExp(`${origin}|${rsa}`));
      }

      const popup = await s.openExtensionPage(popupPath);
      const item = `#sites li[data-origin="${origin}"]`;
      await popup.waitForSelector(item);
      assert.match(await popup.$eval(item, (li) => li.textContent ?? ''), new RegExp(rsa));
      await popup.click(`${item} button.remove`);
      await popup.waitForFunction((sel) => !document.querySelector(sel), {}, item);
      // No other test remembers a grant: what is left is of this session alone.
      assert.ok(await popup.$$eval('#sites > li', (items) => items.every((li) => li.querySelector('.kind'))));
      await popup.close();
      await page.bringToFront();

      const again = await listAnswered(s, page, { refuse: 'button' });
      assertCode(again.outcome, 'permission_denied');
      await page.close();
    },
  },
  {
    name: 'sign or batch with a certificate not shared: permission_denied, nothing reaches the host',
    async run(s) {
      const { page, ids } = await pageSharing(s, s.origins[4], [ec]);
      // The RSA certificate's ID as another site learned it.
      const other = await pageSharing(s, s.origins[5], [rsa]);
      await other.page.close();
      const signings = () => s.hostRequests().filter((r) => r.type === 'SIGN' || r.type === 'SIGN_BATCH');
      const [hostBefore, dialogsBefore] = [signings().length, dialogs(s)];
      assertCode(await call(page, 'sign', { certificateId: other.ids[rsa] }), 'permission_denied');
      assertCode(await call(page, 'batch', { certificateId: other.ids[rsa] }), 'permission_denied');
      // A site that never listed.
      const stranger = await s.open(s.origins[6]);
      assertCode(await call(stranger, 'sign', { certificateId: ids[ec] }), 'permission_denied');
      assert.equal(signings().length, hostBefore, 'a refused signing reached the host');
      assert.equal(dialogs(s), dialogsBefore, 'a refused signing showed the dialog');

      // The shared one signs, after the host's own dialog.
      const signed = await call(page, 'sign', { certificateId: ids[ec] });
      assert.ok(signed.value?.signature, JSON.stringify(signed));
      assert.equal(dialogs(s), dialogsBefore + 1);
      await Promise.all([page.close(), stranger.close()]);
    },
  },
  {
    name: 'each shared certificate signs and a batch of three, verified with OpenSSL; the PIN after each dialog; a cancelled PIN is user_cancelled, also for each batch item',
    async run(s) {
      const { page, ids, certificates } = await pageSharing(s, s.origins[20], [rsa, ec]);
      const before = s.zenity.calls().length;
      /** @type {Record<string, object>} how the library says each key signs */
      const algorithms = { [rsa]: { name: 'RSASSA-PKCS1-v1_5', hash: 'SHA-256' },
                           [ec]: { name: 'ECDSA', namedCurve: 'P-256', hash: 'SHA-256' } };
      for (const holder of [rsa, ec]) {
        const signed = await call(page, 'sign', { certificateId: ids[holder], documentName: 'contrato.pdf' });
        assert.ok(signed.value?.signature, JSON.stringify(signed));
        assertVerified(signed.value, certificates[holder]);
        assert.deepEqual(signed.value.algorithm, algorithms[holder]);
      }
      const batch = await call(page, 'batch', { certificateId: ids[rsa] });
      assert.equal(batch.value?.length, 3, JSON.stringify(batch));
      for (const signed of batch.value) {
        assertVerified(signed, certificates[rsa]);
        assert.deepEqual(signed.algorithm, algorithms[rsa]);
      }
      // Per request: the dialog naming the site, then the token's PIN prompt.
      const calls = s.zenity.calls().slice(before);
      assert.deepEqual(calls.map((c) => c.entry), [false, true, false, true, false, true]);
      for (const c of calls.filter((x) => !x.entry)) assert.ok(c.text.includes(s.origins[20]), c.text);
      assert.ok(calls[0].text.includes('contrato.pdf'), calls[0].text);

      // "Cancelar" in the token's PIN prompt, after "OK" in the dialog: the host's batch tells
      // each item's failure only by its text, and each still comes to the page as user_cancelled.
      s.zenity.cancelPIN(true);
      try {
        assertCode(await call(page, 'sign', { certificateId: ids[ec] }), 'user_cancelled');
        const cancelled = await call(page, 'batch', { certificateId: ids[ec] });
        assert.deepEqual(cancelled.value, ['user_cancelled', 'user_cancelled', 'user_cancelled'], JSON.stringify(cancelled));
      } finally {
        s.zenity.cancelPIN(false);
      }
      await page.close();
    },
  },
  {
    name: 'a frame of another origin: the window names both sites; the grant is the frame\'s alone',
    async run(s) {
      const [top, inner] = [s.origins[7], s.origins[8]];
      const page = await s.open(top);
      const frame = await framed(page, inner);
      const { window, outcome } = await listAnswered(s, frame, { share: [rsa] });
      assert.equal(window.site, inner);
      assert.ok(window.embedder?.includes(`${texts[s.locale].within} ${top}`), JSON.stringify(window));
      assertListed(outcome, [rsa]);
      // The frame signs under its own origin.
      const before = s.zenity.calls().length;
      const signed = await call(frame, 'sign', { certificateId: outcome.value[0].id });
      assert.ok(signed.value?.signature, JSON.stringify(signed));
      const dialog = s.zenity.calls().slice(before).find((c) => !c.entry);
      assert.ok(dialog?.text.includes(inner) && !dialog.text.includes(top), dialog?.text);
      // The same frame inside another site has no grant: no signing, and its listing asks.
      const elsewhere = await s.open(s.origins[16]);
      const moved = await framed(elsewhere, inner);
      assertCode(await call(moved, 'sign', { certificateId: outcome.value[0].id }), 'permission_denied');
      const asked = await listAnswered(s, moved, { refuse: 'button' });
      assert.ok(asked.window.embedder?.includes(s.origins[16]), JSON.stringify(asked.window));
      assertCode(asked.outcome, 'permission_denied');
      await elsewhere.close();
      // The site around the first learned nothing from the frame's grant.
      await page.bringToFront();
      const around = await listAnswered(s, page, { refuse: 'button' });
      assert.equal(around.window.site, top);
      assert.equal(around.window.embedder, null);
      assertCode(around.outcome, 'permission_denied');
      await page.close();
    },
  },
  {
    name: 'a tab closed while its dialog is open: no dialog left, another site signs at once',
    async run(s) {
      const other = await pageSharing(s, s.origins[9], [ec]);
      const closing = await pageSharing(s, s.origins[10], [ec]);
      s.zenity.hold(true);
      try {
        const before = dialogs(s);
        await start(closing.page, 'abandoned', 'sign', { certificateId: closing.ids[ec] });
        await dialogShown(s, before);
        await closing.page.close();
        // Firefox gives a host whose port closed 3 s to end before it kills it.
        assert.deepEqual(await zenityLeft(s, 10000), [], 'a dialog outlived its tab');
      } finally {
        s.zenity.hold(false);
      }
      const signed = await call(other.page, 'sign', { certificateId: other.ids[ec] });
      assert.ok(signed.value?.signature, JSON.stringify(signed));
      await other.page.close();
    },
  },
  {
    name: 'the interaction timeout ends the dialog and answers timeout',
    async run(s) {
      const { page, ids } = await pageSharing(s, s.origins[11], [ec]);
      s.zenity.hold(true);
      try {
        const at = Date.now();
        const outcome = await call(page, 'sign', { certificateId: ids[ec], userInteractionTimeout: 10000 });
        const waited = Date.now() - at;
        assertCode(outcome, 'timeout');
        assert.ok(waited >= 9500, `timed out after ${waited} ms, before the page's 10 s`);
        assert.deepEqual(await zenityLeft(s, 10000), [], 'the dialog outlived the timeout');
      } finally {
        s.zenity.hold(false);
      }
      const signed = await call(page, 'sign', { certificateId: ids[ec] });
      assert.ok(signed.value?.signature, JSON.stringify(signed));
      await page.close();
    },
  },
  {
    name: 'while a site\'s dialog is open: a second signing busy, another site\'s status() within 2 s, one listing per tab',
    async run(s) {
      const signer = await pageSharing(s, s.origins[12], [ec]);
      const other = await s.open(s.origins[13]);
      s.zenity.hold(true);
      try {
        const before = dialogs(s);
        const signing = await start(signer.page, 'held', 'sign', { certificateId: signer.ids[ec] });
        await dialogShown(s, before);
        const second = await settledWithin(
          await start(signer.page, 'second', 'sign', { certificateId: signer.ids[ec] }), 5000);
        assertCode(second ?? {}, 'busy');
        // The host serves one request at a time: its version comes from the extension, so that
        // no page learns from the wait when the person signs elsewhere.
        const status = await settledWithin(await start(other, 'status', 'status'), 2000);
        assert.ok(status?.value?.hostVersion, JSON.stringify(status));
        // One listing of a tab waits (its window opens at once); the next is busy.
        const since = s.targets.length;
        const listing = await start(other, 'first', 'list');
        await s.extensionPage(consentPath, 15000, since);
        const more = await settledWithin(await start(other, 'more', 'list'), 5000);
        assertCode(more ?? {}, 'busy');
        s.zenity.hold(false);
        assert.ok((await signing.result()).value?.signature);
        await answerConsent(s, { refuse: 'button' }, since);
        assertCode(await listing.result(), 'permission_denied');
      } finally {
        s.zenity.hold(false);
      }
      await Promise.all([signer.page.close(), other.close()]);
    },
  },
  {
    name: 'a tab in the background: its listing opens no window until the person turns to it; a long address stays inside the window',
    async run(s) {
      const behind = await s.open(s.origins[14]);
      const front = await s.open(s.origins[15]);
      await front.bringToFront();
      const since = s.targets.length;
      const { result: listing, opened } = await windowsDuring(s, async () => {
        const started = await start(behind, 'behind', 'list');
        await sleep(2000);
        return started;
      });
      assert.equal(opened, 0, 'a window opened for a tab in the background');
      assert.equal(await settledWithin(listing, 10), null, 'the listing was answered before its tab was shown');
      await behind.bringToFront();
      const consent = await s.extensionPage(consentPath, 15000, since);
      const window = await consentShown(consent);
      assert.equal(window.site, s.origins[14]);
      // The window's layout with the longest kind of address, which has no break point of its own.
      const long = 'https://assinatura.gov.br.sessao.autenticacao.validacao.cidadao.portal.login.evil.example';
      const boxes = await consent.evaluate((origin, line) => {
        /** @type {HTMLElement} */ (document.querySelector('#site')).textContent = origin;
        /** @type {HTMLElement} */ (document.querySelector('#registrable')).textContent = line;
        const box = (/** @type {string} */ selector) => {
          const r = /** @type {HTMLElement} */ (document.querySelector(selector)).getBoundingClientRect();
          return { left: r.left, right: r.right };
        };
        return { width: document.documentElement.clientWidth, scroll: document.documentElement.scrollWidth,
                 site: box('#site'), registrable: box('#registrable') };
      }, long, `${s.locale === 'en' ? 'Domain' : 'Domínio'}: evil.example`);
      for (const part of [boxes.site, boxes.registrable]) {
        assert.ok(part.left >= 0 && part.right <= boxes.width, JSON.stringify(boxes));
      }
      assert.ok(boxes.scroll <= boxes.width, JSON.stringify(boxes));
      await consent.click('#deny').catch(() => {});
      assertCode(await listing.result(), 'permission_denied');
      await Promise.all([behind.close(), front.close()]);
    },
  },
  {
    name: 'documents: a PDF (RSA), a .p7s (EC) and a batch of three PDFs (EC, one dialog), checked by pdfsig, qpdf and openssl',
    async run(s) {
      const { page, ids, certificates } = await pageSharing(s, s.origins[21], [rsa, ec]);
      const original = pdfFixture();
      const batch = [pdfFixture({ xref: 'table', form: 'none', annots: 'none' }),
                     pdfFixture({ xref: 'stream', form: 'indirect-fields', annots: 'indirect' }),
                     pdfFixture({ xref: 'hybrid', form: 'direct' })];
      const data = Buffer.from('Declaração de conformidade\n');
      const before = s.zenity.calls().length;
      const outcome = await call(page, 'documents', {
        pdf: original.toString('base64'), pdfCertificateId: ids[rsa],
        data: data.toString('base64'), p7sCertificateId: ids[ec],
        batch: batch.map((b) => b.toString('base64')), batchCertificateId: ids[ec],
      });
      assert.ok(outcome.value, JSON.stringify(outcome));
      const pdf = Buffer.from(outcome.value.pdf, 'base64');
      const p7s = Buffer.from(outcome.value.p7s, 'base64');
      assert.equal(outcome.value.batch.length, 3);
      /** @type {Buffer[]} */
      const signedBatch = outcome.value.batch.map((/** @type {string} */ b, /** @type {number} */ i) => {
        const signed = Buffer.from(b, 'base64');
        assert.ok(signed.length > batch[i].length, `batch ${i}: ${b}`);
        return signed;
      });
      // Appended: the original bytes first, unchanged.
      for (const [signed, unsigned] of [[pdf, original], ...signedBatch.map((b, i) => [b, batch[i]])]) {
        assert.ok(signed.subarray(0, unsigned.length).equals(unsigned), 'the original bytes changed');
      }
      // One dialog per signing, the batch's naming all three.
      const shownDialogs = s.zenity.calls().slice(before).filter((c) => !c.entry);
      assert.equal(shownDialogs.length, 3, JSON.stringify(shownDialogs.map((c) => c.text)));
      assert.ok(shownDialogs[0].text.includes('contrato.pdf'), shownDialogs[0].text);
      for (const name of ['lote-1.pdf', 'lote-2.pdf', 'lote-3.pdf']) {
        assert.ok(shownDialogs[2].text.includes(name), shownDialogs[2].text);
      }

      const missing = validators.filter((v) => !onPath(v));
      if (missing.length) {
        console.log(`  validators skipped: ${missing.join(', ')} missing (scripts/deps installs them)`);
        await page.close();
        return;
      }
      const dir = join(s.dir, 'documents');
      mkdirSync(dir, { recursive: true });
      // The token's certificates are self-signed: each is its own root, and no other is trusted.
      /** @type {Record<string, string[]>} */
      const trust = {};
      for (const holder of [rsa, ec]) {
        const file = join(dir, `${holder === rsa ? 'rsa' : 'ec'}.pem`);
        writeFileSync(file, new X509Certificate(Buffer.from(certificates[holder], 'base64')).toString());
        trust[holder] = ['-CAfile', file];
      }
      assertValidPdf(dir, 'contrato.pdf', pdf, trust[rsa]);
      for (const [i, signed] of signedBatch.entries()) assertValidPdf(dir, `lote-${i + 1}.pdf`, signed, trust[ec]);
      assert.match(opensslVerify(dir, p7s, data, trust[ec]).out, /Verification successful/, '.p7s: openssl cms -verify');
      // Signed by that key alone: the other certificate as the only root does not verify it.
      assert.doesNotMatch(opensslVerify(dir, p7s, data, trust[rsa]).out, /Verification successful/);

      // One changed byte in the signed part of the page's content, and one in the .p7s's content.
      const tampered = Buffer.from(pdf);
      tampered[tampered.indexOf('720 Td')] ^= 1;
      const v = pdfVerdicts(dir, 'tampered.pdf', tampered, trust[rsa]);
      assert.doesNotMatch(v.pdfsig, /Signature is Valid\./, `tampered: pdfsig\n${v.pdfsig}`);
      assert.match(v.pdfsig, /Digest Mismatch\./, `tampered: pdfsig\n${v.pdfsig}`);
      assert.doesNotMatch(v.openssl, /Verification successful/, 'tampered: openssl cms -verify');
      const changed = Buffer.from(data);
      changed[0] ^= 1;
      assert.doesNotMatch(opensslVerify(dir, p7s, changed, trust[ec]).out, /Verification successful/, 'changed content: .p7s');
      await page.close();
    },
  },
  {
    name: 'a site without a grant, the person holding no certificate: the window opens all the same, "Permitir" cannot be pressed',
    async run(s) {
      await s.withEmptyToken(async () => {
        const page = await s.open(s.origins[17]);
        const since = s.targets.length;
        const listing = await start(page, 'empty', 'list');
        const consent = await s.extensionPage(consentPath, 15000, since).catch(async (e) => {
          throw new Error(`${e.message}; the listing: ${JSON.stringify(await settledWithin(listing, 100))}`);
        });
        const none = s.locale === 'en' ? 'No certificate found.' : 'Nenhum certificado encontrado.';
        await consent.waitForFunction((text) => document.querySelector('#listing')?.textContent === text, {}, none);
        const shown = await consent.evaluate(() => ({
          site: document.querySelector('#site')?.textContent,
          certificates: document.querySelectorAll('#certificates li').length,
          allowDisabled: /** @type {HTMLButtonElement} */ (document.querySelector('#allow')).disabled,
        }));
        assert.deepEqual(shown, { site: s.origins[17], certificates: 0, allowDisabled: true });
        await consent.click('#deny').catch(() => {});
        assertCode(await settledWithin(listing, 5000) ?? {}, 'permission_denied');
        const listings = s.hostRequests().filter((r) => r.type === 'CERT' && r.origin === s.origins[17]);
        assert.equal(listings.length, 1, 'the host was not asked');
        await page.close();
      });
    },
  },
  {
    name: 'the extension reloaded under an open page: a waiting call gets extension_reloaded',
    async run(s) {
      const page = await s.open(s.origins[18]);
      assert.ok((await call(page, 'status')).value, 'no status before the reload');
      const since = s.targets.length;
      const listing = await start(page, 'reloaded', 'list');
      await s.extensionPage(consentPath, 15000, since);
      await s.reloadExtension();
      const at = Date.now();
      // Well within the listing's own deadline, which waits for the person.
      assertCode(await settledWithin(listing, 10000) ?? { error: { code: 'none in 10 s', message: '' } },
                 'extension_reloaded');
      // A new call: Chromium leaves the page's content script without its extension; Firefox
      // puts the reloaded extension's content script into the open page, which answers.
      const next = await settledWithin(await start(page, 'after', 'status'), 35000);
      assert.ok(next, 'a call after the reload never settled');
      if (s.options.kind === 'chromium') assertCode(next, 'extension_reloaded');
      else assert.ok(next.value?.hostVersion || next.error?.code === 'extension_reloaded', JSON.stringify(next));
      assert.ok(Date.now() - at < 35000);
      await page.close();
    },
  },
];
