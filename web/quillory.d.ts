/**
 * Sets the library's options.
 * @param {{downloadUrl?: string}} settings
 *   downloadUrl: the address where the person gets the extension and the installer, named in the
 *   userMessage of the errors that ask for an installation or an update
 */
export function configure(settings: {
    downloadUrl?: string;
}): void;
/**
 * @typedef {object} Status
 * @property {string} extensionVersion
 * @property {string} hostVersion
 * @property {string} api  the host's protocol version
 */
/**
 * @typedef {object} Certificate
 * @property {string} id  to pass to sign() and signBatch()
 * @property {string} subject  the subject's distinguished name, as text
 * @property {string} issuer  the issuer's distinguished name, as text
 * @property {Date} notBefore
 * @property {Date} notAfter
 * @property {string} kind  "A1" (key in software) or "A3" (card, token or other device)
 * @property {string | undefined} keyProvider  the key storage provider, when known
 * @property {Uint8Array} certificate  DER
 * @property {Uint8Array[]} chain  DER of the issuers the host found, nearest issuer first
 */
/**
 * @typedef {{signature: Uint8Array} | {error: QuilloryError}} BatchResult
 */
/**
 * @typedef {object} CallOptions
 * @property {AbortSignal} [signal]  gives up the call: it rejects with the code "aborted", and a
 *   signing that waits for the person is cancelled (its dialog closes)
 */
/**
 * @param {CallOptions} [call]
 * @returns {Promise<Status>}
 */
export function status({ signal }?: CallOptions): Promise<Status>;
/**
 * The certificates the person shares with this site. Unless they chose "Lembrar para este site"
 * before, the extension asks them in a window of its own, which waits up to two minutes.
 * @param {CallOptions} [call]
 * @returns {Promise<Certificate[]>} the certificates fit for signing documents
 */
export function listCertificates({ signal }?: CallOptions): Promise<Certificate[]>;
/**
 * @typedef {object} SigningOptions
 * @property {AbortSignal} [signal]  see CallOptions
 * @property {number} [userInteractionTimeout]  milliseconds the person may take to answer the
 *   dialog, 10 000 to 600 000 (default 120 000); then the dialog closes and the call rejects
 *   with "timeout"
 */
/**
 * Signs one SHA-256 digest with a certificate the person shared with this site. The person
 * confirms in a dialog that names this site, the document name and the certificate.
 * @param {{certificateId: string, digest: Uint8Array | ArrayBuffer, documentName?: string} & SigningOptions} request
 * @returns {Promise<Uint8Array>} PKCS #1 v1.5 for RSA keys, DER ECDSA for elliptic-curve keys
 */
export function sign({ certificateId, digest, documentName, signal, userInteractionTimeout }: {
    certificateId: string;
    digest: Uint8Array | ArrayBuffer;
    documentName?: string;
} & SigningOptions): Promise<Uint8Array>;
/**
 * Signs 1 to 20 digests with one certificate after one confirmation.
 * @param {{certificateId: string, documents: {digest: Uint8Array | ArrayBuffer, name?: string}[]} & SigningOptions} request
 * @returns {Promise<BatchResult[]>} one entry per document, in order
 */
export function signBatch({ certificateId, documents, signal, userInteractionTimeout }: {
    certificateId: string;
    documents: {
        digest: Uint8Array | ArrayBuffer;
        name?: string;
    }[];
} & SigningOptions): Promise<BatchResult[]>;
/**
 * The SHA-256 digest of a file or of bytes, with the browser's WebCrypto.
 * @param {Blob | ArrayBuffer | ArrayBufferView} data
 * @returns {Promise<Uint8Array>}
 */
export function sha256(data: Blob | ArrayBuffer | ArrayBufferView): Promise<Uint8Array>;
/**
 * Checks a signature made by sign() or signBatch() against the public key of a listed
 * certificate, with the browser's WebCrypto: ECDSA P-256 and RSA PKCS #1 v1.5, SHA-256.
 * @param {{certificate: Uint8Array, data: Blob | ArrayBuffer | ArrayBufferView, signature: Uint8Array}} input
 *   data: the signed document itself (WebCrypto computes its digest)
 * @returns {Promise<boolean>}
 */
export function verifySignature({ certificate, data, signature }: {
    certificate: Uint8Array;
    data: Blob | ArrayBuffer | ArrayBufferView;
    signature: Uint8Array;
}): Promise<boolean>;
/**
 * The SubjectPublicKeyInfo of an X.509 certificate, and which of the two supported key kinds it holds.
 * @param {Uint8Array} certificate  DER
 * @returns {{der: Uint8Array, algorithm: 'ECDSA' | 'RSA'}}
 */
export function subjectPublicKeyInfo(certificate: Uint8Array): {
    der: Uint8Array;
    algorithm: "ECDSA" | "RSA";
};
/**
 * A DER ECDSA signature (SEQUENCE of r and s) in the fixed-size form r || s that WebCrypto takes.
 * @param {Uint8Array} der
 * @param {number} size  bytes of each number: 32 for P-256
 * @returns {Uint8Array}
 */
export function ecdsaRawSignature(der: Uint8Array, size: number): Uint8Array;
/**
 * @param {Uint8Array} bytes
 * @returns {string}
 */
export function toBase64(bytes: Uint8Array): string;
/**
 * @param {unknown} value  standard base64 with padding
 * @returns {Uint8Array}
 */
export function fromBase64(value: unknown): Uint8Array;
/**
 * @typedef {'extension_missing' | 'extension_reloaded' | 'host_missing' | 'host_forbidden' |
 *   'host_outdated' | 'host_failed' | 'busy' | 'timeout' | 'aborted' | 'permission_denied' |
 *   'invalid_request' | 'no_certificate' | 'user_cancelled' | 'signing_failed'} ErrorCode
 */
/**
 * The codes of a QuilloryError.
 * @type {readonly ErrorCode[]}
 */
export const errorCodes: readonly ErrorCode[];
/** How long a signing may wait for the person, as the page may choose it. */
export const userInteractionTimeouts: Readonly<{
    default: 120000;
    min: 10000;
    max: 600000;
}>;
/** A failure of the library, the extension or the host. */
export class QuilloryError extends Error {
    /**
     * @param {ErrorCode} code
     * @param {string} message  what went wrong, in English, for developers
     */
    constructor(code: ErrorCode, message: string);
    /** @type {ErrorCode} */
    code: ErrorCode;
    /** @type {string} what the person should do, in Portuguese */
    userMessage: string;
}
export type Status = {
    extensionVersion: string;
    hostVersion: string;
    /**
     * the host's protocol version
     */
    api: string;
};
export type Certificate = {
    /**
     * to pass to sign() and signBatch()
     */
    id: string;
    /**
     * the subject's distinguished name, as text
     */
    subject: string;
    /**
     * the issuer's distinguished name, as text
     */
    issuer: string;
    notBefore: Date;
    notAfter: Date;
    /**
     * "A1" (key in software) or "A3" (card, token or other device)
     */
    kind: string;
    /**
     * the key storage provider, when known
     */
    keyProvider: string | undefined;
    /**
     * DER
     */
    certificate: Uint8Array;
    /**
     * DER of the issuers the host found, nearest issuer first
     */
    chain: Uint8Array[];
};
export type BatchResult = {
    signature: Uint8Array;
} | {
    error: QuilloryError;
};
export type CallOptions = {
    /**
     * gives up the call: it rejects with the code "aborted", and a
     * signing that waits for the person is cancelled (its dialog closes)
     */
    signal?: AbortSignal | undefined;
};
export type SigningOptions = {
    /**
     * see CallOptions
     */
    signal?: AbortSignal | undefined;
    /**
     * milliseconds the person may take to answer the
     * dialog, 10 000 to 600 000 (default 120 000); then the dialog closes and the call rejects
     * with "timeout"
     */
    userInteractionTimeout?: number | undefined;
};
/**
 * one DER element
 */
export type Element = {
    tag: number;
    header: number;
    start: number;
    end: number;
};
export type ErrorCode = "extension_missing" | "extension_reloaded" | "host_missing" | "host_forbidden" | "host_outdated" | "host_failed" | "busy" | "timeout" | "aborted" | "permission_denied" | "invalid_request" | "no_certificate" | "user_cancelled" | "signing_failed";
