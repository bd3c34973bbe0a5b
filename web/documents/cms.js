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
 * @typedef {object} Policy  a signature policy, as national PKIs publish them (icpBrasil has ICP-Brasil's)
 * @property {string} oid  the policy's identifier
 * @property {Uint8Array | ArrayBuffer} hash  the policy's own signPolicyHash (RFC 5126 §5.8.1: the
 *   last field of an RFC 3125 policy file), not a digest of the file
 * @property {string} hashAlgorithm  "SHA-256" (or SHA-1, SHA-384, SHA-512), or the algorithm's OID
 * @property {string} [uri]  where the policy document is published
 * @property {Date} [notBefore]  signing before it is refused
 * @property {Date} [notAfter]  signing after it is refused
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
 *   timeStampToken?: Uint8Array}} input
 * @returns {Uint8Array}
 */
export function signedData({ signer, attributes, signature, timeStampToken }) {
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
    // Without the content: attachedParts() puts it in, uncopied.
    encapContentInfo: new pkijs.EncapsulatedContentInfo({ eContentType: oids.data }),
    certificates: signer.ders.map((d) => pkijs.Certificate.fromBER(buffer(d))),
    signerInfos: [signerInfo],
  });
  const info = new pkijs.ContentInfo({ contentType: oids.signedData, content: data.toSchema(true) });
  return new Uint8Array(info.toSchema().toBER());
}

export { oids };

/**
 * A DER header: the tag and the length in its shortest form.
 * @param {number} tag
 * @param {number} length
 * @returns {number[]}
 */
function derHeader(tag, length) {
  if (length < 0x80) return [tag, length];
  const bytes = [];
  for (let n = length; n > 0; n = Math.floor(n / 256)) bytes.unshift(n % 256);
  return [tag, 0x80 | bytes.length, ...bytes];
}

/**
 * What goes before and after the content to make an attached SignedData of a detached one, so
 * that the content itself is never copied (a Blob of the three parts is the .p7s).
 * @param {Uint8Array} der  a ContentInfo of a SignedData without content, as signedData() makes it
 * @param {number} size  the content's length
 * @returns {{head: Uint8Array, tail: Uint8Array}}
 */
export function attachedParts(der, size) {
  /** @param {number} at */
  const read = (at) => {
    let length = der[at + 1];
    let headerLength = 2;
    if (length & 0x80) {
      const count = length & 0x7f;
      length = 0;
      for (let i = 0; i < count; i++) length = length * 256 + der[at + 2 + i];
      headerLength += count;
    }
    return { at, length, headerLength, end: at + headerLength + length };
  };
  const info = read(0);
  const explicitAt = read(info.headerLength).end;  // after the contentType OID
  const explicit = read(explicitAt);
  const data = read(explicitAt + explicit.headerLength);
  const version = read(data.at + data.headerLength);
  const encap = read(read(version.end).end);  // after the digest algorithms
  const octet = derHeader(0x04, size);
  const content = derHeader(0xa0, octet.length + size);
  const encapHeader = derHeader(0x30, encap.length + content.length + octet.length + size);
  const grow = encapHeader.length + content.length + octet.length + size - encap.headerLength;
  const dataHeader = derHeader(0x30, data.length + grow);
  const explicitHeader = derHeader(0xa0, explicit.length + grow + dataHeader.length - data.headerLength);
  const infoHeader = derHeader(0x30, info.length + grow + dataHeader.length - data.headerLength + explicitHeader.length - explicit.headerLength);
  const head = Uint8Array.from([
    ...infoHeader, ...der.subarray(info.headerLength, explicitAt), ...explicitHeader, ...dataHeader,
    ...der.subarray(data.at + data.headerLength, encap.at), ...encapHeader, ...der.subarray(encap.at + encap.headerLength, encap.end),
    ...content, ...octet,
  ]);
  return { head, tail: der.slice(encap.end) };
}
