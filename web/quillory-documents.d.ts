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
  /** the digest of the policy document */
  hash: Uint8Array | ArrayBuffer;
  /** "SHA-256" (or SHA-1, SHA-384, SHA-512), or the algorithm's OID */
  hashAlgorithm: string;
  uri?: string;
}

/**
 * An RFC 3161 authority that takes application/timestamp-query by POST (and sends CORS headers),
 * or a function that carries the DER request itself and gives back the DER response.
 */
export type Timestamp = { url: string } | ((request: Uint8Array) => Promise<Uint8Array | ArrayBuffer>);

/**
 * A visible stamp: a panel with the lines (Helvetica, shrunk to fit) and an optional image at its
 * left. Without one the signature is invisible, on the first page.
 */
export interface Appearance {
  /**
   * 1-based page number; negative counts from the end (-1: the last page). Left out, with rect,
   * only to fill a form's own signature field (fieldName), which has its page and rectangle.
   */
  page?: number;
  /**
   * [x, y, width, height] in points (1/72 inch) from the bottom-left corner of the page as it is
   * displayed, after its /CropBox and /Rotate
   */
  rect?: [number, number, number, number];
  /**
   * up to 12 lines of up to 200 characters, in WinAnsi (every Portuguese letter); by default
   * "Documento assinado digitalmente", the holder's name, "Data: dd/mm/aaaa hh:mm:ss ±hh:mm" (the
   * signing time in the browser's time zone) and "Verifique em https://validar.iti.gov.br"
   */
  lines?: string[];
  /** a JPEG (written as it is) or PNG (its transparency kept); not interlaced, up to 16 megapixels */
  image?: Uint8Array | ArrayBuffer | Blob;
}

export interface PdfOptions {
  /** not together with a policy */
  reason?: string;
  location?: string;
  contactInfo?: string;
  /**
   * the signature field's name; by default SignatureN, unique in the form. The name of a form's
   * own unsigned signature field fills that field (its widget, page and rectangle)
   */
  fieldName?: string;
  /**
   * makes this first signature of the file a certification (DocMDP): the changes allowed after it,
   * 1 none, 2 filling the form and signing, 3 those and annotations
   */
  certify?: 1 | 2 | 3;
  timestamp?: Timestamp;
  policy?: Policy;
  /** a visible stamp on the page asked for */
  appearance?: Appearance;
  signal?: AbortSignal;
}

export interface DetachedOptions {
  /** the content inside the .p7s (detached by default) */
  attached?: boolean;
  timestamp?: Timestamp;
  policy?: Policy;
  signal?: AbortSignal;
}

/** A document waiting for its signature. */
export interface Prepared {
  /** the 32-byte SHA-256 to sign: of the DER signed attributes */
  digest: Uint8Array;
  /** the signed document, given the signature over digest (PKCS #1 v1.5 or DER ECDSA) */
  finish(signature: Uint8Array): Promise<Uint8Array>;
}

export interface BatchDocument {
  data: DocumentData;
  name?: string;
}

export type DocumentResult = { document: Uint8Array } | { error: QuilloryError };

export const maxBatch: number;

/** A PDF page's size as displayed (after /CropBox and /Rotate), in points: where `appearance.rect` lies. */
export function pdfPageSize(pdf: DocumentData, page?: number): Promise<{ width: number; height: number }>;
export function preparePdf(pdf: DocumentData, options: PdfOptions & { certificate: SignerCertificate }): Promise<Prepared>;
export function prepareDetached(data: DocumentData, options: DetachedOptions & { certificate: SignerCertificate }): Promise<Prepared>;
export function signPdf(pdf: DocumentData, options: PdfOptions & { certificate: SigningCertificate }): Promise<Uint8Array>;
export function signDetached(data: DocumentData, options: DetachedOptions & { certificate: SigningCertificate }): Promise<Uint8Array>;
export function signPdfBatch(documents: BatchDocument[],
                             options: Omit<PdfOptions, 'fieldName'> & { certificate: SigningCertificate }): Promise<DocumentResult[]>;
export function signDetachedBatch(documents: BatchDocument[],
                                  options: DetachedOptions & { certificate: SigningCertificate }): Promise<DocumentResult[]>;
