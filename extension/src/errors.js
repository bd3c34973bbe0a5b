// The codes a page receives (one list with the page library: shared.js), and what the browser's
// own error texts about the host mean.

/** @typedef {import('./shared.js').ErrorCode} ErrorCode */

/**
 * The host's own result codes for a request it read and refused or could not carry out.
 * @type {readonly ErrorCode[]}
 */
export const hostCodes = ['invalid_request', 'no_certificate', 'user_cancelled', 'signing_failed'];

/**
 * @typedef {{ok: false, code: ErrorCode, message: string}} Failure
 */

/**
 * @param {ErrorCode} code
 * @param {string} message
 * @returns {Failure}
 */
export function failure(code, message) {
  return { ok: false, code, message };
}

/**
 * Maps the browser's reason for the end of a native port (Chromium's runtime.lastError, Firefox's
 * port.error) to a failure. Firefox also reports a host that does not name this add-on as missing.
 * @param {string | undefined} reason
 * @returns {Failure}
 */
export function disconnectFailure(reason) {
  const text = reason ?? '';
  if (text === 'Specified native messaging host not found.' ||
      text.startsWith('No such native application')) {
    return failure('host_missing', `the Quillory host is not installed (browser: ${text})`);
  }
  if (text === 'Access to the specified native messaging host is forbidden.') {
    return failure('host_forbidden',
                   `the installed Quillory host does not admit this extension (browser: ${text})`);
  }
  return failure('host_failed', text === '' ? 'the Quillory host ended'
                                            : `the Quillory host ended (browser: ${text})`);
}
