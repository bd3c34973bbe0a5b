// The toolbar button's popup: the extension's version, the host's state and how many
// certificates are fit for signing (status.js decides what to say; the background asks the host
// over this page's own port), then every site with a remembered grant, the certificates it may
// see, and "Remover", which withdraws the grant (also what was shared in this session).
import { Grants } from './grants.js';
import { localize, text } from './i18n.js';
import { statusLines } from './status.js';

const api = /** @type {typeof chrome} */ (globalThis.browser ?? globalThis.chrome);
const grants = new Grants({ local: api.storage.local, session: api.storage.session });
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

async function render() {
  const all = await grants.all();
  sites.replaceChildren(...all.map((grant) => {
    const item = document.createElement('li');
    item.dataset.origin = grant.origin;
    const name = document.createElement('strong');
    name.textContent = grant.origin;
    const certificates = document.createElement('ul');
    for (const c of grant.certificates) {
      const line = document.createElement('li');
      line.textContent = text('certificateLine', [c.holder, c.issuer]);
      certificates.append(line);
    }
    const remove = document.createElement('button');
    remove.className = 'remove';
    remove.textContent = text('remove');
    remove.addEventListener('click', async () => {
      await grants.forget(grant.origin);
      await render();
    });
    item.append(name, certificates, remove);
    return item;
  }));
  none.hidden = all.length > 0;
}

localize(document);
showStatus(null);
const port = api.runtime.connect({ name: 'status' });
port.onMessage.addListener(showStatus);
render();
