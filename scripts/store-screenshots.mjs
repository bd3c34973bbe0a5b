#!/usr/bin/env node
// The pictures for the browser stores' listings, 1280×800 each (docs/store/*.png): headless
// Chromium with the extension as built here and the Linux host on its test signer, started and
// driven as the real-browser tests do it (puppeteer-core over CDP, their launch options, their
// extension build, host manifest and fake zenity). Three pictures:
//   screenshot-1-consent.png  the demo page with the consent window over it, a certificate checked
//   screenshot-2-signed.png   the demo page after two files were signed as one batch and checked
//   screenshot-3-popup.png    the toolbar popup, enlarged and centred on a plain background
// The demo is shown as a site would be, at https://assinaturas.example (the browser resolves the
// name to a loopback TLS front of web/demo/serve.mjs with a certificate made for the run), since
// the consent window and the popup name the site. The browser draws no window frames when
// headless, so the last step lays each capture out on a 1280×800 page of its own (a drawn title
// bar for the consent window) and captures that page.
//   node scripts/store-screenshots.mjs CHROMIUM HOST OUT_DIR
import { execFileSync } from 'node:child_process';
import { connect } from 'node:net';
import { createServer } from 'node:tls';
import { mkdtempSync, mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { randomBytes } from 'node:crypto';
import { fileURLToPath } from 'node:url';
import { setTimeout as sleep } from 'node:timers/promises';
import puppeteer from 'puppeteer-core';
import { Zenity, buildExtension, writeHostManifest } from '../native-app/test/browser/puppeteer/machine.mjs';
import { consentShown } from '../native-app/test/browser/puppeteer/pages.mjs';
import { chromiumArgs } from '../native-app/test/browser/puppeteer/session.mjs';
import { serve } from '../web/demo/serve.mjs';

const [chromium, host, outDir] = process.argv.slice(2);
if (!chromium || !host || !outDir) {
  console.error('usage: store-screenshots.mjs CHROMIUM HOST OUT_DIR');
  process.exit(2);
}
const root = resolve(dirname(fileURLToPath(import.meta.url)), '..');
const size = { width: 1280, height: 800 };
// Generous, since the machine may be busy, but bounded: a step that never happens ends the run.
const stepMs = 60000;
// The consent window as background.js opens it (480×560), less the title bar drawn here.
const consentWindow = { width: 480, height: 560 };
const titleBar = 32;
const siteName = 'assinaturas.example';

/** @param {string} text */
const escapeHTML = (text) => text.replace(/[&<>"]/g, (c) => `&#${c.charCodeAt(0)};`);

/**
 * Waits until the page's text and images have not changed for 1.5 s (within `stepMs`), so
 * that whatever a page fills in after its first paint is in the picture.
 * @param {import('puppeteer-core').Page} page
 */
async function settled(page) {
  const deadline = Date.now() + stepMs;
  let last = '';
  let since = Date.now();
  while (Date.now() < deadline) {
    const now = await page.evaluate(() => `${document.body?.innerText}|${document.images.length}|` +
                                          `${Array.from(document.images).every((i) => i.complete)}`);
    if (now !== last) {
      last = now;
      since = Date.now();
    } else if (Date.now() - since >= 1500) {
      return;
    }
    await sleep(200);
  }
}

/**
 * @param {import('puppeteer-core').Page} page
 * @param {string} expression  true once the step has happened
 * @param {string} what
 */
async function until(page, expression, what) {
  await page.waitForFunction(expression, { timeout: stepMs, polling: 100 }).catch(() => {
    throw new Error(`store screenshots: ${what} never happened`);
  });
}

/**
 * A capture of the page as a data: address.
 * @param {import('puppeteer-core').Page} page
 */
async function capture(page) {
  return `data:image/png;base64,${await page.screenshot({ type: 'png', encoding: 'base64' })}`;
}

/**
 * Lays out `body` on a page of the stores' size and writes its picture to OUT_DIR/name.
 * @param {import('puppeteer-core').Browser} browser
 * @param {string} name
 * @param {string} style
 * @param {string} body
 */
async function compose(browser, name, style, body) {
  const page = await browser.newPage();
  await page.setViewport({ ...size, deviceScaleFactor: 1 });
  await page.setContent(`<!doctype html><html><head><meta charset="utf-8"><style>
    html, body { margin: 0; width: ${size.width}px; height: ${size.height}px; overflow: hidden; }
    body { font: 14px system-ui, sans-serif; }
    ${style}</style></head><body>${body}</body></html>`, { waitUntil: 'load' });
  await until(page, 'Array.from(document.images).every((i) => i.complete && i.naturalWidth > 0)',
              `the layout of ${name}`);
  const file = join(outDir, name);
  writeFileSync(file, await page.screenshot({ type: 'png' }));
  await page.close();
  console.log(`screenshots: ${file}`);
}

const started = Date.now();
const work = mkdtempSync(join(tmpdir(), 'quillory-store-shots-'));
mkdirSync(outDir, { recursive: true });
const extension = await buildExtension(root, join(work, 'extension'));
const zenity = new Zenity(root, join(work, 'zenity'));
const wrapper = join(work, 'host');
writeFileSync(wrapper, `#!/bin/sh\nQUILLORY_TEST_SIGNER=1 exec '${resolve(host)}' "$@"\n`, { mode: 0o755 });
const profile = join(work, 'profile');
writeHostManifest(join(profile, 'NativeMessagingHosts'), wrapper, { chromiumID: extension.chromiumID });
const files = ['contrato-de-locacao.pdf', 'anexo-i-vistoria.pdf'].map((name, i) => {
  const path = join(work, name);
  writeFileSync(path, randomBytes(20000 + 7000 * i));
  return path;
});
const icon = `data:image/png;base64,${
  readFileSync(join(extension.chromiumDir, 'icons', 'quillory-48.png')).toString('base64')}`;

const { server, url: local } = await serve(0);
// TLS in front of the demo's server: each connection's bytes, once decrypted, go to it as they are.
execFileSync('openssl', ['req', '-x509', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:P-256',
                         '-nodes', '-days', '2', '-subj', `/CN=${siteName}`,
                         '-addext', `subjectAltName=DNS:${siteName}`,
                         '-keyout', join(work, 'site.key'), '-out', join(work, 'site.pem')],
             { stdio: 'ignore' });
const front = createServer({ key: readFileSync(join(work, 'site.key')), cert: readFileSync(join(work, 'site.pem')) },
                           (socket) => {
  const back = connect(Number(new URL(local).port), '127.0.0.1');
  socket.pipe(back).pipe(socket);
  socket.on('error', () => back.destroy());
  back.on('error', () => socket.destroy());
});
await new Promise((ready) => front.listen(0, '127.0.0.1', () => ready(undefined)));
const frontPort = /** @type {import('node:net').AddressInfo} */ (front.address()).port;
const url = `https://${siteName}${new URL(local).pathname}`;
const browser = await puppeteer.launch({
  executablePath: chromium,
  browser: 'chrome',
  headless: true,
  pipe: true,
  userDataDir: profile,
  defaultViewport: null,
  env: {
    ...Object.fromEntries(Object.entries(process.env).filter(([, v]) => v !== undefined)),
    PATH: `${zenity.bin}:${process.env.PATH ?? '/usr/bin:/bin'}`,
    FAKE_ZENITY_DIR: zenity.callsDir,
    // Chromium in Portuguese, the extension's and the demo's language: on Linux the browser takes
    // its language from here (its translations come from chromium-l10n), not from --lang.
    LANGUAGE: 'pt_BR',
  },
  ignoreDefaultArgs: ['--disable-extensions'],
  args: [...chromiumArgs, `--load-extension=${extension.chromiumDir}`,
         `--disable-extensions-except=${extension.chromiumDir}`, '--hide-scrollbars',
         `--host-resolver-rules=MAP ${siteName}:443 127.0.0.1:${frontPort}`,
         // The certificate of the TLS front is made for this run; nothing else is visited.
         '--ignore-certificate-errors'],
});
const extensionOrigin = `chrome-extension://${extension.chromiumID}`;
try {
  await browser.waitForTarget(
    (t) => t.type() === 'service_worker' && t.url().startsWith(extensionOrigin), { timeout: stepMs });
  const demo = await browser.newPage();
  await demo.setViewport({ ...size, deviceScaleFactor: 1 });
  await demo.goto(url);
  await until(demo, "document.body.dataset.ready === 'true'", 'the demo page\'s status');

  // The listing opens the consent window; its certificates are checked, and "Lembrar", so that
  // the popup has a site to show.
  await demo.click('#list');
  const consentTarget = await browser.waitForTarget(
    (t) => t.type() === 'page' && t.url().startsWith(`${extensionOrigin}/src/consent.html`),
    { timeout: stepMs });
  const consent = /** @type {import('puppeteer-core').Page} */ (await consentTarget.page());
  await consent.setViewport({ width: consentWindow.width, height: consentWindow.height - titleBar });
  await consentShown(consent, stepMs);
  for (const box of await consent.$$('#certificates input[name=certificate]')) {
    if (!(await box.evaluate((b) => /** @type {HTMLInputElement} */ (b).checked))) await box.click();
  }
  if (!(await consent.$eval('#remember', (b) => /** @type {HTMLInputElement} */ (b).checked))) {
    await consent.click('#remember');
  }
  await settled(consent);
  // A longer window than today's shows whole.
  const consentHeight = await consent.evaluate(() => document.documentElement.scrollHeight);
  if (consentHeight > consentWindow.height - titleBar) {
    await consent.setViewport({ width: consentWindow.width, height: Math.min(consentHeight, 700) });
  }
  const consentShot = await capture(consent);
  const consentTitle = await consent.title();
  const windowHeight = await consent.evaluate(() => window.innerHeight);
  await settled(demo);
  const waitingShot = await capture(demo);
  // The window closes on the click, maybe before the browser has finished it.
  await consent.click('#allow').catch(() => {});

  await until(demo, "document.querySelector('input[name=certificate]') !== null", 'the listing');
  const chooser = /** @type {import('puppeteer-core').ElementHandle<HTMLInputElement>} */ (
    await demo.waitForSelector('#files', { timeout: stepMs }));
  await chooser.uploadFile(...files);
  await until(demo, "!document.getElementById('sign-batch').disabled", 'the choice of files');
  await demo.click('#sign-batch');
  await until(demo, "document.querySelectorAll('#documents .ok').length === 2", 'the checked signatures');
  await demo.evaluate(() => document.getElementById('documents')?.scrollIntoView({ block: 'nearest' }));
  await settled(demo);
  const signedShot = await capture(demo);

  // The popup as the toolbar button opens it, captured at twice its size to be shown enlarged.
  const popup = await browser.newPage();
  await popup.setViewport({ width: 800, height: 600, deviceScaleFactor: 2 });
  await popup.goto(`${extensionOrigin}/src/popup.html`);
  await until(popup, "document.querySelector('#sites > li') !== null", 'the popup\'s site');
  await settled(popup);
  // The browser sizes a popup to its content's widest line, up to 800 pixels.
  const popupWidth = await popup.evaluate(() => {
    const html = document.documentElement;
    html.style.width = 'max-content';
    const width = Math.ceil(html.getBoundingClientRect().width);
    html.style.width = '';
    return width;
  });
  const width = Math.min(Math.max(popupWidth, 200), 800);
  await popup.setViewport({ width, height: 100, deviceScaleFactor: 2 });
  const height = Math.min(await popup.evaluate(() => document.documentElement.scrollHeight), 600);
  await popup.setViewport({ width, height, deviceScaleFactor: 2 });
  await settled(popup);
  const popupShot = await capture(popup);

  const shadow = 'box-shadow: 0 12px 40px rgba(20, 30, 50, 0.35), 0 0 0 1px rgba(20, 30, 50, 0.15);';
  const consentTop = Math.max(16, Math.round((size.height - titleBar - windowHeight) / 2));
  await compose(browser, 'screenshot-1-consent.png', `
    .page { position: absolute; inset: 0; }
    .window { position: absolute; right: 72px; top: ${consentTop}px; width: ${consentWindow.width}px;
              background: #fff; border-radius: 8px; overflow: hidden; ${shadow} }
    .title { height: ${titleBar}px; display: flex; align-items: center; gap: 8px; padding: 0 12px;
             background: #dfe3ea; color: #1b1b1b; font-size: 13px; }
    .title img { width: 16px; height: 16px; }
    .title span { flex: 1; }
    .window > img { display: block; }`, `
    <img class="page" src="${waitingShot}">
    <div class="window">
      <div class="title"><img src="${icon}"><span>${escapeHTML(consentTitle)}</span>✕</div>
      <img src="${consentShot}">
    </div>`);
  await compose(browser, 'screenshot-2-signed.png', '', `<img src="${signedShot}">`);
  // As large as fits with a margin, twice its size at most (it was captured at twice its size).
  const scale = Math.min(2, (size.width - 160) / width, (size.height - 200) / height);
  await compose(browser, 'screenshot-3-popup.png', `
    body { background: #e9edf3; display: flex; flex-direction: column; align-items: center;
           justify-content: center; gap: 20px; }
    .button { width: 64px; height: 64px; border-radius: 12px; background: #fff; display: flex;
              align-items: center; justify-content: center; ${shadow} }
    .popup { width: ${Math.round(width * scale)}px; border-radius: 10px; overflow: hidden;
             background: #fff; ${shadow} }
    .popup img { display: block; width: 100%; }`, `
    <div class="button"><img src="${icon}"></div>
    <div class="popup"><img src="${popupShot}"></div>`);
  console.log(`screenshots: the store's pictures took ${Math.round((Date.now() - started) / 1000)} s`);
} finally {
  await browser.close().catch(() => {});
  front.close();
  server.close();
  rmSync(work, { recursive: true, force: true });
}
