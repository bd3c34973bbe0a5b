// How many requests may wait at once: a page that floods the extension gets busy at once instead
// of starving every other tab.
export const perOriginLimit = 4;
export const totalLimit = 16;

export class Admission {
  constructor() {
    /** @type {Map<string, number>} unanswered requests by origin */
    this.counts = new Map();
    this.total = 0;
  }

  /**
   * Admits one more request from `origin` while it and the whole browser are under their limits.
   * @param {string} origin
   * @returns {(() => void) | null} what to call once the request is answered; null: busy
   */
  admit(origin) {
    const count = this.counts.get(origin) ?? 0;
    if (count >= perOriginLimit || this.total >= totalLimit) return null;
    this.counts.set(origin, count + 1);
    this.total++;
    let released = false;
    return () => {
      if (released) return;
      released = true;
      this.total--;
      const left = (this.counts.get(origin) ?? 1) - 1;
      if (left === 0) this.counts.delete(origin);
      else this.counts.set(origin, left);
    };
  }
}
