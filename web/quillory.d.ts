/**
 * Standard base64 with "=" padding, the form every byte string takes between the page, the
 * extension and the host.
 * @param {Uint8Array} bytes
 * @returns {string}
 */
export function toBase64(bytes: Uint8Array): string;
/**
 * Strict: anything but padded standard base64 (no line breaks, no URL alphabet) is refused.
 * @param {unknown} value
 * @returns {Uint8Array}
 * @throws {TypeError} when the value is not padded standard base64
 */
export function fromBase64(value: unknown): Uint8Array;
/**
 * Who holds a certificate, as ICP-Brasil certificates say it: the otherName fields of the
 * SubjectAltName, the subject's serialNumber and the certificate policy. Never throws for what a
 * certificate holds: a field it cannot read is left out.
 * @param {Uint8Array} der  the certificate
 * @returns {Holder}
 */
export function describeCertificate(der: Uint8Array): Holder;
/**
 * @typedef {object} Settings
 * @property {string} [downloadUrl]  where the person gets the extension and the installer: the
 *   installUrl of the errors that ask for an installation or an update, and "{url}" in their userMessage
 * @property {Language} [lang]  the language of userMessage when a call names none ("pt-BR" at first)
 * @property {Partial<Record<Language, Partial<MessageTable>>>} [messages]  the site's own texts,
 *   replacing the library's for those codes ("{url}" stands for downloadUrl); a later call
 *   replaces what an earlier one set for the same code
 */
/**
 * Sets the library's options for every later call.
 * @param {Settings} settings
 */
export function configure(settings: Settings): void;
/**
 * @typedef {object} Status
 * @property {string} extensionVersion
 * @property {string} hostVersion
 * @property {string} api  the host's protocol version
 */
/**
 * A certificate the person shares with this site, fit for signing documents.
 * @typedef {object} SigningCertificate
 * @property {string} id  to pass to sign() and signBatch()
 * @property {string} subject  the subject's distinguished name, as text
 * @property {string} issuer  the issuer's distinguished name, as text
 * @property {Date} notBefore
 * @property {Date} notAfter
 * @property {'A1' | 'A3'} kind  "A1": key in software; "A3": card, token or other device
 * @property {string | undefined} keyProvider  the key storage provider, when known
 * @property {Uint8Array} certificate  DER
 * @property {Uint8Array[]} chain  DER of the issuers the host found, nearest issuer first
 * @property {Holder} holder  who holds it, as the certificate says (describeCertificate)
 */
/**
 * How a signature was made, in WebCrypto's terms: pass it to crypto.subtle.importKey (with the
 * certificate's SubjectPublicKeyInfo) and to crypto.subtle.verify. The hash is always SHA-256,
 * the digest the page sends.
 * @typedef {Readonly<{name: 'ECDSA', namedCurve: 'P-256' | 'P-384' | 'P-521', hash: 'SHA-256'}> |
 *           Readonly<{name: 'RSASSA-PKCS1-v1_5', hash: 'SHA-256'}>} SignatureAlgorithm
 */
/**
 * A signature, with how it was made: PKCS #1 v1.5 for RSA keys, DER ECDSA for elliptic-curve keys.
 * @typedef {Uint8Array & {readonly signatureAlgorithm: SignatureAlgorithm}} SignatureBytes
 */
/**
 * @typedef {{signature: Uint8Array, signatureAlgorithm: SignatureAlgorithm} | {error: QuilloryError}} BatchResult
 *   error: the code sign() would give for that document's failure
 */
/**
 * @typedef {object} CallOptions
 * @property {AbortSignal} [signal]  gives up the call: it rejects with the code "aborted", and a
 *   signing that waits for the person is cancelled (its dialog closes)
 * @property {Language} [lang]  the language of the userMessage of this call's errors
 */
/**
 * @param {CallOptions} [call]
 * @returns {Promise<Status>}
 */
export function status({ signal, lang }?: CallOptions): Promise<Status>;
/**
 * @typedef {object} ListingOptions
 * @property {AbortSignal} [signal]  see CallOptions
 * @property {Language} [lang]  see CallOptions
 * @property {string} [cpf]  only the certificates of the person with this CPF (punctuation allowed)
 * @property {string} [cnpj]  only the certificates of the company with this CNPJ
 */
/**
 * The certificates the person shares with this site. Unless they chose "Lembrar para este site"
 * before, the extension asks them in a window of its own, which waits up to two minutes. With
 * `cpf` or `cnpj` the window offers only that holder's certificates and names the number.
 * @param {ListingOptions} [options]
 * @returns {Promise<SigningCertificate[]>} the certificates fit for signing documents
 */
export function listCertificates({ signal, lang, cpf, cnpj }?: ListingOptions): Promise<SigningCertificate[]>;
/**
 * @typedef {object} SigningOptions
 * @property {AbortSignal} [signal]  see CallOptions
 * @property {Language} [lang]  see CallOptions
 * @property {number} [userInteractionTimeout]  milliseconds the person may take to answer the
 *   dialog, 10 000 to 600 000 (default 120 000); then the dialog closes and the call rejects
 *   with "timeout"
 */
/**
 * Signs one SHA-256 digest with a certificate the person shared with this site. The person
 * confirms in a dialog that names this site, the document name and the certificate.
 * @param {{certificateId: string, digest: Uint8Array | ArrayBuffer, documentName?: string} & SigningOptions} request
 * @returns {Promise<SignatureBytes>} the signature, with its signatureAlgorithm
 */
export function sign({ certificateId, digest, documentName, signal, lang, userInteractionTimeout }: {
    certificateId: string;
    digest: Uint8Array | ArrayBuffer;
    documentName?: string;
} & SigningOptions): Promise<SignatureBytes>;
/**
 * Signs 1 to 20 digests with one certificate after one confirmation.
 * @param {{certificateId: string, documents: {digest: Uint8Array | ArrayBuffer, name?: string}[]} & SigningOptions} request
 * @returns {Promise<BatchResult[]>} one entry per document, in order
 */
export function signBatch({ certificateId, documents, signal, lang, userInteractionTimeout }: {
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
 * certificate, with the browser's WebCrypto: ECDSA (P-256, P-384, P-521) and RSA PKCS #1 v1.5,
 * SHA-256.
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
 * The SubjectPublicKeyInfo of an X.509 certificate, which of the two supported key kinds it
 * holds, and how the host signs with that key (as sign() gives it).
 * @param {Uint8Array} certificate  DER
 * @returns {{der: Uint8Array, algorithm: 'ECDSA' | 'RSA', signatureAlgorithm: SignatureAlgorithm}}
 */
export function subjectPublicKeyInfo(certificate: Uint8Array): {
    der: Uint8Array;
    algorithm: "ECDSA" | "RSA";
    signatureAlgorithm: SignatureAlgorithm;
};
/**
 * A DER ECDSA signature (SEQUENCE of r and s) in the fixed-size form r || s that WebCrypto takes.
 * @param {Uint8Array} der
 * @param {number} size  bytes of each number: 32 for P-256, 48 for P-384, 66 for P-521
 * @returns {Uint8Array}
 */
export function ecdsaRawSignature(der: Uint8Array, size: number): Uint8Array;
/** Where the person gets the extension and the installer, unless the site names its own. */
export const defaultDownloadUrl: "https://quillory.example/instalar";
/**
 * @typedef {'extension_missing' | 'extension_outdated' | 'extension_reloaded' | 'insecure_context' |
 *   'host_missing' | 'host_forbidden' | 'host_outdated' | 'host_failed' | 'busy' | 'timeout' |
 *   'aborted' | 'permission_denied' | 'invalid_request' | 'no_certificate' | 'user_cancelled' |
 *   'signing_failed' | 'invalid_document'} ErrorCode
 */
/**
 * The codes of a QuilloryError.
 * @type {readonly ErrorCode[]}
 */
export const errorCodes: readonly ErrorCode[];
/**
 * The version of the messages between this library and the extension, sent with every request
 * (member "protocol"); an extension serves a range of them. 1: libraries that sent none; 3: a
 * listing may name a holder (cpf, cnpj).
 */
export const protocolVersion: 3;
/** How long a signing may wait for the person, as the page may choose it. */
export const userInteractionTimeouts: Readonly<{
    default: 120000;
    min: 10000;
    max: 600000;
}>;
/**
 * What an ICP-Brasil certificate says of its holder; `{name}` alone for any other certificate.
 * Numbers are digit strings without punctuation (a CNPJ may also have letters, its new form);
 * a number the certificate gives as zeros, or in two differing forms, is left out.
 * @typedef {object} Holder
 * @property {string} name  the subject's common name, without the ":CPF" or ":CNPJ" some carry
 * @property {'person' | 'company'} [type]  a person's certificate (e-CPF) or a company's (e-CNPJ)
 * @property {string} [cpf]  a person's: 11 digits
 * @property {string} [cnpj]  a company's: 14 characters
 * @property {string} [birthDate]  YYYY-MM-DD
 * @property {string} [nis]  NIS (PIS/PASEP)
 * @property {string} [rg]  the identity card's number
 * @property {string} [rgIssuer]  its issuer and state, as written (e.g. "SSPSP")
 * @property {string} [companyName]
 * @property {string} [level]  "A1", "A3", "A4", "S1", ...: from the certificate policy's arc
 * @property {string} [policyOid]  the ICP-Brasil certificate policy (2.16.76.1.2.…)
 */
/** The forms of the numbers a site may ask a listing for, without punctuation. */
export const holderNumberForms: Readonly<{
    cpf: RegExp;
    cnpj: RegExp;
}>;
/** @typedef {'pt-BR' | 'en'} Language  the language of a userMessage */
/**
 * What the person reads for each code; "{url}" stands for the address set by configure().
 * @typedef {Record<ErrorCode, string>} MessageTable
 */
/**
 * The library's own messages, per language and code (frozen); configure({messages}) replaces
 * any of them.
 * @type {Readonly<Record<Language, Readonly<MessageTable>>>}
 */
export const defaultMessages: Readonly<Record<Language, Readonly<MessageTable>>>;
/** @type {readonly Language[]} */
export const languages: readonly Language[];
/** A failure of the library, the extension or the host. */
export class QuilloryError extends Error {
    /**
     * @param {ErrorCode} code
     * @param {string} message  what went wrong, in English, for developers
     * @param {{lang?: Language}} [options]  the language of userMessage (by default configure's)
     */
    constructor(code: ErrorCode, message: string, { lang }?: {
        lang?: Language;
    });
    /** @type {ErrorCode} */
    code: ErrorCode;
    /** @type {string | undefined} where to get the extension or the installer, for the codes that ask for it */
    installUrl: string | undefined;
    /** @type {string} what the person should do, in the call's language */
    userMessage: string;
}
/**
 * one DER element
 */
export type DerElement = {
    tag: number;
    header: number;
    start: number;
    end: number;
};
export type Settings = {
    /**
     * where the person gets the extension and the installer: the
     * installUrl of the errors that ask for an installation or an update, and "{url}" in their userMessage
     */
    downloadUrl?: string | undefined;
    /**
     * the language of userMessage when a call names none ("pt-BR" at first)
     */
    lang?: Language | undefined;
    /**
     * the site's own texts,
     * replacing the library's for those codes ("{url}" stands for downloadUrl); a later call
     * replaces what an earlier one set for the same code
     */
    messages?: Partial<Record<Language, Partial<MessageTable>>> | undefined;
};
export type Status = {
    extensionVersion: string;
    hostVersion: string;
    /**
     * the host's protocol version
     */
    api: string;
};
/**
 * A certificate the person shares with this site, fit for signing documents.
 */
export type SigningCertificate = {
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
     * "A1": key in software; "A3": card, token or other device
     */
    kind: "A1" | "A3";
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
    /**
     * who holds it, as the certificate says (describeCertificate)
     */
    holder: Holder;
};
/**
 * How a signature was made, in WebCrypto's terms: pass it to crypto.subtle.importKey (with the
 * certificate's SubjectPublicKeyInfo) and to crypto.subtle.verify. The hash is always SHA-256,
 * the digest the page sends.
 */
export type SignatureAlgorithm = Readonly<{
    name: "ECDSA";
    namedCurve: "P-256" | "P-384" | "P-521";
    hash: "SHA-256";
}> | Readonly<{
    name: "RSASSA-PKCS1-v1_5";
    hash: "SHA-256";
}>;
/**
 * A signature, with how it was made: PKCS #1 v1.5 for RSA keys, DER ECDSA for elliptic-curve keys.
 */
export type SignatureBytes = Uint8Array & {
    readonly signatureAlgorithm: SignatureAlgorithm;
};
/**
 * error: the code sign() would give for that document's failure
 */
export type BatchResult = {
    signature: Uint8Array;
    signatureAlgorithm: SignatureAlgorithm;
} | {
    error: QuilloryError;
};
export type CallOptions = {
    /**
     * gives up the call: it rejects with the code "aborted", and a
     * signing that waits for the person is cancelled (its dialog closes)
     */
    signal?: AbortSignal | undefined;
    /**
     * the language of the userMessage of this call's errors
     */
    lang?: Language | undefined;
};
export type ListingOptions = {
    /**
     * see CallOptions
     */
    signal?: AbortSignal | undefined;
    /**
     * see CallOptions
     */
    lang?: Language | undefined;
    /**
     * only the certificates of the person with this CPF (punctuation allowed)
     */
    cpf?: string | undefined;
    /**
     * only the certificates of the company with this CNPJ
     */
    cnpj?: string | undefined;
};
export type SigningOptions = {
    /**
     * see CallOptions
     */
    signal?: AbortSignal | undefined;
    /**
     * see CallOptions
     */
    lang?: Language | undefined;
    /**
     * milliseconds the person may take to answer the
     * dialog, 10 000 to 600 000 (default 120 000); then the dialog closes and the call rejects
     * with "timeout"
     */
    userInteractionTimeout?: number | undefined;
};
/**
 * what every call takes
 */
export type Call = {
    signal?: AbortSignal;
    lang?: Language;
};
export type ErrorCode = "extension_missing" | "extension_outdated" | "extension_reloaded" | "insecure_context" | "host_missing" | "host_forbidden" | "host_outdated" | "host_failed" | "busy" | "timeout" | "aborted" | "permission_denied" | "invalid_request" | "no_certificate" | "user_cancelled" | "signing_failed" | "invalid_document";
/**
 * What an ICP-Brasil certificate says of its holder; `{name}` alone for any other certificate.
 * Numbers are digit strings without punctuation (a CNPJ may also have letters, its new form);
 * a number the certificate gives as zeros, or in two differing forms, is left out.
 */
export type Holder = {
    /**
     * the subject's common name, without the ":CPF" or ":CNPJ" some carry
     */
    name: string;
    /**
     * a person's certificate (e-CPF) or a company's (e-CNPJ)
     */
    type?: "person" | "company" | undefined;
    /**
     * a person's: 11 digits
     */
    cpf?: string | undefined;
    /**
     * a company's: 14 characters
     */
    cnpj?: string | undefined;
    /**
     * YYYY-MM-DD
     */
    birthDate?: string | undefined;
    /**
     * NIS (PIS/PASEP)
     */
    nis?: string | undefined;
    /**
     * the identity card's number
     */
    rg?: string | undefined;
    /**
     * its issuer and state, as written (e.g. "SSPSP")
     */
    rgIssuer?: string | undefined;
    companyName?: string | undefined;
    /**
     * "A1", "A3", "A4", "S1", ...: from the certificate policy's arc
     */
    level?: string | undefined;
    /**
     * the ICP-Brasil certificate policy (2.16.76.1.2.…)
     */
    policyOid?: string | undefined;
};
/**
 * the language of a userMessage
 */
export type Language = "pt-BR" | "en";
/**
 * What the person reads for each code; "{url}" stands for the address set by configure().
 */
export type MessageTable = Record<ErrorCode, string>;
