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

/**
 * What the extension's consent window shows, once it has listed the certificates.
 * @param {import('puppeteer-core').Page} consent
 * @param {number} [timeoutMs]  how long the listing may take (puppeteer's default wait)
 */
export async function consentShown(consent, timeoutMs = 30000) {
  await consent.waitForSelector('#certificates li', { timeout: timeoutMs });
  return consent.evaluate(() => {
    const embedder = /** @type {HTMLElement} */ (document.querySelector('#embedder'));
    const asked = /** @type {HTMLElement | null} */ (document.querySelector('#asked'));
    return {
      site: document.querySelector('#site')?.textContent ?? '',
      embedder: embedder && !embedder.hidden ? embedder.textContent ?? '' : null,
      asked: asked && !asked.hidden ? asked.textContent ?? '' : null,
      certificates: Array.from(document.querySelectorAll('#certificates li'), (li) => {
        const box = /** @type {HTMLInputElement} */ (li.querySelector('input[name=certificate]'));
        return { id: box.value, checked: box.checked, text: li.textContent ?? '' };
      }),
      remember: /** @type {HTMLInputElement} */ (document.querySelector('#remember')).checked,
      allow: document.querySelector('#allow')?.textContent?.trim(),
      deny: document.querySelector('#deny')?.textContent?.trim(),
      focus: document.activeElement?.id,
    };
  });
}
