// A page's request, checked before anything reaches the host. The page sends the host's own
// request members without nonce and origin, which the extension sets itself; whatever passes is
// rebuilt member by member, so nothing the checks did not see reaches the host.
import { fromBase64, holderNumberForms, protocolVersion, userInteractionTimeouts } from './shared.js';

export const maxRequestBytes = 64 * 1024;
export const maxBatchItems = 20;
export const digestBytes = 32;
const hashAlgorithm = 'SHA-256';
/**
 * The protocol numbers this extension serves: every library since the first (which sent none,
 * counted as 1) up to the one of this tree.
 */
export const servedProtocols = Object.freeze({ min: 1, max: protocolVersion });

/** The members each kind of request may carry besides "type". */
const membersOf = /** @type {Record<string, string[]>} */ ({
  VERSION: [],
  CERT: ['cpf', 'cnpj'],
  SIGN: ['cert_id', 'hash', 'hash_algorithm', 'document_hint', 'user_interaction_timeout'],
  SIGN_BATCH: ['cert_id', 'items', 'user_interaction_timeout'],
});
const itemMembers = ['hash', 'hash_algorithm', 'document_hint'];

/**
 * @typedef {{hash: string, hash_algorithm: string, document_hint?: string}} HostItem
 * @typedef {{type: string, cert_id?: string, hash?: string, hash_algorithm?: string,
 *            document_hint?: string, items?: HostItem[]}} HostRequest
 *   a request as the host takes it, still without nonce and origin
 * @typedef {{request: HostRequest, interactionMs: number, holder?: import('./holder.js').AskedHolder}} CheckedRequest
 *   interactionMs: how long a signing may wait for the person (the extension's, never the host's);
 *   holder: the holder a listing asks for (the extension's too: the host lists them all)
 * @typedef {{code: 'invalid_request' | 'extension_outdated', error: string}} Refused
 *   error names the member at fault; extension_outdated: the page's library is newer than this extension
 */

class Refusal extends Error {
  /**
   * @param {string} message
   * @param {Refused['code']} code
   */
  constructor(message, code = 'invalid_request') {
    super(message);
    this.code = code;
  }
}

/**
 * @param {unknown} text  the page's request as JSON text
 * @returns {CheckedRequest | Refused}
 */
export function checkPageRequest(text) {
  try {
    return check(text);
  } catch (e) {
    if (e instanceof Refusal) return { code: e.code, error: e.message };
    throw e;
  }
}

/**
 * @param {unknown} text
 * @returns {CheckedRequest}
 */
function check(text) {
  if (typeof text !== 'string') refuse('request: not JSON text');
  if (new TextEncoder().encode(text).length > maxRequestBytes) {
    refuse(`request: larger than ${maxRequestBytes} bytes`);
  }
  let value;
  try {
    value = JSON.parse(text);
  } catch {
    refuse('request: not JSON');
  }
  const page = objectOf(value, 'request');
  // The host matches member names without regard to case: so does this refusal.
  for (const name of Object.keys(page)) {
    const lower = name.toLowerCase();
    if (lower === 'origin') {
      refuse(`${name}: the extension sets the origin from the browser's record of the page`);
    }
    if (lower === 'nonce') refuse(`${name}: the extension chooses the nonce`);
  }
  // Before the members: a newer library may send kinds and members this extension does not know.
  protocol(page.protocol);
  const type = page.type;
  if (typeof type !== 'string' || !Object.hasOwn(membersOf, type)) {
    refuse(`type: must be one of ${Object.keys(membersOf).join(', ')}`);
  }
  onlyMembers(page, ['type', 'protocol', ...membersOf[type]], `a ${type} request`, '');
  /** @type {HostRequest} */
  const request = { type };
  if (type === 'SIGN') {
    request.cert_id = certificateID(page.cert_id);
    request.hash = digest(page.hash, 'hash');
    request.hash_algorithm = algorithm(page.hash_algorithm, 'hash_algorithm');
    const hint = optionalText(page.document_hint, 'document_hint');
    if (hint !== undefined) request.document_hint = hint;
  } else if (type === 'SIGN_BATCH') {
    request.cert_id = certificateID(page.cert_id);
    request.items = items(page.items);
  }
  const checked = { request, interactionMs: interaction(page.user_interaction_timeout) };
  return type === 'CERT' ? holderAsked(checked, page) : checked;
}

/**
 * @param {CheckedRequest} checked
 * @param {Record<string, unknown>} page  a CERT request
 * @returns {CheckedRequest}
 */
function holderAsked(checked, page) {
  if (page.cpf !== undefined && page.cnpj !== undefined) refuse('cpf, cnpj: one holder at a time');
  if (page.cpf !== undefined) {
    if (typeof page.cpf !== 'string' || !holderNumberForms.cpf.test(page.cpf)) refuse('cpf: must be 11 digits');
    return { ...checked, holder: { cpf: page.cpf } };
  }
  if (page.cnpj !== undefined) {
    if (typeof page.cnpj !== 'string' || !holderNumberForms.cnpj.test(page.cnpj)) refuse('cnpj: must be 14 characters');
    return { ...checked, holder: { cnpj: page.cnpj } };
  }
  return checked;
}

/**
 * @param {unknown} value  the protocol number the page's library speaks; none: the first
 */
function protocol(value) {
  if (value === undefined) return;
  if (!Number.isInteger(value) || /** @type {number} */ (value) < 1) {
    refuse('protocol: must be a whole number from 1');
  }
  const { min, max } = servedProtocols;
  if (/** @type {number} */ (value) > max) {
    refuse(`protocol: the page's library speaks ${value}, this extension serves ${min} to ${max}; ` +
           'the extension must be updated', 'extension_outdated');
  }
  if (/** @type {number} */ (value) < min) {
    refuse(`protocol: the page's library speaks ${value}, this extension serves ${min} to ${max}; ` +
           'the page library must be updated');
  }
}

/**
 * @param {unknown} value  milliseconds, or undefined for the default
 * @returns {number}
 */
function interaction(value) {
  const { default: defaultMs, min, max } = userInteractionTimeouts;
  if (value === undefined) return defaultMs;
  if (!Number.isInteger(value) || /** @type {number} */ (value) < min ||
      /** @type {number} */ (value) > max) {
    refuse(`user_interaction_timeout: whole milliseconds from ${min} to ${max}`);
  }
  return /** @type {number} */ (value);
}

/**
 * @param {string} message
 * @param {Refused['code']} [code]
 * @returns {never}
 */
function refuse(message, code) {
  throw new Refusal(message, code);
}

/**
 * @param {unknown} value
 * @param {string} name
 * @returns {Record<string, unknown>}
 */
function objectOf(value, name) {
  if (typeof value !== 'object' || value === null || Array.isArray(value)) {
    refuse(`${name}: must be a JSON object`);
  }
  return /** @type {Record<string, unknown>} */ (value);
}

/**
 * @param {Record<string, unknown>} object
 * @param {string[]} allowed
 * @param {string} what
 * @param {string} prefix
 */
function onlyMembers(object, allowed, what, prefix) {
  for (const name of Object.keys(object)) {
    if (!allowed.includes(name)) refuse(`${prefix}${name}: not a member of ${what}`);
  }
}

/**
 * @param {unknown} value
 * @returns {string}
 */
function certificateID(value) {
  if (typeof value !== 'string' || value === '') {
    refuse('cert_id: must be the non-empty id of a listed certificate');
  }
  return value;
}

/**
 * @param {unknown} value
 * @param {string} name
 * @returns {string}
 */
function digest(value, name) {
  if (typeof value !== 'string') refuse(`${name}: must be the base64 of a SHA-256 digest`);
  let bytes;
  try {
    bytes = fromBase64(value);
  } catch {
    refuse(`${name}: not padded standard base64`);
  }
  if (bytes.length !== digestBytes) {
    refuse(`${name}: a SHA-256 digest has ${digestBytes} bytes, not ${bytes.length}`);
  }
  return value;
}

/**
 * @param {unknown} value
 * @param {string} name
 * @returns {string}
 */
function algorithm(value, name) {
  if (value !== undefined && value !== hashAlgorithm) refuse(`${name}: only "${hashAlgorithm}"`);
  return hashAlgorithm;
}

/**
 * @param {unknown} value
 * @param {string} name
 * @returns {string | undefined}
 */
function optionalText(value, name) {
  if (value !== undefined && typeof value !== 'string') refuse(`${name}: must be a string`);
  return value;
}

/**
 * @param {unknown} value
 * @returns {HostItem[]}
 */
function items(value) {
  if (!Array.isArray(value) || value.length < 1 || value.length > maxBatchItems) {
    refuse(`items: a batch holds 1 to ${maxBatchItems} documents`);
  }
  return value.map((entry, i) => {
    const name = `items[${i}]`;
    const item = objectOf(entry, name);
    onlyMembers(item, itemMembers, 'a batch item', `${name}.`);
    /** @type {HostItem} */
    const checked = {
      hash: digest(item.hash, `${name}.hash`),
      hash_algorithm: algorithm(item.hash_algorithm, `${name}.hash_algorithm`),
    };
    const hint = optionalText(item.document_hint, `${name}.document_hint`);
    if (hint !== undefined) checked.document_hint = hint;
    return checked;
  });
}
