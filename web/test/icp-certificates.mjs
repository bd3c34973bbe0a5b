// Certificates in ICP-Brasil's forms, made with openssl for the tests that read a holder
// (holder.test.mjs, the extension's wiring test).
import { execFileSync } from 'node:child_process';
import { X509Certificate } from 'node:crypto';
import { readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';

/**
 * A maker of self-signed certificates in `dir`, one key for all.
 * @param {string} dir
 * @returns {(subject: string, extensions: string[]) => Uint8Array} a DER certificate with this
 *   subject (openssl's -subj form) and these extensions (openssl's config lines; otherNames' too)
 */
export function certificateMaker(dir) {
  execFileSync('openssl', ['genpkey', '-algorithm', 'EC', '-pkeyopt', 'ec_paramgen_curve:P-256', '-out', join(dir, 'key.pem')]);
  return (subject, extensions) => {
    const names = extensions.filter((e) => e.startsWith('otherName.'));
    const lines = extensions.filter((e) => !names.includes(e));
    if (names.length) lines.push('subjectAltName = @names');
    writeFileSync(join(dir, 'ext.cnf'), `[ext]\n${lines.join('\n')}\nbasicConstraints = CA:false\n[names]\n${names.join('\n')}\n`);
    execFileSync('openssl', ['req', '-new', '-x509', '-key', join(dir, 'key.pem'), '-out', join(dir, 'cert.pem'), '-days', '2',
                             '-utf8', '-subj', subject, '-config', join(dir, 'ext.cnf'), '-extensions', 'ext'],
                 { stdio: ['ignore', 'ignore', 'pipe'], env: { ...process.env, OPENSSL_CONF: '/dev/null' } });
    return new Uint8Array(new X509Certificate(readFileSync(join(dir, 'cert.pem'))).raw);
  };
}

/**
 * otherName fields of the SubjectAltName, as config lines for certificateMaker.
 * @param {...[string, string]} values  the arc under 2.16.76.1.3, and openssl's form of the value
 *   ("UTF8:text" is written in UTF-8)
 * @returns {string[]}
 */
export const otherNames = (...values) =>
  values.map(([oid, value], i) => `otherName.${i} = 2.16.76.1.3.${oid};${value.replace(/^UTF8:/, 'FORMAT:UTF8,UTF8String:')}`);

/** A person's data field (2.16.76.1.3.1): birth date, CPF, NIS, RG (15), the RG's issuer and state. */
export const personData = (cpf = '12345678909') => `15031985${cpf}10987654321000000012345678SSPSP`;
