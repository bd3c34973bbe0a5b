// Which certificates each site may see. The person's choice is kept per asking origin: with
// "Lembrar para este site" in storage.local until they remove it in the toolbar popup; without,
// in storage.session, which the browser empties when it closes. Nothing leaves the machine.

const prefix = 'grant:';

/**
 * @typedef {{id: string, holder: string, issuer: string, notAfter: string}} SharedCertificate
 *   what the consent window and the popup show of a certificate, and its id as the page sees it
 * @typedef {{origin: string, certificates: SharedCertificate[]}} Grant
 * @typedef {{get(keys: string | null): Promise<Record<string, unknown>>,
 *            set(items: Record<string, unknown>): Promise<void>,
 *            remove(keys: string): Promise<void>}} StorageArea  the part of storage.* used here
 */

/**
 * A listed certificate as the person reads it: the holder's and the issuer's common names.
 * @param {{id: string, subject: string, issuer: string, not_after: string}} certificate
 *   one entry of the host's listing
 * @returns {SharedCertificate}
 */
export function describeCertificate(certificate) {
  return {
    id: certificate.id,
    holder: commonName(certificate.subject),
    issuer: commonName(certificate.issuer),
    notAfter: certificate.not_after,
  };
}

/**
 * The CN of a distinguished name as the host writes it ("CN=Ana,O=Org", commas escaped with a
 * backslash); the whole text when it has none.
 * @param {string} name
 * @returns {string}
 */
export function commonName(name) {
  for (const part of name.split(/(?<!\\),/)) {
    const match = /^\s*CN=(.*)$/i.exec(part);
    if (match) return match[1].replace(/\\(.)/g, '$1');
  }
  return name;
}

export class Grants {
  /** @param {{local: StorageArea, session: StorageArea}} areas */
  constructor({ local, session }) {
    this.local = local;
    this.session = session;
  }

  /**
   * @param {string} origin
   * @returns {Promise<SharedCertificate[] | null>} the remembered certificates; null: none remembered
   */
  async remembered(origin) {
    return read(this.local, origin);
  }

  /**
   * Whether the person shared the certificate `id` with `origin`, remembered or in this session.
   * @param {string} origin
   * @param {string} id
   * @returns {Promise<boolean>}
   */
  async shared(origin, id) {
    for (const area of [this.local, this.session]) {
      if ((await read(area, origin))?.some((c) => c.id === id)) return true;
    }
    return false;
  }

  /**
   * Keeps what the person shared: for this session always, for good with `remember` (which
   * replaces an earlier remembered choice).
   * @param {string} origin
   * @param {SharedCertificate[]} certificates
   * @param {boolean} remember
   */
  async record(origin, certificates, remember) {
    const earlier = (await read(this.session, origin)) ?? [];
    const merged = [...earlier.filter((e) => !certificates.some((c) => c.id === e.id)), ...certificates];
    await this.session.set({ [prefix + origin]: merged });
    if (remember) await this.local.set({ [prefix + origin]: certificates });
  }

  /** @returns {Promise<Grant[]>} every remembered grant, by origin */
  async all() {
    const items = await this.local.get(null);
    /** @type {Grant[]} */
    const grants = [];
    for (const [key, value] of Object.entries(items)) {
      const certificates = key.startsWith(prefix) ? valid(value) : null;
      if (certificates) grants.push({ origin: key.slice(prefix.length), certificates });
    }
    return grants.sort((a, b) => a.origin.localeCompare(b.origin));
  }

  /**
   * Withdraws everything `origin` was given, remembered or in this session.
   * @param {string} origin
   */
  async forget(origin) {
    await this.local.remove(prefix + origin);
    await this.session.remove(prefix + origin);
  }
}

/**
 * @param {StorageArea} area
 * @param {string} origin
 * @returns {Promise<SharedCertificate[] | null>}
 */
async function read(area, origin) {
  const items = await area.get(prefix + origin);
  return valid(items[prefix + origin]);
}

/**
 * What storage holds, taken only when it has the shape this module writes.
 * @param {unknown} value
 * @returns {SharedCertificate[] | null}
 */
function valid(value) {
  if (!Array.isArray(value)) return null;
  const texts = ['id', 'holder', 'issuer', 'notAfter'];
  const ok = value.every((c) => typeof c === 'object' && c !== null &&
                                texts.every((name) => typeof c[name] === 'string'));
  return ok ? value : null;
}
