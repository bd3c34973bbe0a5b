// ICP-Brasil's signature policies ("Políticas de Assinatura") as ITI publishes them, and what a
// signature under a policy must carry. The presets' `hash` is the policy's own signPolicyHash, the
// last field of its .der file (RFC 5126 §5.8.1), not the digest of the file that ITI's lists give
// for download. A policy is recognised by its OID, so a site that writes one by hand gets the same
// rules as the preset.
import { QuilloryError } from '../quillory.js';
import { hex } from './bytes.js';

/**
 * @typedef {import('./cms.js').Policy} Policy
 * @typedef {{filter: string, subFilter: string}} SignatureDictionary  the PDF signature
 *   dictionary's /Filter and /SubFilter
 */

/**
 * @typedef {object} IcpBrasilPolicy
 * @property {string} oid
 * @property {Uint8Array} hash  the policy's signPolicyHash (a fresh copy at each read)
 * @property {'SHA-256'} hashAlgorithm
 * @property {string} uri  where ITI publishes the policy (the SPuri qualifier)
 * @property {Date} notBefore  the first day signatures may be made under it
 * @property {Date} notAfter  the last
 */

/**
 * @typedef {object} PolicyRules
 * @property {string} name  as ICP-Brasil names it
 * @property {'pdf' | 'detached'} format  PAdES (a signed PDF) or CAdES (a .p7s)
 * @property {boolean} needsTimestamp  AD-RT: the signature time stamp is mandatory
 * @property {string} signPolicyHash  hex
 * @property {SignatureDictionary} [signatureDictionary]  mandated entries of the PDF signature dictionary
 */

/** What every signature without a policy of its own carries: PAdES baseline (ETSI EN 319 142-1). */
export const etsiSignatureDictionary = Object.freeze({ filter: 'Adobe.PPKLite', subFilter: 'ETSI.CAdES.detached' });
/** ICP-Brasil's PAdES policies mandate these (their extension 2.16.76.1.8.1, mandatedPdfSigDicEntries). */
const pbadSignatureDictionary = Object.freeze({ filter: 'PBAD_PAdES', subFilter: 'PBAD.PAdES' });

const site = 'http://politicas.icpbrasil.gov.br/';
// The signing periods, as the files write them (GeneralizedTime, UTC).
const padesPeriod = ['2025-07-23T00:00:00Z', '2037-10-22T00:00:00Z'];
const cadesPeriod = ['2025-06-12T00:00:00Z', '2037-10-22T00:00:00Z'];

/** The current policies, by OID: a new version is one line here. */
const known = new Map(/** @type {[string, PolicyRules & {file: string, period: string[]}][]} */ ([
  ['2.16.76.1.7.1.11.1.3', { name: 'PAdES AD-RB v1.3', format: 'pdf', needsTimestamp: false, file: 'PA_PAdES_AD_RB_v1_3.der',
    period: padesPeriod, signPolicyHash: '23e4be4b9b362172e4ebb0e72b86a133ece5aad843d8651c6e38a0ba3f08fc60',
    signatureDictionary: pbadSignatureDictionary }],
  ['2.16.76.1.7.1.12.1.3', { name: 'PAdES AD-RT v1.3', format: 'pdf', needsTimestamp: true, file: 'PA_PAdES_AD_RT_v1_3.der',
    period: padesPeriod, signPolicyHash: '21d6e8d9f85e5626dc71307337a7cabd6ffef8d085038746775cf0ce6ba4d3b5',
    signatureDictionary: pbadSignatureDictionary }],
  ['2.16.76.1.7.1.1.2.4', { name: 'CAdES AD-RB v2.4', format: 'detached', needsTimestamp: false, file: 'PA_AD_RB_v2_4.der',
    period: cadesPeriod, signPolicyHash: '1f3c904c44c392feef447e21faa7a04e85d9c0153346320f557b7042af5dcf13' }],
  ['2.16.76.1.7.1.2.2.4', { name: 'CAdES AD-RT v2.4', format: 'detached', needsTimestamp: true, file: 'PA_AD_RT_v2_4.der',
    period: cadesPeriod, signPolicyHash: 'fa59dca6d9c0e808eb7397b2de800cce5b0e4da2c42e2e5ef2496a2ce6badcb7' }],
]));

/**
 * @param {string} oid
 * @returns {Readonly<IcpBrasilPolicy>}
 */
function preset(oid) {
  const rules = /** @type {PolicyRules & {file: string, period: string[]}} */ (known.get(oid));
  const bytes = Uint8Array.from(/** @type {string[]} */ (rules.signPolicyHash.match(/../g)), (h) => parseInt(h, 16));
  return Object.freeze({
    oid,
    // A getter, so that no page can change the bytes every later signature would carry.
    get hash() { return bytes.slice(); },
    hashAlgorithm: /** @type {const} */ ('SHA-256'),
    uri: site + rules.file,
    notBefore: new Date(rules.period[0]),
    notAfter: new Date(rules.period[1]),
  });
}

/** ICP-Brasil's current signature policies: PAdES and CAdES, basic (AD-RB) and with a time stamp (AD-RT). */
export const icpBrasil = Object.freeze({
  padesAdRb: preset('2.16.76.1.7.1.11.1.3'),
  padesAdRt: preset('2.16.76.1.7.1.12.1.3'),
  cadesAdRb: preset('2.16.76.1.7.1.1.2.4'),
  cadesAdRt: preset('2.16.76.1.7.1.2.2.4'),
});

/**
 * What a signature of `format` under `policy` must be, refused when it cannot be: the signature
 * dictionary to write (ETSI's but for ICP-Brasil's PAdES policies). A known policy must be used
 * with its own hash, for its own format, with a time stamp when it is AD-RT; any policy that
 * names its period is refused outside it.
 * @param {Policy | undefined} policy
 * @param {{format: 'pdf' | 'detached', timestamp: unknown, time: Date}} signing
 * @returns {{signatureDictionary: SignatureDictionary, policy?: Policy}} policy: as the attribute carries it
 *   (a known policy with its SPuri)
 */
export function policyRules(policy, { format, timestamp, time }) {
  if (policy === undefined) return { signatureDictionary: etsiSignatureDictionary };
  const p = /** @type {Policy & {notBefore?: unknown, notAfter?: unknown}} */ (policy);
  const refuse = (/** @type {string} */ why) => new QuilloryError('invalid_request', `policy: ${why}`);
  if (typeof p !== 'object' || p === null) throw refuse('must be an object');
  const rules = known.get(p.oid);
  for (const end of /** @type {const} */ (['notBefore', 'notAfter'])) {
    if (p[end] !== undefined && !(p[end] instanceof Date && !Number.isNaN(p[end].getTime()))) throw refuse(`${end} must be a Date`);
  }
  // A known policy's period is its file's, whatever the object says.
  const from = rules ? new Date(rules.period[0]) : /** @type {Date | undefined} */ (p.notBefore);
  const to = rules ? new Date(rules.period[1]) : /** @type {Date | undefined} */ (p.notAfter);
  if ((from && time < from) || (to && time > to)) {
    const at = (/** @type {Date | undefined} */ d) => (d ? d.toISOString().replace('.000Z', 'Z') : '…');
    throw refuse(`${rules?.name ?? p.oid} allows signing from ${at(from)} to ${at(to)}, not at ${at(time)}`);
  }
  if (!rules) return { signatureDictionary: etsiSignatureDictionary, policy };
  const hash = p.hash instanceof ArrayBuffer ? new Uint8Array(p.hash) : p.hash;
  if ((p.hashAlgorithm !== 'SHA-256' && p.hashAlgorithm !== '2.16.840.1.101.3.4.2.1') ||
      !(hash instanceof Uint8Array) || hex(hash) !== rules.signPolicyHash) {
    throw refuse(`${rules.name} has the SHA-256 signPolicyHash ${rules.signPolicyHash} (the policy's own, not the file's digest)`);
  }
  if (rules.format !== format) {
    throw refuse(`${rules.name} is for ${rules.format === 'pdf' ? 'PDFs (signPdf)' : '.p7s files (signDetached)'}`);
  }
  const uri = site + rules.file;
  if (p.uri !== undefined && p.uri !== uri) throw refuse(`${rules.name} is published at ${uri}`);
  if (rules.needsTimestamp && timestamp === undefined) throw refuse(`AD-RT needs a time stamp (${rules.name}): pass timestamp`);
  return {
    signatureDictionary: rules.signatureDictionary ?? etsiSignatureDictionary,
    policy: { oid: p.oid, hash, hashAlgorithm: 'SHA-256', uri },
  };
}
