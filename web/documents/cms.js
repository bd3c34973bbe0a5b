// CMS SignedData for CAdES and PAdES baseline signatures, built with pkijs: the signed
// attributes whose digest the host signs, then the SignedData around the host's signature.
import * as asn1js from 'asn1js';
import * as pkijs from 'pkijs';
import { QuilloryError, subjectPublicKeyInfo } from '../quillory.js';
import { ownBuffer, sha256 } from './bytes.js';

const oids = {
  data: '1.2.840.113549.1.7.1',
  signedData: '1.2.840.113549.1.7.2',
  contentType: '1.2.840.113549.1.9.3',
  messageDigest: '1.2.840.113549.1.9.4',
  signingTime: '1.2.840.113549.1.9.5',
  signingCertificateV2: '1.2.840.113549.1.9.16.2.47',
  signaturePolicy: '1.2.840.113549.1.9.16.2.15',
  policyUri: '1.2.840.113549.1.9.16.5.1',
  timeStampToken: '1.2.840.113549.1.9.16.2.14',
  sha256: '2.16.840.1.101.3.4.2.1',
  ecdsaSha256: '1.2.840.10045.4.3.2',
  rsaSha256: '1.2.840.113549.1.1.11',
};

/** @type {Record<string, string>} */
export const hashOids = {
  'SHA-1': '1.3.14.3.2.26',
  'SHA-256': oids.sha256,
  'SHA-384': '2.16.840.1.101.3.4.2.2',
  'SHA-512': '2.16.840.1.101.3.4.2.3',
};

/**
 * @typedef {object} SignerCertificate
 * @property {Uint8Array} certificate  DER
 * @property {Uint8Array[]} [chain]  DER of the issuers, nearest first
 */

/**
 * @typedef {object} Policy  a signature policy, as national PKIs publish them
 * @property {string} oid  the policy's identifier
 * @property {Uint8Array | ArrayBuffer} hash  the digest of the policy document
 * @property {string} hashAlgorithm  "SHA-256" (or SHA-1, SHA-384, SHA-512), or the algorithm's OID
 * @property {string} [uri]  where the policy document is published
 */

const buffer = ownBuffer;

/**
 * @param {unknown} signer
 * @returns {{certificate: pkijs.Certificate, ders: Uint8Array[], algorithm: 'ECDSA' | 'RSA'}}
 */
export function readSigner(signer) {
  const s = /** @type {SignerCertificate | undefined} */ (signer);
  if (!(s?.certificate instanceof Uint8Array) || (s.chain !== undefined && !(Array.isArray(s.chain) &&
      s.chain.every((c) => c instanceof Uint8Array)))) {
    throw new QuilloryError('invalid_request', 'certificate: must carry the DER certificate and its chain (Uint8Array)');
  }
  try {
    const certificate = pkijs.Certificate.fromBER(buffer(s.certificate));
    return { certificate, ders: [s.certificate, ...(s.chain ?? [])], algorithm: subjectPublicKeyInfo(s.certificate).algorithm };
  } catch (e) {
    throw new QuilloryError('invalid_request', `certificate: ${e instanceof Error ? e.message : e}`);
  }
}

/**
 * The holder's name for a stamp: the subject's common name, without the ":CPF" digits some carry.
 * @param {pkijs.Certificate} certificate
 * @returns {string}
 */
export function holderName(certificate) {
  const cn = certificate.subject.typesAndValues.find((t) => t.type === '2.5.4.3');
  const name = cn ? String(cn.value.valueBlock.value) : '';
  return name.replace(/:\d+$/, '').trim();
}

/**
 * @param {string} type
 * @param {asn1js.AsnType} value
 * @returns {pkijs.Attribute}
 */
const attribute = (type, value) => new pkijs.Attribute({ type, values: [value] });

/**
 * @param {Policy} policy
 * @returns {asn1js.Sequence}
 */
function policyIdentifier(policy) {
  const algorithm = hashOids[policy.hashAlgorithm] ?? policy.hashAlgorithm;
  const hash = policy.hash instanceof ArrayBuffer ? new Uint8Array(policy.hash) : policy.hash;
  if (typeof policy.oid !== 'string' || !/^\d+(\.\d+)+$/.test(policy.oid) || !/^\d+(\.\d+)+$/.test(algorithm ?? '') ||
      !(hash instanceof Uint8Array) || (policy.uri !== undefined && typeof policy.uri !== 'string')) {
    throw new QuilloryError('invalid_request', 'policy: needs oid, hash (bytes), hashAlgorithm and an optional uri');
  }
  /** @type {asn1js.AsnType[]} */
  const members = [
    new asn1js.ObjectIdentifier({ value: policy.oid }),
    new asn1js.Sequence({ value: [
      new pkijs.AlgorithmIdentifier({ algorithmId: algorithm }).toSchema(),
      new asn1js.OctetString({ valueHex: buffer(hash) }),
    ] }),
  ];
  if (policy.uri !== undefined) {
    members.push(new asn1js.Sequence({ value: [new asn1js.Sequence({ value: [
      new asn1js.ObjectIdentifier({ value: oids.policyUri }),
      new asn1js.IA5String({ value: policy.uri }),
    ] })] }));
  }
  return new asn1js.Sequence({ value: members });
}

/**
 * The signed attributes, DER-ordered, and the digest the key signs.
 * @param {{signer: ReturnType<typeof readSigner>, contentDigest: Uint8Array, signingTime?: Date, policy?: Policy}} input
 * @returns {Promise<{attributes: pkijs.Attribute[], digest: Uint8Array}>}
 */
export async function signedAttributes({ signer, contentDigest, signingTime, policy }) {
  const certHash = await sha256(signer.ders[0]);
  // ESSCertIDv2 with SHA-256, the default algorithm, which DER leaves out.
  const essCertId = new asn1js.Sequence({ value: [
    new asn1js.OctetString({ valueHex: buffer(certHash) }),
    new asn1js.Sequence({ value: [
      new asn1js.Sequence({ value: [new asn1js.Constructed({
        idBlock: { tagClass: 3, tagNumber: 4 },
        value: [signer.certificate.issuer.toSchema()],
      })] }),
      signer.certificate.serialNumber,
    ] }),
  ] });
  const attributes = [
    attribute(oids.contentType, new asn1js.ObjectIdentifier({ value: oids.data })),
    attribute(oids.messageDigest, new asn1js.OctetString({ valueHex: buffer(contentDigest) })),
    attribute(oids.signingCertificateV2, new asn1js.Sequence({ value: [new asn1js.Sequence({ value: [essCertId] })] })),
  ];
  if (signingTime) attributes.push(attribute(oids.signingTime, new asn1js.UTCTime({ valueDate: signingTime })));
  if (policy) attributes.push(attribute(oids.signaturePolicy, policyIdentifier(policy)));
  // DER sorts a SET OF by the members' encodings; validators encode again before they hash.
  const encoded = attributes.map((a) => new Uint8Array(a.toSchema().toBER()));
  const order = encoded.map((_, i) => i).sort((a, b) => compareBytes(encoded[a], encoded[b]));
  const sorted = order.map((i) => attributes[i]);
  const set = new asn1js.Set({ value: sorted.map((a) => a.toSchema()) }).toBER();
  return { attributes: sorted, digest: await sha256(new Uint8Array(set)) };
}

/**
 * @param {Uint8Array} a
 * @param {Uint8Array} b
 */
function compareBytes(a, b) {
  for (let i = 0; i < Math.min(a.length, b.length); i++) if (a[i] !== b[i]) return a[i] - b[i];
  return a.length - b.length;
}

/**
 * The DER of a ContentInfo holding the SignedData.
 * @param {{signer: ReturnType<typeof readSigner>, attributes: pkijs.Attribute[], signature: Uint8Array,
 *   content?: Uint8Array, timeStampToken?: Uint8Array}} input
 * @returns {Uint8Array}
 */
export function signedData({ signer, attributes, signature, content, timeStampToken }) {
  const rsa = signer.algorithm === 'RSA';
  const signerInfo = new pkijs.SignerInfo({
    version: 1,
    sid: new pkijs.IssuerAndSerialNumber({ issuer: signer.certificate.issuer, serialNumber: signer.certificate.serialNumber }),
    digestAlgorithm: new pkijs.AlgorithmIdentifier({ algorithmId: oids.sha256 }),
    signedAttrs: new pkijs.SignedAndUnsignedAttributes({ type: 0, attributes }),
    signatureAlgorithm: new pkijs.AlgorithmIdentifier(rsa
      ? { algorithmId: oids.rsaSha256, algorithmParams: new asn1js.Null() }
      : { algorithmId: oids.ecdsaSha256 }),
    signature: new asn1js.OctetString({ valueHex: buffer(signature) }),
  });
  if (timeStampToken) {
    const token = asn1js.fromBER(buffer(timeStampToken)).result;
    signerInfo.unsignedAttrs = new pkijs.SignedAndUnsignedAttributes({ type: 1, attributes: [attribute(oids.timeStampToken, token)] });
  }
  const data = new pkijs.SignedData({
    version: 1,
    digestAlgorithms: [new pkijs.AlgorithmIdentifier({ algorithmId: oids.sha256 })],
    // asn1js keeps a view as it is (offset included): the content is copied once, into the output.
    encapContentInfo: new pkijs.EncapsulatedContentInfo(content
      ? { eContentType: oids.data, eContent: new asn1js.OctetString({ valueHex: content }) }
      : { eContentType: oids.data }),
    certificates: signer.ders.map((d) => pkijs.Certificate.fromBER(buffer(d))),
    signerInfos: [signerInfo],
  });
  const info = new pkijs.ContentInfo({ contentType: oids.signedData, content: data.toSchema(true) });
  return new Uint8Array(info.toSchema().toBER());
}

export { oids };
