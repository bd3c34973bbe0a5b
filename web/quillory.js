// Quillory's page library: signatures made with the certificates of the user's own computer,
// through the Quillory extension and the Quillory host. One ES module without dependencies:
//   import { listCertificates, sign, sha256 } from './quillory.js';
// Every failure is a QuilloryError with a code, an English message for developers and a
// Portuguese userMessage that tells the person what to do.

/**
 * @typedef {'extension_missing' | 'extension_reloaded' | 'host_missing' | 'host_forbidden' |
 *   'host_outdated' | 'host_failed' | 'busy' | 'timeout' | 'aborted' | 'permission_denied' |
 *   'invalid_request' | 'no_certificate' | 'user_cancelled' | 'signing_failed' | 'invalid_document'} ErrorCode
 */

/**
 * The codes of a QuilloryError.
 * @type {readonly ErrorCode[]}
 */
export const errorCodes = Object.freeze([
  'extension_missing', 'extension_reloaded', 'host_missing', 'host_forbidden', 'host_outdated',
  'host_failed', 'busy', 'timeout', 'aborted', 'permission_denied', 'invalid_request',
  'no_certificate', 'user_cancelled', 'signing_failed', 'invalid_document',
]);

const options = { downloadUrl: 'https://quillory.example/instalar', extensionWaitMs: 1000 };

// Every call has a deadline a little past the extension's own limits, so that the extension's
// answer normally comes first and the page never waits for ever.
const answerLimitMs = 30_000;  // the extension's limit for VERSION and CERT
const consentLimitMs = 120_000;  // the extension's consent window
const margin = 30_000;  // a version check, or a listing ahead in the queue
/** How long a signing may wait for the person, as the page may choose it. */
export const userInteractionTimeouts = Object.freeze({ default: 120_000, min: 10_000, max: 600_000 });
// While a request waits, the library asks its content script now and then whether it is still
// there: a script whose extension went away answers nothing, or "reloaded".
const pingEveryMs = 2000;

/**
 * Sets the library's options.
 * @param {{downloadUrl?: string}} settings
 *   downloadUrl: the address where the person gets the extension and the installer, named in the
 *   userMessage of the errors that ask for an installation or an update
 */
export function configure(settings) {
  if (settings.downloadUrl !== undefined) {
    if (typeof settings.downloadUrl !== 'string') throw new TypeError('downloadUrl must be a string');
    options.downloadUrl = settings.downloadUrl;
  }
}

/** @type {Record<string, (url: string) => string>} */
const userMessages = {
  extension_missing: (url) =>
    `Instale a extensão Quillory neste navegador para assinar documentos (${url}) e recarregue a página.`,
  host_missing: (url) =>
    `O Quillory não está instalado neste computador. Baixe e execute o instalador (${url}) e tente de novo.`,
  host_forbidden: (url) =>
    `O Quillory deste computador não reconhece a extensão. Execute o instalador de novo (${url}) e tente de novo.`,
  host_outdated: (url) =>
    `O Quillory deste computador está desatualizado. Baixe e execute o instalador atual (${url}) e tente de novo.`,
  host_failed: (url) =>
    `O Quillory parou de responder. Tente de novo; se o problema continuar, execute o instalador de novo (${url}).`,
  busy: () => 'Já existe uma assinatura aguardando confirmação. Conclua ou cancele essa assinatura e tente de novo.',
  timeout: () => 'O Quillory demorou demais para responder. Tente de novo.',
  aborted: () => 'O pedido foi interrompido antes de terminar. Tente de novo.',
  permission_denied: () =>
    'Este site não tem permissão para ver ou usar seus certificados. Se isso foi engano, aguarde um minuto, tente de novo e clique em “Permitir” na janela do Quillory.',
  extension_reloaded: () =>
    'A extensão Quillory foi atualizada ou reiniciada. Recarregue a página e tente de novo.',
  invalid_request: () => 'Este site fez um pedido de assinatura inválido. Avise o responsável pelo site.',
  no_certificate: () =>
    'Nenhum certificado para assinatura foi encontrado. Conecte o cartão ou token, ou instale o certificado, e tente de novo.',
  user_cancelled: () => 'A assinatura foi cancelada.',
  signing_failed: () =>
    'Não foi possível assinar. Verifique o cartão ou token e o certificado e tente de novo.',
  invalid_document: () =>
    'Este documento não pode ser assinado: está danificado, protegido ou não é do tipo esperado. Verifique o arquivo e tente de novo.',
};

/** A failure of the library, the extension or the host. */
export class QuilloryError extends Error {
  /**
   * @param {ErrorCode} code
   * @param {string} message  what went wrong, in English, for developers
   */
  constructor(code, message) {
    super(message);
    this.name = 'QuilloryError';
    /** @type {ErrorCode} */
    this.code = code;
    /** @type {string} what the person should do, in Portuguese */
    this.userMessage = (userMessages[code] ?? userMessages.host_failed)(options.downloadUrl);
  }
}

/**
 * @typedef {object} Status
 * @property {string} extensionVersion
 * @property {string} hostVersion
 * @property {string} api  the host's protocol version
 */

/**
 * @typedef {object} Certificate
 * @property {string} id  to pass to sign() and signBatch()
 * @property {string} subject  the subject's distinguished name, as text
 * @property {string} issuer  the issuer's distinguished name, as text
 * @property {Date} notBefore
 * @property {Date} notAfter
 * @property {string} kind  "A1" (key in software) or "A3" (card, token or other device)
 * @property {string | undefined} keyProvider  the key storage provider, when known
 * @property {Uint8Array} certificate  DER
 * @property {Uint8Array[]} chain  DER of the issuers the host found, nearest issuer first
 */

/**
 * @typedef {{signature: Uint8Array} | {error: QuilloryError}} BatchResult
 */

/**
 * @typedef {object} CallOptions
 * @property {AbortSignal} [signal]  gives up the call: it rejects with the code "aborted", and a
 *   signing that waits for the person is cancelled (its dialog closes)
 */

/**
 * @param {CallOptions} [call]
 * @returns {Promise<Status>}
 */
export async function status({ signal } = {}) {
  const answer = await ask({ type: 'VERSION' }, signal, answerLimitMs + 5000);
  return {
    extensionVersion: text(answer.extension_version),
    hostVersion: text(answer.host_version),
    api: text(answer.api),
  };
}

/**
 * The certificates the person shares with this site. Unless they chose "Lembrar para este site"
 * before, the extension asks them in a window of its own, which waits up to two minutes.
 * @param {CallOptions} [call]
 * @returns {Promise<Certificate[]>} the certificates fit for signing documents
 */
export async function listCertificates({ signal } = {}) {
  const answer = await ask({ type: 'CERT' }, signal, answerLimitMs + consentLimitMs + margin);
  const listed = Array.isArray(answer.certificates) ? answer.certificates : [];
  return listed.map((/** @type {Record<string, unknown>} */ c) => ({
    id: text(c.id),
    subject: text(c.subject),
    issuer: text(c.issuer),
    notBefore: new Date(text(c.not_before)),
    notAfter: new Date(text(c.not_after)),
    kind: text(c.kind),
    keyProvider: typeof c.key_provider === 'string' ? c.key_provider : undefined,
    certificate: fromBase64(c.certificate_der),
    chain: Array.isArray(c.chain_der) ? c.chain_der.map(fromBase64) : [],
  }));
}

/**
 * @typedef {object} SigningOptions
 * @property {AbortSignal} [signal]  see CallOptions
 * @property {number} [userInteractionTimeout]  milliseconds the person may take to answer the
 *   dialog, 10 000 to 600 000 (default 120 000); then the dialog closes and the call rejects
 *   with "timeout"
 */

/**
 * Signs one SHA-256 digest with a certificate the person shared with this site. The person
 * confirms in a dialog that names this site, the document name and the certificate.
 * @param {{certificateId: string, digest: Uint8Array | ArrayBuffer, documentName?: string} & SigningOptions} request
 * @returns {Promise<Uint8Array>} PKCS #1 v1.5 for RSA keys, DER ECDSA for elliptic-curve keys
 */
export async function sign({ certificateId, digest, documentName, signal, userInteractionTimeout }) {
  /** @type {Record<string, unknown>} */
  const request = { type: 'SIGN', cert_id: certificateId, hash: digestBase64(digest, 'digest') };
  if (documentName !== undefined) request.document_hint = documentName;
  const answer = await askSigning(request, signal, userInteractionTimeout);
  return fromBase64(answer.signature);
}

/**
 * Signs 1 to 20 digests with one certificate after one confirmation.
 * @param {{certificateId: string, documents: {digest: Uint8Array | ArrayBuffer, name?: string}[]} & SigningOptions} request
 * @returns {Promise<BatchResult[]>} one entry per document, in order
 */
export async function signBatch({ certificateId, documents, signal, userInteractionTimeout }) {
  if (!Array.isArray(documents)) throw new QuilloryError('invalid_request', 'documents: must be an array');
  const items = documents.map((d, i) => {
    /** @type {Record<string, unknown>} */
    const item = { hash: digestBase64(d?.digest, `documents[${i}].digest`) };
    if (d.name !== undefined) item.document_hint = d.name;
    return item;
  });
  const answer = await askSigning({ type: 'SIGN_BATCH', cert_id: certificateId, items }, signal,
                                  userInteractionTimeout);
  const results = Array.isArray(answer.signatures) ? answer.signatures : [];
  return results.map((/** @type {Record<string, unknown>} */ r) => r.result === 'ok'
    ? { signature: fromBase64(r.signature) }
    : { error: new QuilloryError('signing_failed', text(r.error_message) || text(r.result)) });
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
 * certificate, with the browser's WebCrypto: ECDSA P-256 and RSA PKCS #1 v1.5, SHA-256.
 * @param {{certificate: Uint8Array, data: Blob | ArrayBuffer | ArrayBufferView, signature: Uint8Array}} input
 *   data: the signed document itself (WebCrypto computes its digest)
 * @returns {Promise<boolean>}
 */
export async function verifySignature({ certificate, data, signature }) {
  const spki = subjectPublicKeyInfo(certificate);
  const key = /** @type {BufferSource} */ (spki.der);
  const bytes = /** @type {BufferSource} */ (
    typeof Blob !== 'undefined' && data instanceof Blob ? await data.arrayBuffer() : data);
  if (spki.algorithm === 'ECDSA') {
    const ec = await crypto.subtle.importKey('spki', key, { name: 'ECDSA', namedCurve: 'P-256' }, false,
                                             ['verify']);
    const raw = /** @type {BufferSource} */ (ecdsaRawSignature(signature, 32));
    return crypto.subtle.verify({ name: 'ECDSA', hash: 'SHA-256' }, ec, raw, bytes);
  }
  const rsa = await crypto.subtle.importKey('spki', key, { name: 'RSASSA-PKCS1-v1_5', hash: 'SHA-256' },
                                            false, ['verify']);
  return crypto.subtle.verify('RSASSA-PKCS1-v1_5', rsa, /** @type {BufferSource} */ (signature), bytes);
}

/**
 * @typedef {{tag: number, header: number, start: number, end: number}} Element  one DER element
 */

/**
 * @param {Uint8Array} der
 * @param {number} at
 * @returns {Element}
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
 * @param {Element} parent
 * @returns {Element[]}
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
 * @param {Element} e
 * @returns {string}
 */
function hexOf(der, e) {
  return Array.from(der.subarray(e.start, e.end), (b) => b.toString(16).padStart(2, '0')).join('');
}

const ecPublicKey = '2a8648ce3d0201';
const prime256v1 = '2a8648ce3d030107';
const rsaEncryption = '2a864886f70d010101';

/**
 * The SubjectPublicKeyInfo of an X.509 certificate, and which of the two supported key kinds it holds.
 * @param {Uint8Array} certificate  DER
 * @returns {{der: Uint8Array, algorithm: 'ECDSA' | 'RSA'}}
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
  if (hexOf(certificate, oid) === rsaEncryption) return { der, algorithm: 'RSA' };
  if (hexOf(certificate, oid) === ecPublicKey && parameters && hexOf(certificate, parameters) === prime256v1) {
    return { der, algorithm: 'ECDSA' };
  }
  throw new TypeError('the certificate key is neither RSA nor ECDSA P-256');
}

/**
 * A DER ECDSA signature (SEQUENCE of r and s) in the fixed-size form r || s that WebCrypto takes.
 * @param {Uint8Array} der
 * @param {number} size  bytes of each number: 32 for P-256
 * @returns {Uint8Array}
 */
export function ecdsaRawSignature(der, size) {
  const sequence = element(der, 0);
  const numbers = children(der, sequence);
  if (sequence.tag !== 0x30 || sequence.end !== der.length || numbers.length !== 2 ||
      numbers.some((n) => n.tag !== 0x02)) {
    throw new TypeError('not a DER ECDSA signature');
  }
  const raw = new Uint8Array(2 * size);
  numbers.forEach((n, i) => {
    let value = der.subarray(n.start, n.end);
    while (value.length > 1 && value[0] === 0) value = value.subarray(1);
    if (value.length > size) throw new TypeError('ECDSA number larger than the curve');
    raw.set(value, (i + 1) * size - value.length);
  });
  return raw;
}

let lastID = 0;

/**
 * @param {Record<string, unknown>} request
 * @param {AbortSignal | undefined} signal
 * @param {unknown} timeout  the page's userInteractionTimeout
 * @returns {Promise<Record<string, any>>}
 */
function askSigning(request, signal, timeout) {
  const { min, max } = userInteractionTimeouts;
  if (timeout !== undefined) {
    if (!Number.isInteger(timeout) || /** @type {number} */ (timeout) < min ||
        /** @type {number} */ (timeout) > max) {
      throw new QuilloryError('invalid_request',
                              `userInteractionTimeout: whole milliseconds from ${min} to ${max}`);
    }
    request.user_interaction_timeout = timeout;
  }
  const waits = /** @type {number} */ (timeout ?? userInteractionTimeouts.default);
  return ask(request, signal, waits + 2 * margin);
}

/**
 * Sends a request to the extension's content script in this frame and waits for its answer, at
 * most `deadlineMs`, or until `signal` fires.
 * @param {Record<string, unknown>} request
 * @param {AbortSignal | undefined} signal
 * @param {number} deadlineMs
 * @returns {Promise<Record<string, any>>} the answer's members when it succeeded
 */
function ask(request, signal, deadlineMs) {
  const id = `quillory-${Date.now()}-${++lastID}`;
  const origin = location.origin;
  if (globalThis.origin === 'null') {
    // A sandboxed frame, or a data: document: no site the dialog could name, and no way to
    // address a message to the extension.
    return Promise.reject(new QuilloryError('invalid_request',
                                            'a page with an opaque origin cannot ask for signatures'));
  }
  if (signal?.aborted) return Promise.reject(new QuilloryError('aborted', 'the signal was aborted'));
  return new Promise((resolve, reject) => {
    /** @type {ReturnType<typeof setTimeout> | undefined} */
    let silence;
    /** @type {ReturnType<typeof setTimeout> | undefined} */
    let nextPing;
    /**
     * @param {QuilloryError | null} error
     * @param {Record<string, any>} [answer]
     */
    const settle = (error, answer) => {
      window.removeEventListener('message', listener);
      signal?.removeEventListener('abort', aborted);
      clearTimeout(silence);
      clearTimeout(nextPing);
      clearTimeout(deadline);
      if (error) reject(error);
      else resolve(/** @type {Record<string, any>} */ (answer));
    };
    /** @param {QuilloryError} error */
    const giveUp = (error) => {
      // The extension drops the request, and ends a signing's dialog.
      window.postMessage({ quillory: 'cancel', id }, origin);
      settle(error);
    };
    const ping = () => {
      window.postMessage({ quillory: 'ping', id }, origin);
      silence = setTimeout(() => settle(new QuilloryError('extension_reloaded',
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
        else settle(failureOf(answer));
      }
    };
    const aborted = () => giveUp(new QuilloryError('aborted', 'the signal was aborted'));
    const deadline = setTimeout(() => giveUp(new QuilloryError('timeout',
      `no answer within ${deadlineMs / 1000} s`)), deadlineMs);
    silence = setTimeout(() => settle(new QuilloryError('extension_missing',
      'the Quillory extension did not answer: not installed, or disabled for this site')), options.extensionWaitMs);
    signal?.addEventListener('abort', aborted);
    window.addEventListener('message', listener);
    window.postMessage({ quillory: 'request', id, request }, origin);
  });
}

/**
 * @param {any} answer
 * @returns {QuilloryError}
 */
function failureOf(answer) {
  const code = errorCodes.find((known) => known === answer?.code) ?? 'host_failed';
  const message = typeof answer?.message === 'string' ? answer.message : 'the extension gave no reason';
  return new QuilloryError(code, message);
}

/**
 * @param {unknown} value
 * @param {string} name
 * @returns {string}
 */
function digestBase64(value, name) {
  let bytes;
  if (value instanceof ArrayBuffer) bytes = new Uint8Array(value);
  else if (ArrayBuffer.isView(value)) bytes = new Uint8Array(value.buffer, value.byteOffset, value.byteLength);
  else throw new QuilloryError('invalid_request', `${name}: must be a Uint8Array or ArrayBuffer`);
  if (bytes.length !== 32) {
    throw new QuilloryError('invalid_request', `${name}: a SHA-256 digest has 32 bytes, not ${bytes.length}`);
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

/**
 * @param {Uint8Array} bytes
 * @returns {string}
 */
export function toBase64(bytes) {
  let binary = '';
  for (let i = 0; i < bytes.length; i += 0x8000) {
    binary += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  }
  return btoa(binary);
}

/**
 * @param {unknown} value  standard base64 with padding
 * @returns {Uint8Array}
 */
export function fromBase64(value) {
  const binary = atob(text(value));
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
  return bytes;
}
