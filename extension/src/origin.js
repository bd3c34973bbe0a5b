// The origin of the page that asks, computed from what the browser reports about the sender of a
// message, never from anything the page says. The dialog names this site.

/**
 * @typedef {{origin?: string, url?: string, frameId?: number, tab?: {url?: string}}} Sender
 *   what the browser tells about a message's sender
 */

/**
 * @param {Sender | undefined} sender
 * @returns {{origin: string} | {error: string}}
 */
export function senderOrigin(sender) {
  let origin = typeof sender?.origin === 'string' ? sender.origin : null;
  if (origin === null && typeof sender?.url === 'string') {
    try {
      origin = new URL(sender.url).origin;
    } catch {
      origin = null;
    }
  }
  if (origin === null) return { error: 'the browser did not tell which page sent the request' };
  // Sandboxed frames, data: and blob: documents have opaque origins: no site to name.
  if (origin === 'null') return { error: 'a page with an opaque origin cannot ask for signatures' };
  if (!isAcceptedOrigin(origin)) {
    return { error: `origin ${JSON.stringify(origin)} is not https:// or a local development server` };
  }
  return { origin };
}

/**
 * The origin of the tab's top-level page around the asking frame, from the browser's record of the
 * tab (a frame cannot say where it is). For the top frame itself, its own origin.
 * @param {Sender | undefined} sender
 * @param {string} frameOrigin  senderOrigin's result for the same sender
 * @returns {string | null} null when the browser did not tell
 */
export function topLevelOrigin(sender, frameOrigin) {
  if (sender?.frameId === 0) return frameOrigin;
  try {
    return typeof sender?.tab?.url === 'string' ? new URL(sender.tab.url).origin : null;
  } catch {
    return null;
  }
}

/**
 * The host's own rule: any https origin; http only for localhost and 127.0.0.1 (any port).
 * @param {string} origin
 * @returns {boolean}
 */
export function isAcceptedOrigin(origin) {
  let url;
  try {
    url = new URL(origin);
  } catch {
    return false;
  }
  if (url.origin !== origin || url.username !== '' || url.password !== '') return false;
  if (url.protocol === 'https:') return true;
  return url.protocol === 'http:' && (url.hostname === 'localhost' || url.hostname === '127.0.0.1');
}
