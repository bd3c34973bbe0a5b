// The holder a site may name in a listing (listCertificates({cpf}) or ({cnpj})): which listed
// certificates are that holder's, read from each certificate the way the page library reads it,
// and the number as the consent window shows it.
import { describeCertificate, fromBase64 } from './shared.js';

/** @typedef {{cpf: string} | {cnpj: string}} AskedHolder  a number in holderNumberForms' form */

/**
 * Whether a listed certificate is the asked holder's; any certificate is when none was asked.
 * @param {{certificate_der?: unknown}} certificate  one entry of the host's listing
 * @param {AskedHolder | undefined} asked
 * @returns {boolean}
 */
export function belongsTo(certificate, asked) {
  if (asked === undefined) return true;
  let holder;
  try {
    holder = describeCertificate(fromBase64(certificate.certificate_der));
  } catch {
    return false;
  }
  return 'cpf' in asked ? holder.cpf === asked.cpf : holder.cnpj === asked.cnpj;
}

/**
 * The asked number as people write it: 123.456.789-09, 12.345.678/0001-95.
 * @param {AskedHolder} asked
 * @returns {string}
 */
export function writtenNumber(asked) {
  if ('cpf' in asked) return asked.cpf.replace(/^(\d{3})(\d{3})(\d{3})(\d{2})$/, '$1.$2.$3-$4');
  return asked.cnpj.replace(/^(.{2})(.{3})(.{3})(.{4})(.{2})$/, '$1.$2.$3/$4-$5');
}
