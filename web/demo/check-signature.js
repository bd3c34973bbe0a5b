// Checks a signature from Quillory in the page, with WebCrypto, against the public key of the
// certificate that signed: ECDSA P-256 or RSA PKCS#1 v1.5, both over SHA-256. WebCrypto takes the
// key as a SubjectPublicKeyInfo, which a short walk through the certificate's DER finds; an ECDSA
// signature comes from the host in DER and WebCrypto wants r and s side by side.

const ecPublicKey = '2a8648ce3d0201'; // 1.2.840.10045.2.1
const prime256v1 = '2a8648ce3d030107'; // 1.2.840.10045.3.1.7
const rsaEncryption = '2a864886f70d010101'; // 1.2.840.113549.1.1.1

/**
 * One DER element: its tag, where it begins, where its contents start and where it ends.
 * @typedef {{tag: number, at: number, start: number, end: number}} Element
 */

/**
 * Reads the element at `at`, which must end within `limit`.
 * @param {Uint8Array} der
 * @param {number} at
 * @param {number} limit
 * @returns {Element}
 */
function element(der, at, limit) {
  if (at + 2 > limit) throw new Error('certificate: truncated DER');
  const tag = der[at];
  if ((tag & 0x1f) === 0x1f) throw new Error('certificate: unexpected high tag number');
  let length = der[at + 1];
  let start = at + 2;
  if (length & 0x80) {
    const bytes = length & 0x7f;
    if (bytes === 0 || bytes > 3 || start + bytes > limit) {
      throw new Error('certificate: unsupported DER length');
    }
    length = 0;
    for (let i = 0; i < bytes; i++) length = length * 256 + der[start + i];
    start += bytes;
  }
  if (start + length > limit) throw new Error('certificate: DER element runs past its container');
  return { tag, at, start, end: start + length };
}

/**
 * The elements directly inside a constructed element.
 * @param {Uint8Array} der
 * @param {Element} outer
 * @returns {Element[]}
 */
function children(der, outer) {
  const out = [];
  for (let at = outer.start; at < outer.end; at = out[out.length - 1].end) {
    out.push(element(der, at, outer.end));
  }
  return out;
}

/** @param {Uint8Array} bytes */
function hex(bytes) {
  return Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join('');
}

/**
 * The certificate's SubjectPublicKeyInfo and the WebCrypto algorithm that goes with its key.
 * @param {Uint8Array} certificate the certificate's DER
 * @returns {{spki: Uint8Array, algorithm: EcKeyImportParams | RsaHashedImportParams}}
 */
export function publicKeyOf(certificate) {
  const sequence = 0x30;
  const cert = element(certificate, 0, certificate.length);
  if (cert.tag !== sequence) throw new Error('certificate: not a DER SEQUENCE');
  const tbs = children(certificate, cert)[0];
  if (!tbs || tbs.tag !== sequence) throw new Error('certificate: no TBSCertificate');
  const fields = children(certificate, tbs);
  // version [0] is optional; then serialNumber, signature, issuer, validity, subject, key.
  const first = fields[0] && fields[0].tag === 0xa0 ? 1 : 0;
  const info = fields[first + 5];
  if (!info || info.tag !== sequence) throw new Error('certificate: no SubjectPublicKeyInfo');
  const [algorithm] = children(certificate, info);
  const [oid, parameters] = children(certificate, algorithm);
  const spki = certificate.slice(info.at, info.end);
  const name = hex(certificate.subarray(oid.start, oid.end));
  if (name === rsaEncryption) {
    return { spki, algorithm: { name: 'RSASSA-PKCS1-v1_5', hash: 'SHA-256' } };
  }
  if (name === ecPublicKey && parameters &&
      hex(certificate.subarray(parameters.start, parameters.end)) === prime256v1) {
    return { spki, algorithm: { name: 'ECDSA', namedCurve: 'P-256' } };
  }
  throw new Error('certificate: the key is neither RSA nor ECDSA P-256');
}

/**
 * An ECDSA signature in DER (SEQUENCE of the INTEGERs r and s) as WebCrypto takes it: r and s as
 * 32-byte big-endian numbers, one after the other.
 * @param {Uint8Array} der
 */
export function ecdsaRawSignature(der) {
  const sequence = element(der, 0, der.length);
  if (sequence.tag !== 0x30 || sequence.end !== der.length) {
    throw new Error('signature: not a DER ECDSA signature');
  }
  const parts = children(der, sequence);
  if (parts.length !== 2 || parts.some((p) => p.tag !== 0x02)) {
    throw new Error('signature: not a DER ECDSA signature');
  }
  const raw = new Uint8Array(64);
  parts.forEach((p, i) => {
    let value = der.subarray(p.start, p.end);
    while (value.length > 1 && value[0] === 0) value = value.subarray(1);
    if (value.length > 32) throw new Error('signature: number too large for P-256');
    raw.set(value, 32 * (i + 1) - value.length);
  });
  return raw;
}

/**
 * Whether `signature` is the certificate's signature over `data` (SHA-256).
 * @param {Uint8Array} certificate the signer's certificate, DER
 * @param {BufferSource} data the signed document itself (WebCrypto hashes it again)
 * @param {Uint8Array} signature as the host gave it
 * @returns {Promise<boolean>}
 */
export async function checkSignature(certificate, data, signature) {
  const { spki, algorithm } = publicKeyOf(certificate);
  const key = await crypto.subtle.importKey('spki', spki, algorithm, false, ['verify']);
  if (algorithm.name === 'ECDSA') {
    return crypto.subtle.verify({ name: 'ECDSA', hash: 'SHA-256' }, key,
      ecdsaRawSignature(signature), data);
  }
  return crypto.subtle.verify(algorithm.name, key, signature, data);
}
