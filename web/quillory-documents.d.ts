// The types of quillory/documents (web/documents/index.js, bundled into quillory-documents.js).
import type { SigningCertificate } from './quillory.js';
import { QuilloryError } from './quillory.js';

// The same class as the library's: a page may test `instanceof` against either.
export { QuilloryError };

/** A document as a page has it: bytes, or a Blob (a File's name is shown in the confirmation). */
export type DocumentData = Uint8Array | ArrayBuffer | Blob;

/** The signer for preparePdf and prepareDetached: DER certificate and the issuers, nearest first. */
export interface SignerCertificate {
  certificate: Uint8Array;
  chain?: Uint8Array[];
}

/** A signature policy: adds the signature-policy-identifier attribute. */
export interface Policy {
  oid: string;
  /** the policy's own signPolicyHash (the last field of an RFC 3125 policy file), not a digest of the file */
  hash: Uint8Array | ArrayBuffer;
  /** "SHA-256" (or SHA-1, SHA-384, SHA-512), or the algorithm's OID */
  hashAlgorithm: string;
  uri?: string;
  /** signing before it is refused */
  notBefore?: Date;
  /** signing after it is refused */
  notAfter?: Date;
}

/** One of ICP-Brasil's signature policies, as ITI publishes it. */
export interface IcpBrasilPolicy extends Policy {
  readonly oid: string;
  /** the policy's signPolicyHash (a fresh copy at each read) */
  readonly hash: Uint8Array;
  readonly hashAlgorithm: 'SHA-256';
  /** where ITI publishes the policy, carried as the SPuri qualifier */
  readonly uri: string;
  readonly notBefore: Date;
  readonly notAfter: Date;
}

/**
 * ICP-Brasil's current policies. PAdES ones write /Filter /PBAD_PAdES, /SubFilter /PBAD.PAdES and
 * serve signPdf only; CAdES ones serve signDetached only; AD-RT ones need `timestamp`.
 */
export const icpBrasil: Readonly<{
  padesAdRb: IcpBrasilPolicy;
  padesAdRt: IcpBrasilPolicy;
  cadesAdRb: IcpBrasilPolicy;
  cadesAdRt: IcpBrasilPolicy;
}>;

/**
 * An RFC 3161 authority that takes application/timestamp-query by POST (and sends CORS headers),
 * or a function that carries the DER request itself and gives back the DER response.
 */
export type Timestamp = { url: string } | ((request: Uint8Array) => Promise<Uint8Array | ArrayBuffer>);

export interface PdfOptions {
  /** not together with a policy */
  reason?: string;
  location?: string;
  contactInfo?: string;
  /** the signature field's name; by default SignatureN, unique in the form */
  fieldName?: string;
  timestamp?: Timestamp;
  policy?: Policy;
  /** also ends the reading of the document */
  signal?: AbortSignal;
  /** the signed PDF as a Uint8Array (by default), or as a Blob made of the original and the update, without a copy */
  output?: 'bytes' | 'blob';
}

export interface DetachedOptions {
  /** the content inside the .p7s (detached by default) */
  attached?: boolean;
  /** the .p7s as a Uint8Array (by default) or a Blob */
  output?: 'bytes' | 'blob';
  timestamp?: Timestamp;
  policy?: Policy;
  signal?: AbortSignal;
}

/** A document waiting for its signature. */
export interface Prepared<T extends Uint8Array | Blob = Uint8Array> {
  /** the 32-byte SHA-256 to sign: of the DER signed attributes */
  digest: Uint8Array;
  /** the signed document, given the signature over digest (PKCS #1 v1.5 or DER ECDSA) */
  finish(signature: Uint8Array): Promise<T>;
}

export interface BatchDocument {
  data: DocumentData;
  name?: string;
}

export type DocumentResult<T extends Uint8Array | Blob = Uint8Array> = { document: T } | { error: QuilloryError };

export const maxBatch: number;

type AsBlob = { output: 'blob' };
type AsBytes = { output?: 'bytes' };
type PdfBatchOptions = Omit<PdfOptions, 'fieldName'> & { certificate: SigningCertificate };

export function preparePdf(pdf: DocumentData, options: PdfOptions & { certificate: SignerCertificate } & AsBlob): Promise<Prepared<Blob>>;
export function preparePdf(pdf: DocumentData, options: PdfOptions & { certificate: SignerCertificate } & AsBytes): Promise<Prepared<Uint8Array>>;
export function preparePdf(pdf: DocumentData, options: PdfOptions & { certificate: SignerCertificate }): Promise<Prepared<Uint8Array | Blob>>;
export function prepareDetached(data: DocumentData,
                                options: DetachedOptions & { certificate: SignerCertificate } & AsBlob): Promise<Prepared<Blob>>;
export function prepareDetached(data: DocumentData,
                                options: DetachedOptions & { certificate: SignerCertificate } & AsBytes): Promise<Prepared<Uint8Array>>;
export function prepareDetached(data: DocumentData,
                                options: DetachedOptions & { certificate: SignerCertificate }): Promise<Prepared<Uint8Array | Blob>>;
export function signPdf(pdf: DocumentData, options: PdfOptions & { certificate: SigningCertificate } & AsBlob): Promise<Blob>;
export function signPdf(pdf: DocumentData, options: PdfOptions & { certificate: SigningCertificate } & AsBytes): Promise<Uint8Array>;
export function signPdf(pdf: DocumentData, options: PdfOptions & { certificate: SigningCertificate }): Promise<Uint8Array | Blob>;
export function signDetached(data: DocumentData, options: DetachedOptions & { certificate: SigningCertificate } & AsBlob): Promise<Blob>;
export function signDetached(data: DocumentData, options: DetachedOptions & { certificate: SigningCertificate } & AsBytes): Promise<Uint8Array>;
export function signDetached(data: DocumentData, options: DetachedOptions & { certificate: SigningCertificate }): Promise<Uint8Array | Blob>;
export function signPdfBatch(documents: BatchDocument[], options: PdfBatchOptions & AsBlob): Promise<DocumentResult<Blob>[]>;
export function signPdfBatch(documents: BatchDocument[], options: PdfBatchOptions & AsBytes): Promise<DocumentResult<Uint8Array>[]>;
export function signPdfBatch(documents: BatchDocument[], options: PdfBatchOptions): Promise<DocumentResult<Uint8Array | Blob>[]>;
export function signDetachedBatch(documents: BatchDocument[],
                                  options: DetachedOptions & { certificate: SigningCertificate } & AsBlob): Promise<DocumentResult<Blob>[]>;
export function signDetachedBatch(documents: BatchDocument[],
                                  options: DetachedOptions & { certificate: SigningCertificate } & AsBytes): Promise<DocumentResult<Uint8Array>[]>;
export function signDetachedBatch(documents: BatchDocument[],
                                  options: DetachedOptions & { certificate: SigningCertificate }): Promise<DocumentResult<Uint8Array | Blob>[]>;
