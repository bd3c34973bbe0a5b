// The toolbar button's popup: the extension's version, the host's state and how many
// certificates are fit for signing (status.js decides what to say; the background asks the host
// over this page's own port), then every grant the background holds, remembered or of this
// session, with the certificates it lets the site see, and "Remover", which withdraws it.
import { localize, text } from './i18n.js';
import { statusLines } from './status.js';

const api = /** @type {typeof chrome} */ (globalThis.browser ?? globalThis.chrome);
const sites = /** @type {HTMLElement} */ (document.getElementById('sites'));
const none = /** @type {HTMLElement} */ (document.getElementById('no-sites'));
const status = /** @type {HTMLElement} */ (document.getElementById('status'));
const extensionVersion = api.runtime.getManifest().version;

/** @param {import('./status.js').Status | null} current */
function showStatus(current) {
  const { state, lines } = statusLines(extensionVersion, current);
  status.dataset.state = state;
  status.replaceChildren(...lines.map((line) => {
    const paragraph = document.createElement('p');
    paragraph.textContent = text(line.key, line.values);
    if (line.link) {
      const link = document.createElement('a');
      link.href = line.link;
      link.target = '_blank';
      link.textContent = line.link;
      paragraph.append(' ', link);
    }
    return paragraph;
  }));
}

/** @param {import('./grants.js').Grant[]} all */
function render(all) {
  sites.replaceChildren(...all.map((grant) => {
    const item = document.createElement('li');
    item.dataset.origin = grant.origin;
    const name = document.createElement('strong');
    name.textContent = grant.origin;
    const heading = document.createElement('div');
    heading.append(name);
    if (grant.top !== grant.origin) {
      const within = document.createElement('span');
      within.className = 'within';
      within.textContent = ` ${text('grantWithin', [grant.top ?? '?'])}`;
      heading.append(within);
    }
    const kinds = [grant.remembered ? null : text('grantSession'), grant.partition === null ? null : text('grantPrivate')];
    if (kinds.some((k) => k !== null)) {
      const kind = document.createElement('div');
      kind.className = 'kind';
      kind.textContent = kinds.filter((k) => k !== null).join(' · ');
      heading.append(kind);
    }
    const certificates = document.createElement('ul');
    for (const c of grant.certificates) {
      const line = document.createElement('li');
      line.textContent = text('certificateLine', [c.holder, c.issuer]);
      certificates.append(line);
    }
    const remove = document.createElement('button');
    remove.className = 'remove';
    remove.textContent = text('remove');
    remove.addEventListener('click', () => grantsPort.postMessage({ forget: grant.key }));
    item.append(heading, certificates, remove);
    return item;
  }));
  none.hidden = all.length > 0;
}

localize(document);
showStatus(null);
const port = api.runtime.connect({ name: 'status' });
port.onMessage.addListener(showStatus);
// The grants live in the background's memory: it sends them, and again after each "Remover".
const grantsPort = api.runtime.connect({ name: 'grants' });
grantsPort.onMessage.addListener(render);
