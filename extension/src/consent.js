// The consent window: shows which site asks and the certificates fit for signing, and sends the
// person's choice to the background. Closing the window, Escape and "Não permitir" refuse; the
// background treats the end of this page's port as a refusal too.
import { writtenNumber } from './holder.js';
import { language, localize, text } from './i18n.js';

const api = /** @type {typeof chrome} */ (globalThis.browser ?? globalThis.chrome);
const port = api.runtime.connect({ name: 'consent' });
let decided = false;
/** @type {import('./holder.js').AskedHolder | undefined} the holder the site named */
let asked;

/**
 * @param {string} id
 * @returns {HTMLElement}
 */
const $ = (id) => /** @type {HTMLElement} */ (document.getElementById(id));

/** @param {string[]} allowed */
function decide(allowed, remember = false) {
  if (decided) return;
  decided = true;
  port.postMessage({ allowed, remember });
  window.close();
}

/**
 * @param {string} written  a date as the host writes it
 * @returns {string}
 */
function dateOf(written) {
  const date = new Date(written);
  return Number.isNaN(date.getTime()) ? written : date.toLocaleDateString(language(), { timeZone: 'UTC' });
}

/**
 * The names first; the certificates once the host listed them (null: the listing failed, and the
 * background closes the window).
 * @param {{origin?: string, topOrigin?: string | null, site?: string, mayRemember?: boolean,
 *          asked?: import('./holder.js').AskedHolder,
 *          certificates?: import('./grants.js').SharedCertificate[] | null}} message
 */
function show(message) {
  if ('certificates' in message) {
    showCertificates(message.certificates ?? null);
    return;
  }
  $('site').textContent = message.origin ?? '';
  $('registrable').textContent = text('consentSite', [message.site ?? '']);
  if (message.topOrigin !== message.origin) {
    $('embedder').textContent = message.topOrigin === null
      ? text('consentWithinUnknown') : text('consentWithin', [message.topOrigin ?? '']);
    $('embedder').hidden = false;
  }
  if (message.asked) {
    asked = message.asked;
    const number = writtenNumber(asked);
    $('asked').textContent = 'cpf' in asked ? text('consentAskedCpf', [number]) : text('consentAskedCnpj', [number]);
    $('asked').hidden = false;
  }
  // A private window or a container remembers nothing.
  $('remember-choice').hidden = message.mayRemember !== true;
  $('deny').focus();
}

/** @param {import('./grants.js').SharedCertificate[] | null} certificates */
function showCertificates(certificates) {
  if (certificates === null || certificates.length === 0) {
    // None of the named holder's: said the same way whatever else this computer holds.
    if (asked && certificates !== null) $('asked').textContent += ` ${text('consentNoneOfHolder')}`;
    $('listing').textContent = text(certificates === null ? 'consentListFailed' : 'consentNoCertificates');
    return;
  }
  $('listing').hidden = true;
  for (const c of certificates) {
    const box = document.createElement('input');
    box.type = 'checkbox';
    box.name = 'certificate';
    box.value = c.id;
    const label = document.createElement('label');
    label.append(box, ` ${text('certificateValidUntil', [c.holder, c.issuer, dateOf(c.notAfter)])}`);
    const item = document.createElement('li');
    item.append(label);
    $('certificates').append(item);
  }
  /** @type {HTMLButtonElement} */ ($('allow')).disabled = false;
}

localize(document);
port.onMessage.addListener(show);
port.onDisconnect.addListener(() => window.close());
port.postMessage({ key: new URLSearchParams(location.search).get('key') ?? '' });

$('deny').addEventListener('click', () => decide([]));
$('allow').addEventListener('click', () => {
  if (/** @type {HTMLButtonElement} */ ($('allow')).disabled) return;
  const checked = document.querySelectorAll('input[name=certificate]:checked');
  decide(Array.from(checked, (box) => /** @type {HTMLInputElement} */ (box).value),
         !$('remember-choice').hidden && /** @type {HTMLInputElement} */ ($('remember')).checked);
});
document.addEventListener('keydown', (event) => {
  if (event.key === 'Escape') decide([]);
});
$('deny').focus();
