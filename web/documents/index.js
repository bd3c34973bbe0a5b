// quillory/documents: signed documents, not bare signatures. PAdES (a PDF signed in place, as an
// incremental update) and CAdES (a .p7s beside any file), baseline B-B, or B-T with a time stamp.
// Built in the page: the document never leaves the browser; the host signs one digest.
import { QuilloryError, sign, signBatch } from '../quillory.js';
import { bytesOf, documentOf, hex, sha256Parts } from './bytes.js';
import { attachedParts, readSigner, signedAttributes, signedData } from './cms.js';
import { icpBrasil, policyRules } from './icp-brasil.js';
import { layOutSignature } from './pdf-sign.js';
import { checkTimestamp, timeStampToken } from './timestamp.js';

/**
 * @typedef {import('./bytes.js').DocumentData} DocumentData
 * @typedef {import('./cms.js').Policy} Policy
 * @typedef {import('./cms.js').SignerCertificate} SignerCertificate
 * @typedef {import('./timestamp.js').Timestamp} Timestamp
 * @typedef {import('../quillory.js').SigningCertificate} SigningCertificate
 */

/**
 * @typedef {object} PdfOptions
 * @property {string} [reason]  not with a policy, which says why
 * @property {string} [location]
 * @property {string} [contactInfo]
 * @property {string} [fieldName]  the signature field's name (by default SignatureN, unique in the form)
 * @property {Timestamp} [timestamp]  adds a time stamp over the signature (B-T)
 * @property {Policy} [policy]  adds the signature-policy-identifier attribute
 * @property {AbortSignal} [signal]  also ends the reading of the document
 * @property {'bytes' | 'blob'} [output]  the signed PDF as a Uint8Array (by default), or as a Blob
 *   made of the original and the update, without a copy of the document
 */

/**
 * @typedef {object} DetachedOptions
 * @property {boolean} [attached]  the content inside the .p7s (detached by default)
 * @property {'bytes' | 'blob'} [output]  the .p7s as a Uint8Array (by default) or a Blob
 * @property {Timestamp} [timestamp]
 * @property {Policy} [policy]
 * @property {AbortSignal} [signal]
 */

/**
 * @template {Uint8Array | Blob} [T=Uint8Array]
 * @typedef {object} Prepared  a document waiting for its signature
 * @property {Uint8Array} digest  the SHA-256 to sign (of the DER signed attributes)
 * @property {(signature: Uint8Array) => Promise<T>} finish  the signed document, given the
 *   signature over digest (PKCS #1 v1.5 for RSA, DER ECDSA for elliptic-curve keys)
 */

/** Room in /Contents beyond the certificates: attributes, signature and structure. */
const signatureRoom = 4096;
/** Room for a time-stamp token beyond the size of the authority's answer before signing. */
const timestampSlack = 1024;
/** @type {WeakMap<Timestamp, number>} the size of each authority's tokens, as it answered */
const tokenSizes = new WeakMap();

/**
 * The room a time-stamp token needs in /Contents, from a real answer of the authority: asked
 * before signing, so that a large token cannot fail after the person entered the PIN.
 * @param {Timestamp} timestamp
 * @param {AbortSignal | undefined} signal
 * @returns {Promise<number>}
 */
async function timestampRoom(timestamp, signal) {
  let size = tokenSizes.get(timestamp);
  if (size === undefined) {
    size = (await timeStampToken(timestamp, crypto.getRandomValues(new Uint8Array(32)), signal)).length;
    tokenSizes.set(timestamp, size);
  }
  return size + timestampSlack;
}

/** The most documents one batch signs (the host's own limit). */
export const maxBatch = /** @type {number} */ (20);

/**
 * @param {AbortSignal | undefined} signal
 */
function checkSignal(signal) {
  if (signal !== undefined && !(typeof signal === 'object' && signal !== null && 'aborted' in signal)) {
    throw new QuilloryError('invalid_request', 'signal: must be an AbortSignal');
  }
  signal?.throwIfAborted();
}

/**
 * What both kinds of signature check first: the options, the signal, the signer and the time stamp.
 * @param {{certificate: SignerCertificate, timestamp?: Timestamp, signal?: AbortSignal}} options
 */
function readOptions(options) {
  if (typeof options !== 'object' || options === null) {
    throw new QuilloryError('invalid_request', 'options: must be an object with the certificate');
  }
  checkSignal(options.signal);
  return { signer: readSigner(options.certificate), timestamp: checkTimestamp(options.timestamp) };
}

/**
 * @param {Policy | undefined} policy
 * @param {string | undefined} reason
 */
function checkPolicy(policy, reason) {
  if (policy !== undefined && reason !== undefined) {
    throw new QuilloryError('invalid_request', 'reason: a signature under a policy carries no /Reason');
  }
}

/**
 * @overload
 * @param {DocumentData} pdf
 * @param {PdfOptions & {certificate: SignerCertificate} & {output: 'blob'}} options
 * @returns {Promise<Prepared<Blob>>}
 */
/**
 * @overload
 * @param {DocumentData} pdf
 * @param {PdfOptions & {certificate: SignerCertificate} & {output?: 'bytes'}} options
 * @returns {Promise<Prepared<Uint8Array>>}
 */
/**
 * @overload
 * @param {DocumentData} pdf
 * @param {PdfOptions & {certificate: SignerCertificate}} options
 * @returns {Promise<Prepared<Uint8Array | Blob>>}
 */
/**
 * Prepares a PAdES signature of a PDF: the digest to sign, then the signed PDF.
 * @param {DocumentData} pdf
 * @param {PdfOptions & {certificate: SignerCertificate}} options
 * @returns {Promise<Prepared<any>>}
 */
export async function preparePdf(pdf, options) {
  const { signer, timestamp } = readOptions(options);
  checkPolicy(options.policy, options.reason);
  for (const key of /** @type {const} */ (['reason', 'location', 'contactInfo'])) {
    if (options[key] !== undefined && typeof options[key] !== 'string') {
      throw new QuilloryError('invalid_request', `${key}: must be a string`);
    }
  }
  const output = outputOf(options.output);
  const time = new Date();
  const { signatureDictionary, policy } = policyRules(options.policy, { format: 'pdf', timestamp, time });
  const document = documentOf(pdf, 'pdf');
  const certificates = signer.ders.reduce((n, d) => n + d.length, 0);
  const contentsSize = certificates + signatureRoom + (timestamp ? await timestampRoom(timestamp, options.signal) : 0);
  const laid = await layOutSignature(document, { ...options, time, contentsSize, output, signatureDictionary });
  const { attributes, digest } = await signedAttributes({ signer, contentDigest: laid.digest, policy });
  let done = false;
  return {
    digest,
    async finish(signature) {
      if (done) throw new QuilloryError('invalid_request', 'finish: this document is signed already');
      const token = timestamp && await timeStampToken(timestamp, signature, options.signal);
      const cms = signedData({ signer, attributes, signature, timeStampToken: token });
      if (cms.length > laid.contentsSize) {
        throw new QuilloryError('signing_failed',
                                `the signature (${cms.length} bytes) does not fit the ${laid.contentsSize} bytes reserved for it`);
      }
      done = true;
      return /** @type {any} */ (laid.complete(new TextEncoder().encode(hex(cms))));
    },
  };
}

/**
 * @param {unknown} output
 * @returns {'bytes' | 'blob'}
 */
function outputOf(output) {
  if (output === undefined || output === 'bytes' || output === 'blob') return output ?? 'bytes';
  throw new QuilloryError('invalid_request', 'output: must be "bytes" or "blob"');
}

/**
 * @overload
 * @param {DocumentData} data
 * @param {DetachedOptions & {certificate: SignerCertificate} & {output: 'blob'}} options
 * @returns {Promise<Prepared<Blob>>}
 */
/**
 * @overload
 * @param {DocumentData} data
 * @param {DetachedOptions & {certificate: SignerCertificate} & {output?: 'bytes'}} options
 * @returns {Promise<Prepared<Uint8Array>>}
 */
/**
 * @overload
 * @param {DocumentData} data
 * @param {DetachedOptions & {certificate: SignerCertificate}} options
 * @returns {Promise<Prepared<Uint8Array | Blob>>}
 */
/**
 * Prepares a CAdES signature (.p7s) of any data: the digest to sign, then the DER of the .p7s.
 * @param {DocumentData} data
 * @param {DetachedOptions & {certificate: SignerCertificate}} options
 * @returns {Promise<Prepared<any>>}
 */
export async function prepareDetached(data, options) {
  const { signer, timestamp } = readOptions(options);
  const output = outputOf(options.output);
  const time = new Date();
  const { policy } = policyRules(options.policy, { format: 'detached', timestamp, time });
  const document = documentOf(data, 'data');
  const { attributes, digest } = await signedAttributes({
    signer, contentDigest: await sha256Parts([document]), signingTime: time, policy,
  });
  return {
    digest,
    async finish(signature) {
      const token = timestamp && await timeStampToken(timestamp, signature, options.signal);
      const p7s = signedData({ signer, attributes, signature, timeStampToken: token });
      if (!options.attached) return /** @type {any} */ (output === 'blob' ? new Blob([/** @type {BlobPart} */ (p7s)]) : p7s);
      // The content goes between two parts of the .p7s: a Blob of the three, or one array.
      const size = document instanceof Uint8Array ? document.length : document.size;
      const { head, tail } = attachedParts(p7s, size);
      if (output === 'blob') return /** @type {any} */ (new Blob(/** @type {BlobPart[]} */ ([head, document, tail])));
      const out = new Uint8Array(head.length + size + tail.length);
      out.set(head);
      out.set(await bytesOf(document, 'data'), head.length);
      out.set(tail, head.length + size);
      return /** @type {any} */ (out);
    },
  };
}

/**
 * @param {unknown} certificate
 * @returns {SigningCertificate}
 */
function listed(certificate) {
  const c = /** @type {SigningCertificate | undefined} */ (certificate);
  if (typeof c?.id !== 'string' || !(c.certificate instanceof Uint8Array)) {
    throw new QuilloryError('invalid_request', 'certificate: must be one of listCertificates()');
  }
  return c;
}

/**
 * @param {DocumentData} data
 * @returns {string | undefined}
 */
function nameOf(data) {
  const name = /** @type {{name?: unknown}} */ (data).name;
  return typeof name === 'string' ? name : undefined;
}

/**
 * @param {DocumentData} data
 * @param {{certificate: SigningCertificate, signal?: AbortSignal}} options
 * @param {(certificate: SigningCertificate) => Promise<Prepared<any>>} prepare
 * @returns {Promise<any>}
 */
async function signOne(data, options, prepare) {
  const certificate = listed(options?.certificate);
  const prepared = await prepare(certificate);
  checkSignal(options.signal);
  const signature = await sign({ certificateId: certificate.id, digest: prepared.digest, documentName: nameOf(data), signal: options.signal });
  checkSignal(options.signal);
  return prepared.finish(signature);
}

/**
 * @overload
 * @param {DocumentData} pdf
 * @param {PdfOptions & {certificate: SigningCertificate} & {output: 'blob'}} options
 * @returns {Promise<Blob>}
 */
/**
 * @overload
 * @param {DocumentData} pdf
 * @param {PdfOptions & {certificate: SigningCertificate} & {output?: 'bytes'}} options
 * @returns {Promise<Uint8Array>}
 */
/**
 * @overload
 * @param {DocumentData} pdf
 * @param {PdfOptions & {certificate: SigningCertificate}} options
 * @returns {Promise<Uint8Array | Blob>}
 */
/**
 * Signs a PDF with a certificate of the person's computer (PAdES B-B, or B-T with a time stamp).
 * @param {DocumentData} pdf  a File's name is shown in the confirmation
 * @param {PdfOptions & {certificate: SigningCertificate}} options
 * @returns {Promise<Uint8Array | Blob>} the signed PDF
 */
export async function signPdf(pdf, options) {
  return signOne(pdf, options, (certificate) => preparePdf(pdf, { ...options, certificate }));
}

/**
 * @overload
 * @param {DocumentData} data
 * @param {DetachedOptions & {certificate: SigningCertificate} & {output: 'blob'}} options
 * @returns {Promise<Blob>}
 */
/**
 * @overload
 * @param {DocumentData} data
 * @param {DetachedOptions & {certificate: SigningCertificate} & {output?: 'bytes'}} options
 * @returns {Promise<Uint8Array>}
 */
/**
 * @overload
 * @param {DocumentData} data
 * @param {DetachedOptions & {certificate: SigningCertificate}} options
 * @returns {Promise<Uint8Array | Blob>}
 */
/**
 * Signs any data as a CAdES .p7s (B-B, or B-T with a time stamp).
 * @param {DocumentData} data
 * @param {DetachedOptions & {certificate: SigningCertificate}} options
 * @returns {Promise<Uint8Array | Blob>} the DER of the .p7s
 */
export async function signDetached(data, options) {
  return signOne(data, options, (certificate) => prepareDetached(data, { ...options, certificate }));
}

/**
 * @typedef {{data: DocumentData, name?: string}} BatchDocument
 */

/**
 * @template {Uint8Array | Blob} [T=Uint8Array]
 * @typedef {{document: T} | {error: QuilloryError}} DocumentResult
 */

/**
 * @param {unknown} documents
 * @param {{certificate: SigningCertificate, signal?: AbortSignal}} options
 * @param {(data: DocumentData, certificate: SigningCertificate) => Promise<Prepared<any>>} prepare
 * @returns {Promise<DocumentResult<any>[]>}
 */
async function signEach(documents, options, prepare) {
  const certificate = listed(options?.certificate);
  const signal = options.signal;
  checkSignal(signal);
  if (!Array.isArray(documents) || documents.length < 1 || documents.length > maxBatch) {
    throw new QuilloryError('invalid_document', `documents: a batch holds 1 to ${maxBatch} documents`);
  }
  /** @type {Prepared<any>[]} */
  const prepared = [];
  for (const [i, d] of documents.entries()) {
    try {
      prepared.push(await prepare(d?.data, certificate));
    } catch (e) {
      // Every document is checked before any reaches the host.
      if (e instanceof QuilloryError) throw new QuilloryError(e.code, `documents[${i}]${d?.name ? ` (${d.name})` : ''}: ${e.message}`);
      throw e;
    }
  }
  checkSignal(signal);
  const results = await signBatch({
    certificateId: certificate.id,
    documents: prepared.map((p, i) => ({ digest: p.digest, name: typeof documents[i].name === 'string' ? documents[i].name : undefined })),
    signal,
  });
  checkSignal(signal);
  return Promise.all(prepared.map(async (p, i) => {
    const result = results[i];
    if (!result) return { error: new QuilloryError('signing_failed', 'the host gave no result for this document') };
    if ('error' in result) return { error: result.error };
    try {
      return { document: await p.finish(result.signature) };
    } catch (e) {
      if (e instanceof QuilloryError) return { error: e };
      throw e;
    }
  }));
}

/**
 * @overload
 * @param {BatchDocument[]} documents
 * @param {Omit<PdfOptions, 'fieldName'> & {certificate: SigningCertificate} & {output: 'blob'}} options
 * @returns {Promise<DocumentResult<Blob>[]>}
 */
/**
 * @overload
 * @param {BatchDocument[]} documents
 * @param {Omit<PdfOptions, 'fieldName'> & {certificate: SigningCertificate} & {output?: 'bytes'}} options
 * @returns {Promise<DocumentResult<Uint8Array>[]>}
 */
/**
 * @overload
 * @param {BatchDocument[]} documents
 * @param {Omit<PdfOptions, 'fieldName'> & {certificate: SigningCertificate}} options
 * @returns {Promise<DocumentResult<Uint8Array | Blob>[]>}
 */
/**
 * Signs 1 to 20 PDFs after one confirmation that names them all.
 * @param {BatchDocument[]} documents
 * @param {Omit<PdfOptions, 'fieldName'> & {certificate: SigningCertificate}} options
 * @returns {Promise<DocumentResult<any>[]>} per document, in order: {document} or {error}
 */
export async function signPdfBatch(documents, options) {
  return signEach(documents, options, (data, certificate) => preparePdf(data, { ...options, certificate }));
}

/**
 * @overload
 * @param {BatchDocument[]} documents
 * @param {DetachedOptions & {certificate: SigningCertificate} & {output: 'blob'}} options
 * @returns {Promise<DocumentResult<Blob>[]>}
 */
/**
 * @overload
 * @param {BatchDocument[]} documents
 * @param {DetachedOptions & {certificate: SigningCertificate} & {output?: 'bytes'}} options
 * @returns {Promise<DocumentResult<Uint8Array>[]>}
 */
/**
 * @overload
 * @param {BatchDocument[]} documents
 * @param {DetachedOptions & {certificate: SigningCertificate}} options
 * @returns {Promise<DocumentResult<Uint8Array | Blob>[]>}
 */
/**
 * Signs 1 to 20 files as .p7s after one confirmation that names them all.
 * @param {BatchDocument[]} documents
 * @param {DetachedOptions & {certificate: SigningCertificate}} options
 * @returns {Promise<DocumentResult<any>[]>} per document, in order: {document} or {error}
 */
export async function signDetachedBatch(documents, options) {
  return signEach(documents, options, (data, certificate) => prepareDetached(data, { ...options, certificate }));
}

export { QuilloryError, icpBrasil };
