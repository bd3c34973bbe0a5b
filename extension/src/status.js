// What the toolbar popup tells the person about this computer: the extension's version, whether
// the host answers (and its version, or what is wrong and what to do), and how many certificates
// are fit for signing. The listing behind that count is the person's own: the background asks the
// host for it under an origin no site can have, gives the popup only the count, and records no
// grant, so that no site learns anything from it.
import { defaultDownloadUrl as downloadUrl } from './shared.js';

/**
 * The origin the popup's listing names to the host, which wants one for every listing and uses
 * it for nothing else; `.invalid` is reserved (RFC 2606), no site has it.
 */
export const statusOrigin = 'https://status.quillory.invalid';

/** The host's troubles the popup explains; any other failure is told as host_failed. */
const problems = ['host_missing', 'host_forbidden', 'host_outdated', 'host_failed'];

/**
 * @typedef {import('./answers.js').PageAnswer} PageAnswer
 * @typedef {{hostVersion: string | null, problem: string | null, certificates: number | null}} Status
 *   problem: one of host_missing, host_forbidden, host_outdated, host_failed, or null when the
 *   host answered; certificates: how many are fit for signing, null when the host did not list
 * @typedef {{key: string, values?: string[], link?: string}} Line
 *   one line the popup shows: the name of its text in _locales, its values, an address after it
 */

/**
 * Asks the host, through `ask` (the one host session), for its version and then its listing.
 * @param {(request: {type: string}) => Promise<PageAnswer>} ask
 * @returns {Promise<Status>}
 */
export async function gatherStatus(ask) {
  try {
    return await gather(ask);
  } catch {
    // A failure inside the extension, told as the pages are told it.
    return { hostVersion: null, problem: 'host_failed', certificates: null };
  }
}

/**
 * @param {(request: {type: string}) => Promise<PageAnswer>} ask
 * @returns {Promise<Status>}
 */
async function gather(ask) {
  const version = await ask({ type: 'VERSION' });
  if (!version.ok) {
    return { hostVersion: null, problem: problemOf(version.code), certificates: null };
  }
  const listing = await ask({ type: 'CERT' });
  const listed = listing.ok && Array.isArray(listing.certificates) ? listing.certificates.length : null;
  return { hostVersion: String(version.host_version), problem: null, certificates: listed };
}

/**
 * @param {string} code  a failed answer's code
 * @returns {string}
 */
export function problemOf(code) {
  return problems.includes(code) ? code : 'host_failed';
}

/**
 * The popup's lines for a status; null: still waiting for the host.
 * @param {string} extensionVersion  from the manifest
 * @param {Status | null} status
 * @returns {{state: string, lines: Line[]}}
 */
export function statusLines(extensionVersion, status) {
  /** @type {Line[]} */
  const lines = [{ key: 'extensionVersion', values: [extensionVersion] }];
  if (status === null) return { state: 'checking', lines: [...lines, { key: 'hostChecking' }] };
  if (status.problem !== null) {
    const name = textName(status.problem);
    lines.push({ key: name }, { key: `${name}Advice`, link: downloadUrl });
    return { state: status.problem, lines };
  }
  lines.push({ key: 'hostReady', values: [status.hostVersion ?? ''] });
  lines.push(certificatesLine(status.certificates));
  return { state: 'ready', lines };
}

/**
 * @param {number | null} count
 * @returns {Line}
 */
function certificatesLine(count) {
  if (count === null) return { key: 'certificatesUnknown' };
  if (count === 0) return { key: 'certificatesNone' };
  if (count === 1) return { key: 'certificatesOne' };
  return { key: 'certificatesMany', values: [String(count)] };
}

/**
 * host_missing → hostMissing, the name of its text in _locales.
 * @param {string} code
 */
function textName(code) {
  return code.replace(/_([a-z])/g, (_, c) => c.toUpperCase());
}
