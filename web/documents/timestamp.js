// RFC 3161 time stamps over a signature value (baseline B-T): the request, the transport (HTTP
// from the page, or the site's own function), and the checks before a token is embedded.
import * as asn1js from 'asn1js';
import * as pkijs from 'pkijs';
import { QuilloryError } from '../quillory.js';
import { describe, equalBytes, ownBuffer, sha256 } from './bytes.js';
import { hashOids } from './cms.js';

/**
 * @typedef {{url: string} | ((request: Uint8Array) => Promise<Uint8Array | ArrayBuffer>)} Timestamp
 *   url: an authority that takes application/timestamp-query by POST; a function carries the
 *   DER request itself (through the site's server, say) and gives back the DER response
 */

/**
 * @param {unknown} timestamp
 * @returns {Timestamp | undefined}
 */
export function checkTimestamp(timestamp) {
  if (timestamp === undefined || typeof timestamp === 'function') return /** @type {Timestamp | undefined} */ (timestamp);
  const t = /** @type {{url?: unknown}} */ (timestamp);
  if (typeof t === 'object' && t !== null && typeof t.url === 'string' && /^https?:\/\//.test(t.url)) {
    return /** @type {Timestamp} */ (t);
  }
  throw new QuilloryError('invalid_request', 'timestamp: must be {url} (http or https) or an async function');
}

/**
 * The token (DER ContentInfo) of a time stamp over a signature value.
 * @param {Timestamp} timestamp
 * @param {Uint8Array} signature
 * @param {AbortSignal} [signal]
 * @returns {Promise<Uint8Array>}
 */
export async function timeStampToken(timestamp, signature, signal) {
  const imprint = await sha256(signature);
  const nonce = crypto.getRandomValues(new Uint8Array(12));
  nonce[0] = (nonce[0] & 0x7f) | 0x01;  // positive, minimal
  const request = new pkijs.TimeStampReq({
    version: 1,
    messageImprint: new pkijs.MessageImprint({
      hashAlgorithm: new pkijs.AlgorithmIdentifier({ algorithmId: hashOids['SHA-256'] }),
      hashedMessage: new asn1js.OctetString({ valueHex: ownBuffer(imprint) }),
    }),
    nonce: new asn1js.Integer({ valueHex: ownBuffer(nonce) }),
    certReq: true,
  });
  const der = new Uint8Array(request.toSchema().toBER());
  let answer;
  try {
    if (typeof timestamp === 'function') {
      answer = await timestamp(der);
    } else {
      const response = await fetch(timestamp.url, {
        method: 'POST', headers: { 'Content-Type': 'application/timestamp-query' }, body: der, signal,
      });
      if (!response.ok) throw new Error(`HTTP status ${response.status}`);
      answer = await response.arrayBuffer();
    }
  } catch (e) {
    if (signal?.aborted) throw signal.reason;
    throw new QuilloryError('signing_failed', `time stamp: the authority did not answer (${describe(e)})`);
  }
  return checkResponse(answer instanceof ArrayBuffer ? new Uint8Array(answer) : answer, imprint, nonce);
}

/**
 * @param {unknown} answer
 * @param {Uint8Array} imprint
 * @param {Uint8Array} nonce
 * @returns {Uint8Array}
 */
function checkResponse(answer, imprint, nonce) {
  const fail = (/** @type {string} */ why) => new QuilloryError('signing_failed', `time stamp: ${why}`);
  if (!(answer instanceof Uint8Array)) throw fail('the answer is not bytes');
  let response;
  let info;
  try {
    response = pkijs.TimeStampResp.fromBER(ownBuffer(answer));
  } catch {
    throw fail('the answer is not a time-stamp response');
  }
  if (response.status.status !== 0 && response.status.status !== 1) {
    throw fail(`the authority refused (status ${response.status.status})`);
  }
  if (!response.timeStampToken) throw fail('granted without a token');
  try {
    const signed = new pkijs.SignedData({ schema: response.timeStampToken.content });
    const content = signed.encapContentInfo.eContent;
    if (!content) throw new Error();
    info = pkijs.TSTInfo.fromBER(content.getValue());
  } catch {
    throw fail('the token holds no readable TSTInfo');
  }
  const hashed = new Uint8Array(info.messageImprint.hashedMessage.valueBlock.valueHexView);
  if (info.messageImprint.hashAlgorithm.algorithmId !== hashOids['SHA-256'] || !equalBytes(hashed, imprint)) {
    throw fail('the token stamps something other than this signature');
  }
  const got = info.nonce ? new Uint8Array(info.nonce.valueBlock.valueHexView) : new Uint8Array();
  if (!equalBytes(got, nonce)) throw fail('the token does not carry the nonce of the request');
  // The token as the authority encoded it: encoding it again could change its signed bytes.
  const outer = asn1js.fromBER(ownBuffer(answer)).result;
  const token = outer instanceof asn1js.Sequence ? outer.valueBlock.value[1] : undefined;
  if (!token) throw fail('the answer is not a time-stamp response');
  return new Uint8Array(token.valueBeforeDecodeView);
}
