// Which host versions the extension works with. The oldest host whose answers this extension
// understands; an older one is reported as host_outdated so that the page can ask for an update.
export const minimumHostVersion = '0.2.4';

/**
 * The numbers of a version such as "0.2.4" (a suffix after the third number, as in "1.0.0-rc1",
 * is ignored).
 * @param {unknown} text
 * @returns {number[] | null} null when the text does not start with three dotted numbers
 */
export function parseVersion(text) {
  if (typeof text !== 'string') return null;
  const match = /^(\d{1,9})\.(\d{1,9})\.(\d{1,9})(?:$|[-+])/.exec(text);
  return match ? match.slice(1, 4).map(Number) : null;
}

/**
 * @param {number[]} a
 * @param {number[]} b
 * @returns {number} negative, zero or positive as a is older than, equal to or newer than b
 */
export function compareVersions(a, b) {
  for (let i = 0; i < Math.max(a.length, b.length); i++) {
    const difference = (a[i] ?? 0) - (b[i] ?? 0);
    if (difference !== 0) return difference;
  }
  return 0;
}

/**
 * @param {number[]} hostVersion
 * @returns {boolean}
 */
export function isOutdated(hostVersion) {
  const minimum = /** @type {number[]} */ (parseVersion(minimumHostVersion));
  return compareVersions(hostVersion, minimum) < 0;
}
