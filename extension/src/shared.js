// Made from web/quillory.js by scripts/build-shared.mjs: change it there.

// Shared with the extension: scripts/build-shared.mjs copies this part, to the end mark, into
// extension/src/shared.js, so that both speak with one list of codes, one protocol number, one
// download address, one base64 and one reading of a certificate's holder.

/** Where the person gets the extension and the installer, unless the site names its own. */
export const defaultDownloadUrl = 'https://quillory.example/instalar';

/**
 * @typedef {'extension_missing' | 'extension_outdated' | 'extension_reloaded' | 'insecure_context' |
 *   'host_missing' | 'host_forbidden' | 'host_outdated' | 'host_failed' | 'busy' | 'timeout' |
 *   'aborted' | 'permission_denied' | 'invalid_request' | 'no_certificate' | 'user_cancelled' |
 *   'signing_failed' | 'invalid_document'} ErrorCode
 */

/**
 * The codes of a QuilloryError.
 * @type {readonly ErrorCode[]}
 */
export const errorCodes = Object.freeze([
  'extension_missing', 'extension_outdated', 'extension_reloaded', 'insecure_context',
  'host_missing', 'host_forbidden', 'host_outdated', 'host_failed', 'busy', 'timeout', 'aborted',
  'permission_denied', 'invalid_request', 'no_certificate', 'user_cancelled', 'signing_failed',
  'invalid_document',
]);

/**
 * The version of the messages between this library and the extension, sent with every request
 * (member "protocol"); an extension serves a range of them. 1: libraries that sent none; 3: a
 * listing may name a holder (cpf, cnpj).
 */
export const protocolVersion = 3;

/** How long a signing may wait for the person, as the page may choose it. */
export const userInteractionTimeouts = Object.freeze({ default: 120_000, min: 10_000, max: 600_000 });

/**
 * Standard base64 with "=" padding, the form every byte string takes between the page, the
 * extension and the host.
 * @param {Uint8Array} bytes
 * @returns {string}
 */
export function toBase64(bytes) {
  let binary = '';
  // In slices: String.fromCharCode takes its arguments on the stack.
  for (let i = 0; i < bytes.length; i += 0x8000) {
    binary += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  }
  return btoa(binary);
}

const base64Form = /^(?:[A-Za-z0-9+/]{4})*(?:[A-Za-z0-9+/]{2}==|[A-Za-z0-9+/]{3}=)?$/;

/**
 * Strict: anything but padded standard base64 (no line breaks, no URL alphabet) is refused.
 * @param {unknown} value
 * @returns {Uint8Array}
 * @throws {TypeError} when the value is not padded standard base64
 */
export function fromBase64(value) {
  if (typeof value !== 'string' || !base64Form.test(value)) {
    throw new TypeError('not padded standard base64');
  }
  const binary = atob(value);
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
  return bytes;
}

/**
 * @typedef {{tag: number, header: number, start: number, end: number}} DerElement  one DER element
 */

/**
 * @param {Uint8Array} der
 * @param {number} at
 * @returns {DerElement}
 */
function element(der, at) {
  if (at + 2 > der.length) throw new TypeError('DER: cut short');
  const tag = der[at];
  let length = der[at + 1];
  let start = at + 2;
  if (length & 0x80) {
    const count = length & 0x7f;
    if (count < 1 || count > 4 || start + count > der.length) throw new TypeError('DER: bad length');
    length = 0;
    for (let i = 0; i < count; i++) length = length * 256 + der[start++];
  }
  if (start + length > der.length) throw new TypeError('DER: cut short');
  return { tag, header: at, start, end: start + length };
}

/**
 * @param {Uint8Array} der
 * @param {DerElement} parent
 * @returns {DerElement[]}
 */
function children(der, parent) {
  const list = [];
  for (let at = parent.start; at < parent.end;) {
    const child = element(der, at);
    if (child.end > parent.end) throw new TypeError('DER: element overruns its parent');
    list.push(child);
    at = child.end;
  }
  return list;
}

/**
 * @param {Uint8Array} der
 * @param {DerElement} e
 * @returns {string}
 */
function hexOf(der, e) {
  return Array.from(der.subarray(e.start, e.end), (b) => b.toString(16).padStart(2, '0')).join('');
}

/**
 * What an ICP-Brasil certificate says of its holder; `{name}` alone for any other certificate.
 * Numbers are digit strings without punctuation (a CNPJ may also have letters, its new form);
 * a number the certificate gives as zeros, or in two differing forms, is left out.
 * @typedef {object} Holder
 * @property {string} name  the subject's common name, without the ":CPF" or ":CNPJ" some carry
 * @property {'person' | 'company'} [type]  a person's certificate (e-CPF) or a company's (e-CNPJ)
 * @property {string} [cpf]  a person's: 11 digits
 * @property {string} [cnpj]  a company's: 14 characters
 * @property {string} [birthDate]  YYYY-MM-DD
 * @property {string} [nis]  NIS (PIS/PASEP)
 * @property {string} [rg]  the identity card's number
 * @property {string} [rgIssuer]  its issuer and state, as written (e.g. "SSPSP")
 * @property {string} [companyName]
 * @property {string} [level]  "A1", "A3", "A4", "S1", ...: from the certificate policy's arc
 * @property {string} [policyOid]  the ICP-Brasil certificate policy (2.16.76.1.2.…)
 */

/** The forms of the numbers a site may ask a listing for, without punctuation. */
export const holderNumberForms = Object.freeze({ cpf: /^\d{11}$/, cnpj: /^[0-9A-Z]{12}\d{2}$/ });

const icpOids = Object.freeze({
  personData: '2.16.76.1.3.1',  // birth date, CPF, NIS, RG, the RG's issuer and state
  cnpj: '2.16.76.1.3.3',
  companyName: '2.16.76.1.3.8',
  certificatePolicies: '2.16.76.1.2.',
});

/**
 * Who holds a certificate, as ICP-Brasil certificates say it: the otherName fields of the
 * SubjectAltName, the subject's serialNumber and the certificate policy. Never throws for what a
 * certificate holds: a field it cannot read is left out.
 * @param {Uint8Array} der  the certificate
 * @returns {Holder}
 */
export function describeCertificate(der) {
  if (!(der instanceof Uint8Array)) throw new TypeError('describeCertificate: the DER certificate, as a Uint8Array');
  /** @type {Map<string, string>} */
  const subject = new Map();
  /** @type {Map<string, string>} */
  const otherNames = new Map();
  /** @type {string | undefined} */
  let policyOid;
  try {
    const [tbs] = children(der, element(der, 0));
    const fields = children(der, tbs);
    const v = fields[0]?.tag === 0xa0 ? 1 : 0;
    for (const rdn of children(der, fields[v + 4])) {
      for (const pair of children(der, rdn)) {
        const [type, value] = children(der, pair);
        const oid = oidOf(der, type);
        if (!subject.has(oid)) subject.set(oid, textOf(der, value));
      }
    }
    const extensions = fields.find((f) => f.tag === 0xa3);
    for (const extension of extensions ? children(der, children(der, extensions)[0]) : []) {
      const parts = children(der, extension);
      const oid = oidOf(der, parts[0]);
      const octets = /** @type {DerElement} */ (parts.at(-1));
      const value = element(der, octets.start);
      if (octets.tag !== 0x04 || value.end !== octets.end) continue;
      if (oid === '2.5.29.17') {
        for (const name of children(der, value)) {
          if (name.tag !== 0xa0) continue;
          try {
            const [type, explicit] = children(der, name);
            const oid = oidOf(der, type);
            if (!otherNames.has(oid)) otherNames.set(oid, textOf(der, children(der, explicit)[0]));
          } catch {
            // A malformed otherName: the others still count.
          }
        }
      } else if (oid === '2.5.29.32') {
        for (const information of children(der, value)) {
          const oid = oidOf(der, children(der, information)[0]);
          if (oid.startsWith(icpOids.certificatePolicies)) policyOid ??= oid;
        }
      }
    }
  } catch {
    // What was read before the fault still counts.
  }
  const name = (subject.get('2.5.4.3') ?? subject.get('2.5.4.10') ?? '').replace(/:(\d{11}|[0-9A-Z]{12}\d{2})$/, '').trim();
  const icp = policyOid !== undefined || [...otherNames.keys()].some((oid) => oid.startsWith('2.16.76.1.3.'));
  if (!icp) return { name };

  /** @type {Holder} */
  const holder = { name };
  const serial = (subject.get('2.5.4.5') ?? '').replace(/[\s./-]/g, '').toUpperCase();
  const person = otherNames.get(icpOids.personData) ?? '';
  const cpf = agreed(numberIn(person.slice(8, 19), holderNumberForms.cpf), numberIn(serial, holderNumberForms.cpf));
  const cnpj = agreed(numberIn((otherNames.get(icpOids.cnpj) ?? '').trim().toUpperCase(), holderNumberForms.cnpj),
                      numberIn(serial, holderNumberForms.cnpj));
  if (cnpj !== undefined) {
    holder.type = 'company';
    holder.cnpj = cnpj;
  } else if (cpf !== undefined || person !== '') {
    holder.type = 'person';
    if (cpf !== undefined) holder.cpf = cpf;
  }
  if (holder.type === 'person' && person !== '') {
    const birthDate = dateOf(person.slice(0, 8));
    const nis = numberIn(person.slice(19, 30), /^\d{11}$/);
    const rg = person.slice(30, 45).replace(/[^0-9A-Za-z]/g, '').replace(/^0+/, '');
    const rgIssuer = person.slice(45).replace(/[^0-9A-Za-z ]/g, '').trim();
    if (birthDate) holder.birthDate = birthDate;
    if (nis) holder.nis = nis;
    if (rg) holder.rg = rg;
    if (rgIssuer && !/^0+$/.test(rgIssuer)) holder.rgIssuer = rgIssuer;
  }
  const companyName = otherNames.get(icpOids.companyName)?.trim();
  if (companyName) holder.companyName = companyName;
  if (policyOid) {
    holder.policyOid = policyOid;
    const arc = Number(policyOid.split('.')[5]);
    if (arc >= 1 && arc <= 4) holder.level = `A${arc}`;
    else if (arc >= 101 && arc <= 104) holder.level = `S${arc - 100}`;
  }
  return holder;
}

/**
 * @param {string} text
 * @param {RegExp} form
 * @returns {string | undefined} the number, unless it is not of the form or is all zeros
 */
function numberIn(text, form) {
  return form.test(text) && !/^0+$/.test(text) ? text : undefined;
}

/**
 * @param {string | undefined} a
 * @param {string | undefined} b
 * @returns {string | undefined} the number both places give, or the one one gives; none when they differ
 */
function agreed(a, b) {
  return a !== undefined && b !== undefined && a !== b ? undefined : a ?? b;
}

/**
 * @param {string} text  ddmmaaaa
 * @returns {string | undefined} YYYY-MM-DD, for a real day
 */
function dateOf(text) {
  const match = /^(\d\d)(\d\d)(\d{4})$/.exec(text);
  if (!match) return undefined;
  const [, d, m, y] = match;
  const day = new Date(Date.UTC(Number(y), Number(m) - 1, Number(d)));
  if (day.getUTCFullYear() !== Number(y) || day.getUTCMonth() !== Number(m) - 1 || day.getUTCDate() !== Number(d)) return undefined;
  return `${y}-${m}-${d}`;
}

/**
 * @param {Uint8Array} der
 * @param {DerElement | undefined} e  an OBJECT IDENTIFIER
 * @returns {string} its dotted form
 */
function oidOf(der, e) {
  if (e?.tag !== 0x06 || e.end === e.start) throw new TypeError('DER: not an object identifier');
  /** @type {number[]} */
  const arcs = [];
  let value = 0;
  for (let i = e.start; i < e.end; i++) {
    value = value * 128 + (der[i] & 0x7f);
    if (!(der[i] & 0x80)) {
      arcs.push(value);
      value = 0;
    }
  }
  const first = Math.min(Math.floor(/** @type {number} */ (arcs[0]) / 40), 2);
  return [first, /** @type {number} */ (arcs[0]) - 40 * first, ...arcs.slice(1)].join('.');
}

/**
 * The text of a string (or of an OCTET STRING, as some otherName values are written).
 * @param {Uint8Array} der
 * @param {DerElement | undefined} e
 * @returns {string}
 */
function textOf(der, e) {
  if (!e) throw new TypeError('DER: no value');
  const bytes = der.subarray(e.start, e.end);
  if (e.tag === 0x1e) {  // BMPString
    let s = '';
    for (let i = 0; i + 1 < bytes.length; i += 2) s += String.fromCharCode((bytes[i] << 8) | bytes[i + 1]);
    return s;
  }
  if (e.tag === 0x0c || e.tag === 0x04) {  // UTF8String; an OCTET STRING in UTF-8 when it is
    try {
      return new TextDecoder('utf-8', { fatal: true }).decode(bytes);
    } catch {
      if (e.tag === 0x0c) throw new TypeError('DER: not UTF-8');
    }
  }
  if ([0x04, 0x13, 0x14, 0x16, 0x1a].includes(e.tag)) return String.fromCharCode(...bytes);
  throw new TypeError('DER: not a string');
}

// End of the part shared with the extension.
