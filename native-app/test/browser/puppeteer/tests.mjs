// The tests, in the order they run in one browser. Each takes origins of its own, so that the
// grants and refusals one leaves behind do not reach another.
import assert from 'node:assert/strict';

/**
 * @typedef {import('./session.mjs').Session} Session
 * @typedef {import('puppeteer-core').Page} Page
 * @typedef {import('puppeteer-core').Frame} Frame
 * @typedef {{value?: any, error?: {code: string, message: string}}} Outcome
 */

/**
 * A library call in a page or frame.
 * @param {Page | Frame} where
 * @param {'status' | 'list' | 'sign'} name
 * @param {object} [request]
 * @returns {Promise<Outcome>}
 */
function call(where, name, request) {
  return where.evaluate((n, r) => /** @type {any} */ (window).test.call(n, r), name, request ?? {});
}

/** @type {{name: string, only?: 'chromium' | 'firefox', run: (s: Session) => Promise<void>}[]} */
export const tests = [
  {
    name: 'status and a signing through the page library',
    async run(s) {
      const page = await s.open(s.origins[0]);
      const status = await call(page, 'status');
      assert.ok(status.value?.hostVersion, JSON.stringify(status));
      const listed = await call(page, 'list');
      assert.equal(listed.value?.length, 2, JSON.stringify(listed));
      const signed = await call(page, 'sign', { certificateId: listed.value[0].id });
      assert.ok(signed.value > 0, JSON.stringify(signed));
      assert.ok(s.zenity.calls().some((c) => c.text.includes(s.origins[0])));
      assert.ok(s.hostRequests().some((r) => r.type === 'SIGN'));
      await page.close();
    },
  },
];
