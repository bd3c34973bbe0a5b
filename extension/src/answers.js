// The host's answer to one request, checked and turned into the page's answer. An answer that
// does not fit the request it should answer is a host failure: the page never sees it.
import { failure, hostCodes } from './errors.js';
import { fromBase64 } from './shared.js';

/**
 * @typedef {import('./errors.js').Failure} Failure
 * @typedef {{ok: true, [member: string]: unknown}} Success
 * @typedef {Success | Failure} PageAnswer
 */

/**
 * @param {string} type  the request's kind
 * @param {string} nonce  the nonce the extension sent with it
 * @param {unknown} answer  what the host wrote back
 * @param {number} itemCount  the batch's size (SIGN_BATCH)
 * @returns {PageAnswer}
 */
export function pageAnswer(type, nonce, answer, itemCount = 0) {
  if (typeof answer !== 'object' || answer === null || Array.isArray(answer)) {
    return unusable('not a JSON object');
  }
  const a = /** @type {Record<string, unknown>} */ (answer);
  if (a.nonce !== nonce) return unusable('an answer to another request (nonce differs)');
  if (a.result !== 'ok') {
    const code = hostCodes.find((c) => c === a.result);
    if (code) {
      const text = typeof a.error_message === 'string' && a.error_message !== ''
        ? a.error_message : defaultMessages[code];
      return failure(code, text);
    }
    return unusable(`result ${JSON.stringify(a.result)}`);
  }
  switch (type) {
    case 'VERSION':
      if (typeof a.host_version !== 'string' || typeof a.api !== 'string') {
        return unusable('VERSION without host_version or api');
      }
      return { ok: true, host_version: a.host_version, api: a.api };
    case 'CERT': {
      const certificates = a.certificates ?? [];
      if (!Array.isArray(certificates) || !certificates.every(isCertificate)) {
        return unusable('a listing with a malformed certificate');
      }
      return { ok: true, certificates };
    }
    case 'SIGN':
      if (!isBase64(a.signature)) return unusable('SIGN without a base64 signature');
      return { ok: true, signature: a.signature };
    case 'SIGN_BATCH': {
      const signatures = a.signatures;
      if (!Array.isArray(signatures) || signatures.length !== itemCount ||
          !signatures.every(isSignatureItem)) {
        return unusable('SIGN_BATCH without one result per document');
      }
      return { ok: true, signatures: signatures.map(batchItem) };
    }
    default:
      return unusable(`an answer to the unknown kind ${type}`);
  }
}

const defaultMessages = /** @type {Record<string, string>} */ ({
  invalid_request: 'the host refused the request',
  no_certificate: 'no such certificate',
  user_cancelled: 'the user did not allow the signing',
  signing_failed: 'the signing failed',
});

/**
 * @param {string} what
 * @returns {Failure}
 */
function unusable(what) {
  return failure('host_failed', `the Quillory host answered something unusable: ${what}`);
}

/**
 * @param {unknown} value
 * @returns {boolean}
 */
function isBase64(value) {
  if (value === '') return false;
  try {
    fromBase64(value);
    return true;
  } catch {
    return false;
  }
}

/**
 * @param {unknown} value
 * @returns {boolean}
 */
function isCertificate(value) {
  if (typeof value !== 'object' || value === null) return false;
  const c = /** @type {Record<string, unknown>} */ (value);
  const texts = ['id', 'subject', 'issuer', 'not_before', 'not_after'];
  return texts.every((name) => typeof c[name] === 'string') && (c.kind === 'A1' || c.kind === 'A3') &&
    (c.key_provider === undefined || typeof c.key_provider === 'string') &&
    isBase64(c.certificate_der) &&
    (c.chain_der === undefined || (Array.isArray(c.chain_der) && c.chain_der.every(isBase64)));
}

/**
 * @param {unknown} value
 * @returns {boolean}
 */
function isSignatureItem(value) {
  if (typeof value !== 'object' || value === null) return false;
  const s = /** @type {Record<string, unknown>} */ (value);
  if (s.result === 'ok') return isBase64(s.signature);
  return typeof s.result === 'string' &&
    (s.error_message === undefined || typeof s.error_message === 'string');
}

// The host tells no failure of a batch item apart (each is "signing_failed" with the error's
// text) where it tells those of SIGN apart; its texts for them are fixed, so each item gets the
// code SIGN would have had.
const itemCodes = /** @type {[string, import('./errors.js').ErrorCode][]} */ ([
  ['signer: user cancelled the operation', 'user_cancelled'],  // a key's PIN prompt, refused
  ['signer: certificate not found', 'no_certificate'],
  ['hash is not valid base64', 'invalid_request'],
  ['unsupported hash_algorithm ', 'invalid_request'],
  ['hash must be ', 'invalid_request'],
]);

/**
 * One checked batch item as the page gets it: "ok" with its signature, or a failure code and text.
 * @param {Record<string, unknown>} item
 * @returns {{result: 'ok', signature: unknown} | {result: import('./errors.js').ErrorCode, error_message: string}}
 */
function batchItem(item) {
  if (item.result === 'ok') return { result: 'ok', signature: item.signature };
  const text = typeof item.error_message === 'string' ? item.error_message : '';
  const named = hostCodes.find((c) => c === item.result && c !== 'signing_failed');
  const code = named ?? itemCodes.find(([start]) => text.startsWith(start))?.[1] ?? 'signing_failed';
  return { result: code, error_message: text || defaultMessages[code] };
}
