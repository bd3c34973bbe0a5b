#!/usr/bin/env node
// The demo page's picture for the README (docs/screenshots/demo.png): headless Chromium with the
// extension as built here and the Linux host on its test signer, driven over the DevTools
// protocol on a pipe (--remote-debugging-pipe: requests on descriptor 3, answers on 4, each a
// JSON text ended by NUL). The page lists the certificate (allowed in the consent window), two files are chosen and signed as one
// batch (a fake zenity approves), and the picture is taken once both signatures are checked.
//   node scripts/demo-screenshot.mjs CHROMIUM HOST OUT.png
import { spawn, execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { randomBytes } from 'node:crypto';
import { chromiumID } from '../extension/build.mjs';
import { serve } from '../web/demo/serve.mjs';

const [chromium, host, out] = process.argv.slice(2);
const root = resolve(dirname(fileURLToPath(import.meta.url)), '..');
const work = mkdtempSync(join(tmpdir(), 'quillory-demo-shot-'));

execFileSync('node', [join(root, 'extension/build.mjs'), '--out', join(work, 'extension')]);
const extension = join(work, 'extension/chromium');
const key = JSON.parse(readFileSync(join(extension, 'manifest.json'), 'utf8')).key;
const profile = join(work, 'profile');
mkdirSync(join(profile, 'NativeMessagingHosts'), { recursive: true });
mkdirSync(join(work, 'bin'));
writeFileSync(join(work, 'host'), `#!/bin/sh\nQUILLORY_TEST_SIGNER=1 exec '${resolve(host)}' "$@"\n`,
              { mode: 0o755 });
writeFileSync(join(work, 'bin/zenity'), '#!/bin/sh\nexit 0\n', { mode: 0o755 });
writeFileSync(join(profile, 'NativeMessagingHosts/com.quillory.host.json'), JSON.stringify({
  name: 'com.quillory.host', description: 'Quillory', path: join(work, 'host'), type: 'stdio',
  allowed_origins: [`chrome-extension://${chromiumID(key)}/`],
}));
const files = ['contrato-de-locacao.pdf', 'anexo-i-vistoria.pdf'].map((name, i) => {
  const path = join(work, name);
  writeFileSync(path, randomBytes(20000 + 7000 * i));
  return path;
});

const { server, url } = await serve(0);
const browser = spawn(chromium, [
  '--headless=new', '--no-sandbox', '--disable-gpu', `--user-data-dir=${profile}`,
  `--load-extension=${extension}`, `--disable-extensions-except=${extension}`,
  '--remote-debugging-pipe', '--window-size=1000,900', '--hide-scrollbars', '--lang=pt-BR',
  '--disable-background-networking', '--disable-component-update', '--disable-sync',
  '--no-first-run', 'about:blank',
], { stdio: ['ignore', 'ignore', 'ignore', 'pipe', 'pipe'],
     // Chromium on Linux takes its language (the extension's windows) from LANGUAGE, not --lang.
     env: { ...process.env, LANGUAGE: 'pt_BR', PATH: `${join(work, 'bin')}:${process.env.PATH}` } });

let nextID = 0;
/** @type {Map<number, {resolve: (v: any) => void, reject: (e: Error) => void}>} */
const waiting = new Map();
let received = '';
const toBrowser = /** @type {import('node:stream').Writable} */ (browser.stdio[3]);
const fromBrowser = /** @type {import('node:stream').Readable} */ (browser.stdio[4]);
fromBrowser.on('data', (chunk) => {
  received += chunk.toString();
  for (let end; (end = received.indexOf('\0')) >= 0; received = received.slice(end + 1)) {
    const message = JSON.parse(received.slice(0, end));
    const call = waiting.get(message.id);
    if (!call) continue;
    waiting.delete(message.id);
    if (message.error) call.reject(new Error(JSON.stringify(message.error)));
    else call.resolve(message.result);
  }
});

/** One DevTools command, for the page's session when one is given. */
function send(method, params = {}, sessionId = undefined) {
  const id = ++nextID;
  toBrowser.write(JSON.stringify({ id, method, params, sessionId }) + '\0');
  return new Promise((resolve, reject) => waiting.set(id, { resolve, reject }));
}

async function until(session, expression, what) {
  for (let i = 0; i < 300; i++) {
    const { result } = await send('Runtime.evaluate', { expression, returnByValue: true }, session);
    if (result.value === true) return;
    await new Promise((r) => setTimeout(r, 100));
  }
  throw new Error(`demo screenshot: ${what} never happened`);
}

try {
  const { targetInfos } = await send('Target.getTargets');
  const page = targetInfos.find((t) => t.type === 'page');
  const { sessionId } = await send('Target.attachToTarget', { targetId: page.targetId, flatten: true });
  await send('Page.navigate', { url }, sessionId);
  await until(sessionId, "document.body?.dataset.ready === 'true'", 'the status');
  // The listing opens the extension's consent window: the certificate is checked and allowed.
  await send('Runtime.evaluate', { expression: "document.getElementById('list').click()" }, sessionId);
  let consent;
  for (let i = 0; i < 100 && !consent; i++) {
    consent = (await send('Target.getTargets')).targetInfos.find((t) => t.url.includes('/src/consent.html'));
    if (!consent) await new Promise((r) => setTimeout(r, 100));
  }
  if (!consent) throw new Error('demo screenshot: the consent window never opened');
  const window = (await send('Target.attachToTarget', { targetId: consent.targetId, flatten: true })).sessionId;
  await until(window, "document.querySelector('input[name=certificate]') !== null", 'the consent window');
  await send('Runtime.evaluate', { expression: "document.querySelector('input[name=certificate]').click();" +
                                   "document.getElementById('allow').click()" }, window);
  await until(sessionId, "document.querySelector('input[name=certificate]') !== null", 'the listing');
  const { root: document } = await send('DOM.getDocument', {}, sessionId);
  const { nodeId } = await send('DOM.querySelector', { nodeId: document.nodeId, selector: '#files' }, sessionId);
  await send('DOM.setFileInputFiles', { files, nodeId }, sessionId);
  await until(sessionId, "!document.getElementById('sign-batch').disabled", 'the choice of files');
  await send('Runtime.evaluate', { expression: "document.getElementById('sign-batch').click()" }, sessionId);
  await until(sessionId, "document.querySelectorAll('td .ok').length === 2", 'the checked signatures');
  const { cssContentSize } = await send('Page.getLayoutMetrics', {}, sessionId);
  const { data } = await send('Page.captureScreenshot', {
    format: 'png', captureBeyondViewport: true,
    clip: { x: 0, y: 0, width: cssContentSize.width, height: cssContentSize.height, scale: 1 },
  }, sessionId);
  writeFileSync(out, Buffer.from(data, 'base64'));
  console.log(`screenshots: ${out}`);
} finally {
  browser.kill();
  server.close();
  await new Promise((r) => browser.once('exit', r));
  rmSync(work, { recursive: true, force: true });
}
