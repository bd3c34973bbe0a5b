// The origin of the page that asks, computed from what the browser reports about the sender of a
// message, never from anything the page says. The dialog names this site.

/**
 * @typedef {{origin?: string, url?: string, frameId?: number, documentLifecycle?: string,
 *            tab?: {id?: number, url?: string, incognito?: boolean, cookieStoreId?: string}}} Sender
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

/**
 * The browsing partition the sender's tab belongs to: null for normal browsing, "private" for a
 * private window, the container's id for a Firefox container. Grants never cross partitions.
 * @param {Sender | undefined} sender
 * @returns {string | null}
 */
export function partitionOf(sender) {
  if (sender?.tab?.incognito === true) return 'private';
  const store = sender?.tab?.cookieStoreId;
  return typeof store === 'string' && store !== 'firefox-default' ? store : null;
}

/**
 * Whether the sender is a document the person may be looking at: not prerendering, not kept in
 * the back/forward cache. Firefox does not tell; its documents are taken as shown.
 * @param {Sender | undefined} sender
 * @returns {boolean}
 */
export function isShownDocument(sender) {
  return sender?.documentLifecycle === undefined || sender.documentLifecycle === 'active';
}

// Second-level labels under which country domains register names ("gov.br", "co.uk"): the
// registrable part then takes one label more. Without the public suffix list this can only err
// towards showing more labels, never fewer.
const secondLevels = new Set(['ac', 'adv', 'art', 'co', 'com', 'edu', 'eng', 'gob', 'gov', 'gv', 'ind',
                              'jus', 'leg', 'ltd', 'med', 'mil', 'mp', 'ne', 'net', 'nom', 'or', 'org', 'plc', 'sch']);

/**
 * The part of an origin's host that someone registered ("evil.example" of
 * "https://assinatura.gov.br.login.evil.example"), which the consent window shows on a line of its
 * own: the last labels of a long host are the ones that say whose it is. An IP address, localhost
 * and a host of one or two labels are shown whole.
 * @param {string} origin
 * @returns {string}
 */
export function registrablePart(origin) {
  let host;
  try {
    host = new URL(origin).hostname;
  } catch {
    return origin;
  }
  if (host.startsWith('[') || /^[\d.]+$/.test(host)) return host;
  const labels = host.split('.');
  const take = labels.length >= 3 && labels.at(-1)?.length === 2 && secondLevels.has(labels.at(-2) ?? '') ? 3 : 2;
  return labels.slice(-take).join('.');
}
