#!/usr/bin/env node
// What the extension's checks cost a page: the median time of the page library's sign() and
// status() through the product extension and through a bare relay (bench/relay-background.js in
// place of the background), to the same host with its test signer (no dialog for one signing),
// in headless Chromium. A benchmark, not a test: it prints the figures.
//   node bench/sign.mjs --host PATH --source TREE [--runs 100]
import { parseArgs } from 'node:util';
import { fileURLToPath } from 'node:url';
import { onPath } from '../machine.mjs';
import { Session } from '../session.mjs';

const { values } = parseArgs({ options: { host: { type: 'string' }, source: { type: 'string' }, runs: { type: 'string' } } });
if (!values.host || !values.source) {
  console.error('usage: sign.mjs --host PATH --source TREE [--runs 100]');
  process.exit(2);
}
const runs = Number(values.runs ?? 100);
const program = onPath('chromium');
if (!program) throw new Error('chromium is missing');
process.env.QUILLORY_TEST_SIGNER = '1';

/**
 * Medians of `runs` calls of sign() and status() in one page, after 10 of each to warm up.
 * @param {'product' | 'relay'} variant
 */
async function measure(variant) {
  const background = variant === 'relay' ? fileURLToPath(new URL('relay-background.js', import.meta.url)) : undefined;
  const s = await Session.start({ kind: 'chromium', program, host: /** @type {string} */ (values.host),
                                  source: /** @type {string} */ (values.source), sites: 1, background });
  try {
    const page = await s.open(s.origins[0]);
    const since = s.targets.length;
    const listing = page.evaluate(() => import('/web/quillory.js').then((q) => q.listCertificates()).then((c) => c.map((x) => x.id)));
    if (variant === 'product') {
      const consent = await s.extensionPage('src/consent.html', 15000, since);
      await consent.waitForSelector('#certificates input');
      await consent.click('#certificates input');
      await consent.click('#allow').catch(() => {});
    }
    const [id] = await listing;
    return await page.evaluate(async (certificateId, n) => {
      const q = await import('/web/quillory.js');
      const digest = new Uint8Array(32).fill(7);
      /** @param {() => Promise<unknown>} f */
      const median = async (f) => {
        for (let i = 0; i < 10; i++) await f();
        const times = [];
        for (let i = 0; i < n; i++) {
          const at = performance.now();
          await f();
          times.push(performance.now() - at);
        }
        times.sort((a, b) => a - b);
        return times[Math.floor(n / 2)];
      };
      return { sign: await median(() => q.sign({ certificateId, digest })), status: await median(() => q.status()) };
    }, id, runs);
  } finally {
    await s.close();
  }
}

// Alternated, three times each, and the better round of each kept: the machine's own noise (other
// work, a cold start) falls on both alike.
/** @type {Record<string, {sign: number, status: number}[]>} */
const rounds = { relay: [], product: [] };
for (let round = 0; round < 3; round++) {
  for (const variant of /** @type {const} */ (['product', 'relay'])) rounds[variant].push(await measure(variant));
}
const best = (/** @type {{sign: number, status: number}[]} */ all) =>
  ({ sign: Math.min(...all.map((r) => r.sign)), status: Math.min(...all.map((r) => r.status)) });
console.log(JSON.stringify(rounds));
const [relay, product] = [best(rounds.relay), best(rounds.product)];
const ratio = (/** @type {'sign' | 'status'} */ k) => (product[k] / relay[k]).toFixed(2);
console.log(`median of ${runs} in headless Chromium, ms: sign() ${product.sign.toFixed(2)} against the relay's ` +
            `${relay.sign.toFixed(2)} (${ratio('sign')}×); status() ${product.status.toFixed(2)} against ` +
            `${relay.status.toFixed(2)} (${ratio('status')}×)`);
