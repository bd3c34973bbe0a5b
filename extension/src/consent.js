// The consent window: shows which site asks and the certificates fit for signing, and sends the
// person's choice to the background. Closing the window, Escape and "Não permitir" refuse; the
// background treats the end of this page's port as a refusal too.
import { writtenNumber } from './holder.js';
import { language, localize, text } from './i18n.js';

const api = /** @type {typeof chrome} */ (globalThis.browser ?? globalThis.chrome);
const port = api.runtime.connect({ name: 'consent' });
let decided = false;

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

/** @param {import('./permissions.js').Question} question */
function show(question) {
  $('site').textContent = question.origin;
  if (question.topOrigin !== question.origin) {
    $('embedder').textContent = question.topOrigin === null
      ? text('consentWithinUnknown') : text('consentWithin', [question.topOrigin]);
    $('embedder').hidden = false;
  }
  if (question.asked) {
    const number = writtenNumber(question.asked);
    const asked = 'cpf' in question.asked ? text('consentAskedCpf', [number]) : text('consentAskedCnpj', [number]);
    const none = question.certificates.length === 0 ? ` ${text('consentNoneOfHolder')}` : '';
    $('asked').textContent = asked + none;
    $('asked').hidden = false;
  }
  for (const c of question.certificates) {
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
  $('deny').focus();
}

localize(document);
port.onMessage.addListener(show);
port.onDisconnect.addListener(() => window.close());
port.postMessage({ key: new URLSearchParams(location.search).get('key') ?? '' });

$('deny').addEventListener('click', () => decide([]));
$('allow').addEventListener('click', () => {
  const checked = document.querySelectorAll('input[name=certificate]:checked');
  decide(Array.from(checked, (box) => /** @type {HTMLInputElement} */ (box).value),
         /** @type {HTMLInputElement} */ ($('remember')).checked);
});
document.addEventListener('keydown', (event) => {
  if (event.key === 'Escape') decide([]);
});
$('deny').focus();
