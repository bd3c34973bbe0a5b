#!/usr/bin/env node
// Runs the real-browser tests of the product extension in one browser, started once:
//   node run.mjs --browser chromium|firefox --host PATH --source TREE [--only TEXT]
// The browser is chromium or firefox-esr from PATH. Exits 77 (skipped, for CTest) when it or the
// token's tools are missing, 1 when a test failed. QUILLORY_KEEP=1 keeps the session's folder
// (profile, host records, zenity calls) in /tmp.
import { parseArgs } from 'node:util';
import { onPath } from './machine.mjs';

const { values } = parseArgs({
  options: {
    browser: { type: 'string' }, host: { type: 'string' },
    source: { type: 'string' }, only: { type: 'string' },
  },
});
const kind = values.browser;
if ((kind !== 'chromium' && kind !== 'firefox') || !values.host || !values.source) {
  console.error('usage: run.mjs --browser chromium|firefox --host PATH --source TREE');
  process.exit(2);
}
const program = onPath(kind === 'chromium' ? 'chromium' : 'firefox-esr');
if (!program) {
  console.log(`skipped: the ${kind} browser is missing (scripts/deps installs it)`);
  process.exit(77);
}

// puppeteer-core comes from the tree's node_modules, which npm ci fills.
const loaded = await Promise.all([import('./session.mjs'), import('./tests.mjs')]).catch((e) => {
  console.error(`${e instanceof Error ? e.message : e}\nrun npm ci at the tree's root (scripts/check-format does)`);
  process.exit(1);
});
const [{ Session }, { tests, sitesNeeded }] = loaded;

const started = Date.now();
/** @type {import('./session.mjs').Session} */
let session;
try {
  session = await Session.start({
    kind, program, host: values.host, source: values.source, sites: sitesNeeded,
  });
} catch (e) {
  const text = e instanceof Error ? e.message : String(e);
  if (/ is missing \(/.test(text)) {
    console.log(`skipped: ${text}`);
    process.exit(77);
  }
  console.error(`the session did not start: ${e instanceof Error ? e.stack : text}`);
  process.exit(1);
}
console.log(`${kind}: started in ${Date.now() - started} ms`);

let failed = 0;
try {
  for (const test of tests) {
    if (values.only && !test.name.includes(values.only)) continue;
    const at = Date.now();
    try {
      await test.run(session);
      console.log(`ok ${test.name} (${Date.now() - at} ms)`);
    } catch (e) {
      failed++;
      console.log(`FAILED ${test.name} (${Date.now() - at} ms): ${e instanceof Error ? e.stack : e}`);
      await session.closePages();
    }
  }
} finally {
  await session.close();
}
console.log(`${kind}: ${failed ? `${failed} failed` : 'all passed'} in ${Date.now() - started} ms`);
process.exit(failed ? 1 : 0);
