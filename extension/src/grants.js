// Which certificates each site may see. A grant belongs to a party: the asking frame's origin,
// the site of the tab's top page around it (a widget granted inside shop.example has no grant
// inside evil.example), and the browsing partition (normal browsing, a private window, a Firefox
// container). The background keeps every grant in memory, written through to storage: with
// "Lembrar para este site" to the extension's own IndexedDB, which no content script can open,
// until the person removes it in the toolbar popup; without, to storage.session, which the
// browser empties when it closes. Grants of a private window or a container stay in memory only.
// Nothing leaves the machine.

const sessionPrefix = 'grant:';

/**
 * @typedef {{id: string, holder: string, issuer: string, notAfter: string}} SharedCertificate
 *   what the consent window and the popup show of a certificate, and its id as the page sees it
 * @typedef {{origin: string, top: string | null, partition: string | null}} Party
 *   who asks: the frame's origin, the tab's top-level origin (null when the browser did not
 *   tell), the browsing partition (null: normal browsing)
 * @typedef {Party & {key: string, certificates: SharedCertificate[]}} Stored  a grant as kept
 * @typedef {Party & {key: string, certificates: SharedCertificate[], remembered: boolean}} Grant
 *   a grant as the popup shows it
 * @typedef {{load(): Promise<unknown[]>, put(value: Stored): Promise<void>,
 *            remove(key: string): Promise<void>}} RememberedStore  where remembered grants live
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

/**
 * @param {Party} party
 * @returns {string}
 */
export function partyKey({ origin, top, partition }) {
  return JSON.stringify([partition, origin, top]);
}

export class Grants {
  /** @param {{remembered: RememberedStore, session: StorageArea}} stores */
  constructor({ remembered, session }) {
    this.stores = { remembered, session };
    /** @type {Map<string, Stored>} */
    this.rememberedGrants = new Map();
    /** @type {Map<string, Stored>} */
    this.sessionGrants = new Map();
  }

  /** Reads what storage keeps; called once, when the background starts. */
  async load() {
    for (const value of await this.stores.remembered.load()) {
      const grant = validGrant(value);
      if (grant && grant.partition === null) this.rememberedGrants.set(grant.key, grant);
    }
    const items = await this.stores.session.get(null);
    for (const [key, value] of Object.entries(items)) {
      const grant = key.startsWith(sessionPrefix) ? validGrant(value) : null;
      if (grant && grant.partition === null) this.sessionGrants.set(grant.key, grant);
    }
  }

  /**
   * @param {Party} party
   * @returns {SharedCertificate[] | null} the remembered certificates; null: none remembered
   */
  remembered(party) {
    return this.rememberedGrants.get(partyKey(party))?.certificates ?? null;
  }

  /**
   * Whether the person shared the certificate `id` with `party`, remembered or in this session.
   * @param {Party} party
   * @param {string} id
   * @returns {boolean}
   */
  shared(party, id) {
    const key = partyKey(party);
    return [this.rememberedGrants, this.sessionGrants].some((grants) =>
      grants.get(key)?.certificates.some((c) => c.id === id) ?? false);
  }

  /**
   * Keeps what the person shared: for this session always, for good with `remember` (which
   * replaces an earlier remembered choice). A private window or a container remembers nothing.
   * @param {Party} party
   * @param {SharedCertificate[]} certificates
   * @param {boolean} remember
   */
  async record(party, certificates, remember) {
    const key = partyKey(party);
    const earlier = this.sessionGrants.get(key)?.certificates ?? [];
    const merged = [...earlier.filter((e) => !certificates.some((c) => c.id === e.id)), ...certificates];
    const kept = partyOf(party);
    this.sessionGrants.set(key, { ...kept, key, certificates: merged });
    if (party.partition !== null) return;
    await this.stores.session.set({ [sessionPrefix + key]: this.sessionGrants.get(key) });
    if (remember) {
      const grant = { ...kept, key, certificates };
      this.rememberedGrants.set(key, grant);
      await this.stores.remembered.put(grant);
    }
  }

  /**
   * Withdraws what `party` was shared in this session (a refusal does; the remembered grant, if
   * any, stays: a party with one gets no window to refuse in).
   * @param {Party} party
   */
  async forgetSession(party) {
    const key = partyKey(party);
    if (!this.sessionGrants.delete(key) || party.partition !== null) return;
    await this.stores.session.remove(sessionPrefix + key);
  }

  /**
   * Withdraws everything the party of `key` was given, remembered or in this session.
   * @param {string} key
   */
  async forget(key) {
    const remembered = this.rememberedGrants.delete(key);
    const session = this.sessionGrants.get(key);
    this.sessionGrants.delete(key);
    if (session?.partition === null) await this.stores.session.remove(sessionPrefix + key);
    if (remembered) await this.stores.remembered.remove(key);
  }

  /**
   * Withdraws every grant of a browsing partition (the private windows', once the last closed).
   * @param {string} partition
   */
  forgetPartition(partition) {
    for (const [key, grant] of this.sessionGrants) {
      if (grant.partition === partition) this.sessionGrants.delete(key);
    }
  }

  /** @returns {Grant[]} every grant, remembered or of this session, by origin */
  all() {
    /** @type {Map<string, Grant>} */
    const grants = new Map();
    for (const [remembered, kept] of [[true, this.rememberedGrants], [false, this.sessionGrants]]) {
      for (const grant of /** @type {Map<string, Stored>} */ (kept).values()) {
        const earlier = grants.get(grant.key);
        const certificates = earlier
          ? [...earlier.certificates, ...grant.certificates.filter((c) => !earlier.certificates.some((e) => e.id === c.id))]
          : grant.certificates;
        grants.set(grant.key, { ...grant, certificates, remembered: earlier?.remembered ?? /** @type {boolean} */ (remembered) });
      }
    }
    return [...grants.values()].sort((a, b) => a.origin.localeCompare(b.origin) ||
                                               (a.top ?? '').localeCompare(b.top ?? ''));
  }
}

/**
 * @param {Party} party
 * @returns {Party}
 */
function partyOf({ origin, top, partition }) {
  return { origin, top, partition };
}

/**
 * What storage holds, taken only when it has the shape this module writes.
 * @param {unknown} value
 * @returns {Stored | null}
 */
function validGrant(value) {
  if (typeof value !== 'object' || value === null) return null;
  const v = /** @type {Record<string, unknown>} */ (value);
  if (typeof v.origin !== 'string' || (v.top !== null && typeof v.top !== 'string') ||
      (v.partition !== null && typeof v.partition !== 'string')) {
    return null;
  }
  const party = { origin: v.origin, top: /** @type {string | null} */ (v.top),
                  partition: /** @type {string | null} */ (v.partition) };
  if (v.key !== partyKey(party) || !Array.isArray(v.certificates)) return null;
  const texts = ['id', 'holder', 'issuer', 'notAfter'];
  const ok = v.certificates.every((c) => typeof c === 'object' && c !== null &&
                                         texts.every((name) => typeof c[name] === 'string'));
  return ok ? { ...party, key: v.key, certificates: v.certificates } : null;
}
