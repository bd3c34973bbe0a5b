// How many requests may wait at once: a page that floods the extension gets busy at once instead
// of starving every other tab. Bounds per origin, per tab (whatever origins its frames have) and
// in the browser; in a tab one listing and one signing at a time.
export const perOriginLimit = 4;
export const perTabLimit = 4;
export const totalLimit = 16;
/** Per tab, of each kind that waits for the person. */
const perTabKindLimits = /** @type {Record<string, number>} */ ({ CERT: 1, SIGN: 1, SIGN_BATCH: 1 });
const signingKinds = ['SIGN', 'SIGN_BATCH'];

export class Admission {
  constructor() {
    /** @type {Map<string, number>} unanswered requests by origin, by tab, by tab and kind */
    this.counts = new Map();
    this.total = 0;
  }

  /**
   * Admits one more request while its origin, its tab and the whole browser are under their limits.
   * @param {string} origin
   * @param {number | null} tabId  null: the browser named no tab
   * @param {string} type  the request's kind
   * @returns {(() => void) | null} what to call once the request is answered; null: busy
   */
  admit(origin, tabId, type) {
    const kind = signingKinds.includes(type) ? 'SIGN' : type;
    /** @type {[string, number][]} */
    const bounds = [[`origin ${origin}`, perOriginLimit], [`tab ${tabId}`, perTabLimit]];
    if (kind in perTabKindLimits) bounds.push([`tab ${tabId} ${kind}`, perTabKindLimits[kind]]);
    if (this.total >= totalLimit || bounds.some(([key, limit]) => (this.counts.get(key) ?? 0) >= limit)) {
      return null;
    }
    for (const [key] of bounds) this.counts.set(key, (this.counts.get(key) ?? 0) + 1);
    this.total++;
    let released = false;
    return () => {
      if (released) return;
      released = true;
      this.total--;
      for (const [key] of bounds) {
        const left = (this.counts.get(key) ?? 1) - 1;
        if (left === 0) this.counts.delete(key);
        else this.counts.set(key, left);
      }
    };
  }
}
