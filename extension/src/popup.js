// The toolbar button's popup: every site with a remembered grant, the certificates it may see,
// and "Remover", which withdraws the grant (also what was shared in this session).
import { Grants } from './grants.js';

const api = /** @type {typeof chrome} */ (globalThis.browser ?? globalThis.chrome);
const grants = new Grants({ local: api.storage.local, session: api.storage.session });
const sites = /** @type {HTMLElement} */ (document.getElementById('sites'));
const none = /** @type {HTMLElement} */ (document.getElementById('no-sites'));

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
      line.textContent = `${c.holder} — emitido por ${c.issuer}`;
      certificates.append(line);
    }
    const remove = document.createElement('button');
    remove.className = 'remove';
    remove.textContent = 'Remover';
    remove.addEventListener('click', async () => {
      await grants.forget(grant.origin);
      await render();
    });
    item.append(name, certificates, remove);
    return item;
  }));
  none.hidden = all.length > 0;
}

render();
