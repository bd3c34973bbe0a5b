// What both puppeteer harnesses ask of a browser's pages, alike over CDP and WebDriver BiDi.
import { setTimeout as sleep } from 'node:timers/promises';

/**
 * The address of a page in a tab or window. Firefox's automation does not follow navigations of
 * the extension's pages (a window opens on about:blank), so there the page itself is asked.
 * @param {'chromium' | 'firefox'} kind
 * @param {import('puppeteer-core').Page} page
 * @returns {Promise<string>}
 */
export async function addressOf(kind, page) {
  if (kind === 'chromium') return page.url();
  return Promise.race([
    page.evaluate(() => location.href).catch(() => ''),  // between documents
    sleep(1000, ''),
  ]);
}
