#!/usr/bin/env node
// Plays the person at the product extension's consent window for the C++ browser harness
// (native-app/test/browser/session.h), which starts the browser by its command line with its
// automation endpoint open:
//   node consent-answerer.mjs --browser chromium|firefox --profile DIR --server URL
//                             --extension ORIGIN
// It attaches to the browser at the loopback port the browser writes to its profile DIR
// (Chromium: CDP, DevToolsActivePort; Firefox: WebDriver BiDi, WebDriverBiDiServer.json), watches
// for the consent
// window of the extension at ORIGIN and, for each one, asks the harness at URL what the page wants
// done (GET /consent: "share" or "leave"), reports what the window showed (/report/consent-N) and
// then, for "share", checks every certificate and clicks "Permitir", as a person would; "leave"
// leaves the window alone. It ends when the browser goes.
import { existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { parseArgs } from 'node:util';
import { addressOf, consentShown } from './pages.mjs';

const { values } = parseArgs({
  options: {
    browser: { type: 'string' }, profile: { type: 'string' },
    server: { type: 'string' }, extension: { type: 'string' },
  },
});
const { browser: kind, profile, server, extension } = values;
if ((kind !== 'chromium' && kind !== 'firefox') || !profile || !server || !extension) {
  console.error('usage: consent-answerer.mjs --browser chromium|firefox --profile DIR ' +
                '--server URL --extension ORIGIN');
  process.exit(2);
}
const consentPage = `${extension}/src/consent.html`;
// The browser writes its endpoint within this after it starts.
const endpointWaitMs = 30000;

// puppeteer-core comes from the tree's node_modules, which npm ci fills.
const puppeteer = await import('puppeteer-core').then((m) => m.default, (e) => {
  console.error(`${e instanceof Error ? e.message : e}\nrun npm ci at the tree's root`);
  process.exit(1);
});

/** The browser's automation address, once it has written it; '' when it never does. */
async function endpoint() {
  const deadline = Date.now() + endpointWaitMs;
  do {
    const file = join(/** @type {string} */ (profile),
                      kind === 'chromium' ? 'DevToolsActivePort' : 'WebDriverBiDiServer.json');
    // Read whole: the browser may be writing it.
    const text = existsSync(file) ? readFileSync(file, 'utf8') : '';
    if (kind === 'chromium') {
      // The port, then the browser's path, each on a line.
      const [port, path] = text.split('\n');
      if (port && path) return `ws://127.0.0.1:${port}${path}`;
    } else {
      try {
        const { ws_host: host, ws_port: port } = JSON.parse(text);
        if (host && port) return `ws://${host}:${port}/session`;
      } catch {
        // not yet written whole
      }
    }
    await sleep(100);
  } while (Date.now() < deadline);
  return '';
}

/**
 * A harness address; its answer's text.
 * @param {string} path
 */
async function harness(path) {
  const response = await fetch(`${server}${path}`);
  if (!response.ok) throw new Error(`${path}: ${response.status}`);
  return response.text();
}

let answered = 0;

/**
 * Answers one consent window, as the harness says.
 * @param {import('puppeteer-core').Page} consent
 */
async function answer(consent) {
  const shown = await consentShown(consent, 15000);
  const action = await harness('/consent');
  // Reported before the click: the page may finish as soon as it has its answer.
  await harness(`/report/consent-${++answered}?${encodeURIComponent(JSON.stringify({ ...shown, action }))}`);
  if (action !== 'share') return;
  for (const box of await consent.$$('#certificates input[name=certificate]')) await box.click();
  // The window closes on the click, maybe before the browser has finished it.
  await consent.click('#allow').catch(() => {});
}

const address = await endpoint();
if (!address) {
  console.error(`the browser wrote no automation endpoint in ${endpointWaitMs / 1000} s`);
  process.exit(1);
}
const browser = await puppeteer.connect({
  browserWSEndpoint: address,
  protocol: kind === 'chromium' ? 'cdp' : 'webDriverBiDi',
  defaultViewport: null,
});
browser.on('disconnected', () => process.exit(0));

/** @type {Set<import('puppeteer-core').Page>} the consent windows taken up */
const taken = new Set();
for (;;) {
  for (const target of browser.targets()) {
    const page = target.type() === 'page' ? await target.page().catch(() => null) : null;
    if (!page || page.isClosed() || taken.has(page)) continue;
    if (!(await addressOf(kind, page)).startsWith(consentPage)) continue;
    taken.add(page);
    answer(page).catch((e) => console.error(`consent window: ${e instanceof Error ? e.stack : e}`));
  }
  await sleep(100);
}
