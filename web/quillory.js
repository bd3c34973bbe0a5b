// Quillory's page library: signatures made with the certificates of the user's own computer,
// through the Quillory extension and the Quillory host. One ES module without dependencies:
//   import { listCertificates, sign, sha256 } from './quillory.js';
// Every failure is a QuilloryError with a code, an English message for developers and a
// userMessage that tells the person what to do, in Portuguese (Brazil) or English.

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

/** @typedef {'pt-BR' | 'en'} Language  the language of a userMessage */

/**
 * What the person reads for each code; "{url}" stands for the address set by configure().
 * @typedef {Record<ErrorCode, string>} MessageTable
 */

/**
 * The library's own messages, per language and code (frozen); configure({messages}) replaces
 * any of them.
 * @type {Readonly<Record<Language, Readonly<MessageTable>>>}
 */
export const defaultMessages = Object.freeze({
  'pt-BR': Object.freeze({
    extension_missing: 'Instale a extensão Quillory neste navegador para assinar documentos ({url}) e recarregue a página.',
    extension_outdated: 'A extensão Quillory deste navegador está desatualizada. Atualize a extensão ({url}) e recarregue a página.',
    extension_reloaded: 'A extensão Quillory foi atualizada ou reiniciada. Recarregue a página e tente de novo.',
    insecure_context: 'Esta página não é segura (não usa https), por isso não pode pedir assinaturas. Avise o responsável pelo site.',
    host_missing: 'O Quillory não está instalado neste computador. Baixe e execute o instalador ({url}) e tente de novo.',
    host_forbidden: 'O Quillory deste computador não reconhece a extensão. Execute o instalador de novo ({url}) e tente de novo.',
    host_outdated: 'O Quillory deste computador está desatualizado. Baixe e execute o instalador atual ({url}) e tente de novo.',
    host_failed: 'O Quillory parou de responder. Tente de novo; se o problema continuar, execute o instalador de novo ({url}).',
    busy: 'Já existe uma assinatura aguardando confirmação. Conclua ou cancele essa assinatura e tente de novo.',
    timeout: 'O Quillory demorou demais para responder. Tente de novo.',
    aborted: 'O pedido foi interrompido antes de terminar. Tente de novo.',
    permission_denied: 'Este site não tem permissão para ver ou usar seus certificados. Se isso foi engano, aguarde um minuto, tente de novo e clique em “Permitir” na janela do Quillory.',
    invalid_request: 'Este site fez um pedido de assinatura inválido. Avise o responsável pelo site.',
    no_certificate: 'Nenhum certificado para assinatura foi encontrado. Conecte o cartão ou token, ou instale o certificado, e tente de novo.',
    user_cancelled: 'A assinatura foi cancelada.',
    signing_failed: 'Não foi possível assinar. Verifique o cartão ou token e o certificado e tente de novo.',
    invalid_document: 'Este documento não pode ser assinado: está danificado, protegido ou não é do tipo esperado. Verifique o arquivo e tente de novo.',
  }),
  en: Object.freeze({
    extension_missing: 'Install the Quillory extension in this browser to sign documents ({url}) and reload the page.',
    extension_outdated: 'The Quillory extension in this browser is out of date. Update it ({url}) and reload the page.',
    extension_reloaded: 'The Quillory extension was updated or restarted. Reload the page and try again.',
    insecure_context: 'This page is not secure (it does not use https), so it cannot ask for signatures. Tell the people who run the site.',
    host_missing: 'Quillory is not installed on this computer. Download and run the installer ({url}), then try again.',
    host_forbidden: 'Quillory on this computer does not recognise the extension. Run the installer again ({url}), then try again.',
    host_outdated: 'Quillory on this computer is out of date. Download and run the current installer ({url}), then try again.',
    host_failed: 'Quillory stopped responding. Try again; if the problem persists, run the installer again ({url}).',
    busy: 'Another signature is already waiting for confirmation. Finish or cancel it, then try again.',
    timeout: 'Quillory took too long to respond. Try again.',
    aborted: 'The request was interrupted before it finished. Try again.',
    permission_denied: 'This site is not allowed to see or use your certificates. If that was a mistake, wait a minute, try again and allow it in the Quillory window.',
    invalid_request: 'This site made an invalid signing request. Tell the people who run the site.',
    no_certificate: 'No certificate for signing was found. Connect the card or token, or install the certificate, and try again.',
    user_cancelled: 'The signing was cancelled.',
    signing_failed: 'The document could not be signed. Check the card or token and the certificate, and try again.',
    invalid_document: 'This document cannot be signed: it is damaged, protected or not of the expected type. Check the file and try again.',
  }),
});

/** @type {readonly Language[]} */
export const languages = Object.freeze(/** @type {Language[]} */ (['pt-BR', 'en']));

/** The codes whose userMessage asks the person to install or update something: they carry installUrl. */
const installCodes = Object.freeze(/** @type {ErrorCode[]} */ ([
  'extension_missing', 'extension_outdated', 'host_missing', 'host_forbidden', 'host_outdated', 'host_failed',
]));

const options = {
  downloadUrl: defaultDownloadUrl,
  /** @type {Language} */
  lang: 'pt-BR',
  /** @type {Record<Language, Partial<MessageTable>>} */
  messages: { 'pt-BR': {}, en: {} },
  extensionWaitMs: 1000,
};

// Every call has a deadline a little past the extension's own limits, so that the extension's
// answer normally comes first and the page never waits for ever.
const answerLimitMs = 30_000;  // the extension's limit for VERSION and CERT
const consentLimitMs = 120_000;  // the extension's consent window
const margin = 30_000;  // a version check, or a listing ahead in the queue
// While a request waits, the library asks its content script now and then whether it is still
// there: a script whose extension went away answers nothing, or "reloaded".
const pingEveryMs = 2000;

/**
 * @typedef {object} Settings
 * @property {string} [downloadUrl]  where the person gets the extension and the installer: the
 *   installUrl of the errors that ask for an installation or an update, and "{url}" in their userMessage
 * @property {Language} [lang]  the language of userMessage when a call names none ("pt-BR" at first)
 * @property {Partial<Record<Language, Partial<MessageTable>>>} [messages]  the site's own texts,
 *   replacing the library's for those codes ("{url}" stands for downloadUrl); a later call
 *   replaces what an earlier one set for the same code
 */

/**
 * Sets the library's options for every later call.
 * @param {Settings} settings
 */
export function configure(settings) {
  if (settings.downloadUrl !== undefined) {
    if (typeof settings.downloadUrl !== 'string') throw new TypeError('downloadUrl must be a string');
    options.downloadUrl = settings.downloadUrl;
  }
  if (settings.lang !== undefined) options.lang = language(settings.lang, TypeError);
  if (settings.messages !== undefined) {
    const given = settings.messages;
    if (typeof given !== 'object' || given === null) throw new TypeError('messages must be an object');
    for (const [lang, table] of Object.entries(given)) {
      const l = language(lang, TypeError);
      if (typeof table !== 'object' || table === null) throw new TypeError(`messages.${l} must be an object`);
      for (const [code, text] of Object.entries(table)) {
        if (!errorCodes.includes(/** @type {ErrorCode} */ (code)) || typeof text !== 'string') {
          throw new TypeError(`messages.${l}.${code}: must be the text of one of errorCodes`);
        }
      }
    }
    for (const l of languages) Object.assign(options.messages[l], given[l]);
  }
}

/**
 * @param {unknown} value
 * @param {typeof TypeError | null} Refusal  how to refuse another value; null: as invalid_request
 * @returns {Language}
 */
function language(value, Refusal) {
  if (languages.includes(/** @type {Language} */ (value))) return /** @type {Language} */ (value);
  const text = `lang: must be one of ${languages.join(', ')}`;
  throw Refusal ? new Refusal(text) : new QuilloryError('invalid_request', text);
}

/** A failure of the library, the extension or the host. */
export class QuilloryError extends Error {
  /**
   * @param {ErrorCode} code
   * @param {string} message  what went wrong, in English, for developers
   * @param {{lang?: Language}} [options]  the language of userMessage (by default configure's)
   */
  constructor(code, message, { lang } = {}) {
    super(message);
    this.name = 'QuilloryError';
    /** @type {ErrorCode} */
    this.code = code;
    const l = lang !== undefined && languages.includes(lang) ? lang : options.lang;
    const text = options.messages[l][code] ?? defaultMessages[l][code] ?? defaultMessages[l].host_failed;
    /** @type {string | undefined} where to get the extension or the installer, for the codes that ask for it */
    this.installUrl = installCodes.includes(code) ? options.downloadUrl : undefined;
    /** @type {string} what the person should do, in the call's language */
    this.userMessage = text.replaceAll('{url}', () => options.downloadUrl);
  }
}

/**
 * @typedef {object} Status
 * @property {string} extensionVersion
 * @property {string} hostVersion
 * @property {string} api  the host's protocol version
 */

/**
 * A certificate the person shares with this site, fit for signing documents.
 * @typedef {object} SigningCertificate
 * @property {string} id  to pass to sign() and signBatch()
 * @property {string} subject  the subject's distinguished name, as text
 * @property {string} issuer  the issuer's distinguished name, as text
 * @property {Date} notBefore
 * @property {Date} notAfter
 * @property {'A1' | 'A3'} kind  "A1": key in software; "A3": card, token or other device
 * @property {string | undefined} keyProvider  the key storage provider, when known
 * @property {Uint8Array} certificate  DER
 * @property {Uint8Array[]} chain  DER of the issuers the host found, nearest issuer first
 * @property {Holder} holder  who holds it, as the certificate says (describeCertificate)
 */

/**
 * How a signature was made, in WebCrypto's terms: pass it to crypto.subtle.importKey (with the
 * certificate's SubjectPublicKeyInfo) and to crypto.subtle.verify. The hash is always SHA-256,
 * the digest the page sends.
 * @typedef {Readonly<{name: 'ECDSA', namedCurve: 'P-256' | 'P-384' | 'P-521', hash: 'SHA-256'}> |
 *           Readonly<{name: 'RSASSA-PKCS1-v1_5', hash: 'SHA-256'}>} SignatureAlgorithm
 */

/**
 * A signature, with how it was made: PKCS #1 v1.5 for RSA keys, DER ECDSA for elliptic-curve keys.
 * @typedef {Uint8Array & {readonly signatureAlgorithm: SignatureAlgorithm}} SignatureBytes
 */

/**
 * @typedef {{signature: Uint8Array, signatureAlgorithm: SignatureAlgorithm} | {error: QuilloryError}} BatchResult
 *   error: the code sign() would give for that document's failure
 */

/**
 * @typedef {object} CallOptions
 * @property {AbortSignal} [signal]  gives up the call: it rejects with the code "aborted", and a
 *   signing that waits for the person is cancelled (its dialog closes)
 * @property {Language} [lang]  the language of the userMessage of this call's errors
 */

/**
 * @param {CallOptions} [call]
 * @returns {Promise<Status>}
 */
export async function status({ signal, lang } = {}) {
  const answer = await ask({ type: 'VERSION' }, callOf({ signal, lang }), answerLimitMs + 5000);
  return {
    extensionVersion: text(answer.extension_version),
    hostVersion: text(answer.host_version),
    api: text(answer.api),
  };
}

/** @type {Map<string, SignatureAlgorithm>} how each certificate this page listed signs, by id */
const listedAlgorithms = new Map();

/**
 * @typedef {object} ListingOptions
 * @property {AbortSignal} [signal]  see CallOptions
 * @property {Language} [lang]  see CallOptions
 * @property {string} [cpf]  only the certificates of the person with this CPF (punctuation allowed)
 * @property {string} [cnpj]  only the certificates of the company with this CNPJ
 */

/**
 * The certificates the person shares with this site. Unless they chose "Lembrar para este site"
 * before, the extension asks them in a window of its own, which waits up to two minutes. With
 * `cpf` or `cnpj` the window offers only that holder's certificates and names the number.
 * @param {ListingOptions} [options]
 * @returns {Promise<SigningCertificate[]>} the certificates fit for signing documents
 */
export async function listCertificates({ signal, lang, cpf, cnpj } = {}) {
  const call = callOf({ signal, lang });
  /** @type {Record<string, unknown>} */
  const request = { type: 'CERT' };
  if (cpf !== undefined && cnpj !== undefined) throw new QuilloryError('invalid_request', 'cpf, cnpj: one holder at a time', call);
  for (const [key, value] of /** @type {const} */ ([['cpf', cpf], ['cnpj', cnpj]])) {
    if (value === undefined) continue;
    const number = typeof value === 'string' ? value.replace(/[\s./-]/g, '').toUpperCase() : '';
    if (!holderNumberForms[key].test(number)) {
      throw new QuilloryError('invalid_request', `${key}: must be ${key === 'cpf' ? '11 digits' : '14 characters'}, punctuation aside`, call);
    }
    request[key] = number;
  }
  const answer = await ask(request, call, answerLimitMs + consentLimitMs + margin);
  const listed = Array.isArray(answer.certificates) ? answer.certificates : [];
  return listed.map((/** @type {Record<string, unknown>} */ c) => {
    /** @type {SigningCertificate} */
    const certificate = {
      id: text(c.id),
      subject: text(c.subject),
      issuer: text(c.issuer),
      notBefore: new Date(text(c.not_before)),
      notAfter: new Date(text(c.not_after)),
      kind: c.kind === 'A3' ? 'A3' : 'A1',
      keyProvider: typeof c.key_provider === 'string' ? c.key_provider : undefined,
      certificate: fromBase64(c.certificate_der),
      chain: Array.isArray(c.chain_der) ? c.chain_der.map(fromBase64) : [],
      holder: { name: '' },
    };
    certificate.holder = describeCertificate(certificate.certificate);
    try {
      listedAlgorithms.set(certificate.id, subjectPublicKeyInfo(certificate.certificate).signatureAlgorithm);
    } catch {
      // A key this library cannot read: its signatures tell their own form (signatureAlgorithmOf).
    }
    return certificate;
  });
}

/**
 * @typedef {object} SigningOptions
 * @property {AbortSignal} [signal]  see CallOptions
 * @property {Language} [lang]  see CallOptions
 * @property {number} [userInteractionTimeout]  milliseconds the person may take to answer the
 *   dialog, 10 000 to 600 000 (default 120 000); then the dialog closes and the call rejects
 *   with "timeout"
 */

/**
 * Signs one SHA-256 digest with a certificate the person shared with this site. The person
 * confirms in a dialog that names this site, the document name and the certificate.
 * @param {{certificateId: string, digest: Uint8Array | ArrayBuffer, documentName?: string} & SigningOptions} request
 * @returns {Promise<SignatureBytes>} the signature, with its signatureAlgorithm
 */
export async function sign({ certificateId, digest, documentName, signal, lang, userInteractionTimeout }) {
  const call = callOf({ signal, lang });
  /** @type {Record<string, unknown>} */
  const request = { type: 'SIGN', cert_id: certificateId, hash: digestBase64(digest, 'digest', call) };
  if (documentName !== undefined) request.document_hint = documentName;
  const answer = await askSigning(request, call, userInteractionTimeout);
  const signature = fromBase64(answer.signature);
  return /** @type {SignatureBytes} */ (Object.defineProperty(signature, 'signatureAlgorithm', {
    value: signatureAlgorithmOf(certificateId, signature), enumerable: false,
  }));
}

/**
 * Signs 1 to 20 digests with one certificate after one confirmation.
 * @param {{certificateId: string, documents: {digest: Uint8Array | ArrayBuffer, name?: string}[]} & SigningOptions} request
 * @returns {Promise<BatchResult[]>} one entry per document, in order
 */
export async function signBatch({ certificateId, documents, signal, lang, userInteractionTimeout }) {
  const call = callOf({ signal, lang });
  if (!Array.isArray(documents)) throw new QuilloryError('invalid_request', 'documents: must be an array', call);
  const items = documents.map((d, i) => {
    /** @type {Record<string, unknown>} */
    const item = { hash: digestBase64(d?.digest, `documents[${i}].digest`, call) };
    if (d.name !== undefined) item.document_hint = d.name;
    return item;
  });
  const answer = await askSigning({ type: 'SIGN_BATCH', cert_id: certificateId, items }, call,
                                  userInteractionTimeout);
  const results = Array.isArray(answer.signatures) ? answer.signatures : [];
  return results.map((/** @type {Record<string, unknown>} */ r) => {
    if (r.result === 'ok') {
      const signature = fromBase64(r.signature);
      return { signature, signatureAlgorithm: signatureAlgorithmOf(certificateId, signature) };
    }
    // The extension gives each document the code a single signing would have had.
    const code = errorCodes.find((known) => known === r.result) ?? 'signing_failed';
    return { error: new QuilloryError(code, text(r.error_message) || text(r.result), call) };
  });
}

/**
 * How a signature was made: from the certificate this page listed under `certificateId`; for
 * one not listed since the page loaded, from the signature's own form (a DER SEQUENCE of two
 * INTEGERs is ECDSA, its numbers' size naming the curve; anything else PKCS #1 v1.5).
 * @param {string} certificateId
 * @param {Uint8Array} signature
 * @returns {SignatureAlgorithm}
 */
function signatureAlgorithmOf(certificateId, signature) {
  const listed = listedAlgorithms.get(certificateId);
  if (listed) return listed;
  try {
    const numbers = ecdsaNumbers(signature);
    const size = Math.max(...numbers.map((n) => n.length));
    return ecdsaAlgorithm(size <= 32 ? 'P-256' : size <= 48 ? 'P-384' : 'P-521');
  } catch {
    return rsaAlgorithm;
  }
}

/**
 * The SHA-256 digest of a file or of bytes, with the browser's WebCrypto.
 * @param {Blob | ArrayBuffer | ArrayBufferView} data
 * @returns {Promise<Uint8Array>}
 */
export async function sha256(data) {
  const bytes = typeof Blob !== 'undefined' && data instanceof Blob ? await data.arrayBuffer() : data;
  return new Uint8Array(await crypto.subtle.digest('SHA-256', /** @type {BufferSource} */ (bytes)));
}

/**
 * Checks a signature made by sign() or signBatch() against the public key of a listed
 * certificate, with the browser's WebCrypto: ECDSA (P-256, P-384, P-521) and RSA PKCS #1 v1.5,
 * SHA-256.
 * @param {{certificate: Uint8Array, data: Blob | ArrayBuffer | ArrayBufferView, signature: Uint8Array}} input
 *   data: the signed document itself (WebCrypto computes its digest)
 * @returns {Promise<boolean>}
 */
export async function verifySignature({ certificate, data, signature }) {
  const { der, signatureAlgorithm } = subjectPublicKeyInfo(certificate);
  const bytes = /** @type {BufferSource} */ (
    typeof Blob !== 'undefined' && data instanceof Blob ? await data.arrayBuffer() : data);
  const key = await crypto.subtle.importKey('spki', /** @type {BufferSource} */ (der), signatureAlgorithm,
                                            false, ['verify']);
  const signed = signatureAlgorithm.name === 'ECDSA'
    ? ecdsaRawSignature(signature, curveBytes[signatureAlgorithm.namedCurve]) : signature;
  return crypto.subtle.verify(signatureAlgorithm, key, /** @type {BufferSource} */ (signed), bytes);
}

const ecPublicKey = '2a8648ce3d0201';
const rsaEncryption = '2a864886f70d010101';
/** The named curves WebCrypto knows, by the hex of their OIDs. */
const namedCurves = /** @type {Record<string, 'P-256' | 'P-384' | 'P-521'>} */ ({
  '2a8648ce3d030107': 'P-256',
  '2b81040022': 'P-384',
  '2b81040023': 'P-521',
});
/** The size of an ECDSA number on each curve. */
const curveBytes = Object.freeze({ 'P-256': 32, 'P-384': 48, 'P-521': 66 });

/** @type {SignatureAlgorithm} */
const rsaAlgorithm = Object.freeze({ name: 'RSASSA-PKCS1-v1_5', hash: 'SHA-256' });
const ecdsaAlgorithms = {
  'P-256': Object.freeze({ name: 'ECDSA', namedCurve: 'P-256', hash: 'SHA-256' }),
  'P-384': Object.freeze({ name: 'ECDSA', namedCurve: 'P-384', hash: 'SHA-256' }),
  'P-521': Object.freeze({ name: 'ECDSA', namedCurve: 'P-521', hash: 'SHA-256' }),
};

/**
 * @param {'P-256' | 'P-384' | 'P-521'} curve
 * @returns {SignatureAlgorithm}
 */
function ecdsaAlgorithm(curve) {
  return /** @type {SignatureAlgorithm} */ (ecdsaAlgorithms[curve]);
}

/**
 * The SubjectPublicKeyInfo of an X.509 certificate, which of the two supported key kinds it
 * holds, and how the host signs with that key (as sign() gives it).
 * @param {Uint8Array} certificate  DER
 * @returns {{der: Uint8Array, algorithm: 'ECDSA' | 'RSA', signatureAlgorithm: SignatureAlgorithm}}
 */
export function subjectPublicKeyInfo(certificate) {
  const outer = element(certificate, 0);
  const [tbs] = children(certificate, outer);
  if (outer.tag !== 0x30 || tbs?.tag !== 0x30) throw new TypeError('not an X.509 certificate');
  const fields = children(certificate, tbs);
  // [0] version (absent in version 1), serial, signature, issuer, validity, subject, key
  const spki = fields[(fields[0]?.tag === 0xa0 ? 1 : 0) + 5];
  if (spki?.tag !== 0x30) throw new TypeError('certificate without a public key');
  const [algorithm] = children(certificate, spki);
  const [oid, parameters] = children(certificate, algorithm);
  const der = certificate.slice(spki.header, spki.end);
  if (hexOf(certificate, oid) === rsaEncryption) return { der, algorithm: 'RSA', signatureAlgorithm: rsaAlgorithm };
  const curve = parameters && namedCurves[hexOf(certificate, parameters)];
  if (hexOf(certificate, oid) === ecPublicKey && curve) {
    return { der, algorithm: 'ECDSA', signatureAlgorithm: ecdsaAlgorithm(curve) };
  }
  throw new TypeError('the certificate key is neither RSA nor ECDSA on P-256, P-384 or P-521');
}

/**
 * The two numbers r and s of a DER ECDSA signature, without leading zeros.
 * @param {Uint8Array} der
 * @returns {Uint8Array[]}
 */
function ecdsaNumbers(der) {
  const sequence = element(der, 0);
  const numbers = children(der, sequence);
  if (sequence.tag !== 0x30 || sequence.end !== der.length || numbers.length !== 2 ||
      numbers.some((n) => n.tag !== 0x02 || n.end === n.start)) {
    throw new TypeError('not a DER ECDSA signature');
  }
  return numbers.map((n) => {
    let value = der.subarray(n.start, n.end);
    while (value.length > 1 && value[0] === 0) value = value.subarray(1);
    return value;
  });
}

/**
 * A DER ECDSA signature (SEQUENCE of r and s) in the fixed-size form r || s that WebCrypto takes.
 * @param {Uint8Array} der
 * @param {number} size  bytes of each number: 32 for P-256, 48 for P-384, 66 for P-521
 * @returns {Uint8Array}
 */
export function ecdsaRawSignature(der, size) {
  const raw = new Uint8Array(2 * size);
  ecdsaNumbers(der).forEach((value, i) => {
    if (value.length > size) throw new TypeError('ECDSA number larger than the curve');
    raw.set(value, (i + 1) * size - value.length);
  });
  return raw;
}

/**
 * @typedef {{signal?: AbortSignal, lang?: Language}} Call  what every call takes
 */

/**
 * A call's options, its language checked.
 * @param {Call} call
 * @returns {Call}
 */
function callOf({ signal, lang }) {
  return { signal, lang: lang === undefined ? undefined : language(lang, null) };
}

/**
 * @param {Record<string, unknown>} request
 * @param {Call} call
 * @param {unknown} timeout  the page's userInteractionTimeout
 * @returns {Promise<Record<string, any>>}
 */
function askSigning(request, call, timeout) {
  const { min, max } = userInteractionTimeouts;
  if (timeout !== undefined) {
    if (!Number.isInteger(timeout) || /** @type {number} */ (timeout) < min ||
        /** @type {number} */ (timeout) > max) {
      throw new QuilloryError('invalid_request',
                              `userInteractionTimeout: whole milliseconds from ${min} to ${max}`, call);
    }
    request.user_interaction_timeout = timeout;
  }
  const waits = /** @type {number} */ (timeout ?? userInteractionTimeouts.default);
  return ask(request, call, waits + 2 * margin);
}

/**
 * Sends a request to the extension's content script in this frame and waits for its answer, at
 * most `deadlineMs`, or until the call's signal fires.
 * @param {Record<string, unknown>} request
 * @param {Call} call
 * @param {number} deadlineMs
 * @returns {Promise<Record<string, any>>} the answer's members when it succeeded
 */
function ask(request, { signal, lang }, deadlineMs) {
  /**
   * @param {ErrorCode} code
   * @param {string} message
   */
  const error = (code, message) => new QuilloryError(code, message, { lang });
  if (globalThis.isSecureContext === false) {
    // The browser keeps extensions' content scripts and WebCrypto from such a page: nothing would answer.
    return Promise.reject(error('insecure_context',
                                'the page is not a secure context (https, or http on localhost)'));
  }
  if (globalThis.origin === 'null') {
    // A sandboxed frame, or a data: document: no site the dialog could name, and no way to
    // address a message to the extension.
    return Promise.reject(error('invalid_request', 'a page with an opaque origin cannot ask for signatures'));
  }
  if (signal?.aborted) return Promise.reject(error('aborted', 'the signal was aborted'));
  const id = crypto.randomUUID();
  const origin = location.origin;
  // An extension older than the protocol number refuses the member, before anything is done.
  const sent = { ...request, protocol: protocolVersion };
  return new Promise((resolve, reject) => {
    /** @type {ReturnType<typeof setTimeout> | undefined} */
    let silence;
    /** @type {ReturnType<typeof setTimeout> | undefined} */
    let nextPing;
    /**
     * @param {QuilloryError | null} failed
     * @param {Record<string, any>} [answer]
     */
    const settle = (failed, answer) => {
      window.removeEventListener('message', listener);
      signal?.removeEventListener('abort', aborted);
      clearTimeout(silence);
      clearTimeout(nextPing);
      clearTimeout(deadline);
      if (failed) reject(failed);
      else resolve(/** @type {Record<string, any>} */ (answer));
    };
    /** @param {QuilloryError} failed */
    const giveUp = (failed) => {
      // Every way of giving up tells the extension, which drops the request and ends a signing's
      // dialog or a consent window: a late extension must not act on a request nobody awaits.
      window.postMessage({ quillory: 'cancel', id }, origin);
      settle(failed);
    };
    const ping = () => {
      window.postMessage({ quillory: 'ping', id }, origin);
      silence = setTimeout(() => giveUp(error('extension_reloaded',
        'the Quillory extension stopped answering: updated, reloaded or disabled')), options.extensionWaitMs);
    };
    /** @param {MessageEvent} event */
    const listener = (event) => {
      if (event.source !== window || event.origin !== origin) return;
      const data = event.data;
      if (typeof data !== 'object' || data === null || data.id !== id) return;
      if (data.quillory === 'accepted' || data.quillory === 'pending') {
        clearTimeout(silence);
        clearTimeout(nextPing);
        // An extension older than the pings says nothing of them; only the deadline covers it.
        if (data.quillory === 'pending' || data.pings === true) nextPing = setTimeout(ping, pingEveryMs);
      } else if (data.quillory === 'answer') {
        const answer = data.answer;
        if (typeof answer === 'object' && answer !== null && answer.ok === true) settle(null, answer);
        else settle(failureOf(answer, lang));
      }
    };
    const aborted = () => giveUp(error('aborted', 'the signal was aborted'));
    const deadline = setTimeout(() => giveUp(error('timeout', `no answer within ${deadlineMs / 1000} s`)), deadlineMs);
    silence = setTimeout(() => giveUp(error('extension_missing',
      'the Quillory extension did not answer: not installed, or disabled for this site')), options.extensionWaitMs);
    signal?.addEventListener('abort', aborted);
    window.addEventListener('message', listener);
    window.postMessage({ quillory: 'request', id, request: sent }, origin);
  });
}

// How an extension older than the protocol number (0.2.4 and before) refuses it: its checks
// admit only the members they know.
const unknownProtocolMember = /^protocol: not a member of /;

/**
 * @param {any} answer
 * @param {Language | undefined} lang
 * @returns {QuilloryError}
 */
function failureOf(answer, lang) {
  const message = typeof answer?.message === 'string' ? answer.message : 'the extension gave no reason';
  if (answer?.code === 'invalid_request' && unknownProtocolMember.test(message)) {
    return new QuilloryError('extension_outdated',
                             `the Quillory extension is older than this library needs (it said: ${message})`, { lang });
  }
  const code = errorCodes.find((known) => known === answer?.code) ?? 'host_failed';
  return new QuilloryError(code, message, { lang });
}

/**
 * @param {unknown} value
 * @param {string} name
 * @param {Call} call
 * @returns {string}
 */
function digestBase64(value, name, call) {
  let bytes;
  if (value instanceof ArrayBuffer) bytes = new Uint8Array(value);
  else if (ArrayBuffer.isView(value)) bytes = new Uint8Array(value.buffer, value.byteOffset, value.byteLength);
  else throw new QuilloryError('invalid_request', `${name}: must be a Uint8Array or ArrayBuffer`, call);
  if (bytes.length !== 32) {
    throw new QuilloryError('invalid_request', `${name}: a SHA-256 digest has 32 bytes, not ${bytes.length}`, call);
  }
  return toBase64(bytes);
}

/**
 * @param {unknown} value
 * @returns {string}
 */
function text(value) {
  return typeof value === 'string' ? value : '';
}
