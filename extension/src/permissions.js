// Whether a site may see a certificate, and sign with it. A listing from a party the person has
// not remembered asks them in the extension's consent window, one window at a time in the whole
// browser, and only for the tab they are looking at. The window opens before the host's listing
// is known and whatever it holds (with none, "Permitir" cannot be pressed), so that neither the
// answer nor its timing tells a site without a grant whether the person has a certificate. The
// page gets only the certificates they checked. After any outcome but "Permitir" the origin's
// and the tab's listings are refused for a minute, so that no page can reopen the window in a
// loop, whatever origins its frames take.
import { failure } from './errors.js';
import { describeCertificate } from './grants.js';
import { belongsTo } from './holder.js';

export const refusalPauseMs = 60_000;
/** How long the consent window waits for the person. */
export const consentLimitMs = 120_000;
/** How long a listing waits for its tab to be in view and for the window's turn. */
export const turnLimitMs = 30_000;

/**
 * @typedef {import('./answers.js').PageAnswer} PageAnswer
 * @typedef {import('./grants.js').Grants} Grants
 * @typedef {import('./grants.js').Party} Party
 * @typedef {import('./grants.js').SharedCertificate} SharedCertificate
 * @typedef {import('./session.js').Clock} Clock
 * @typedef {import('./holder.js').AskedHolder} AskedHolder
 * @typedef {Party & {tabId: number | null, asked?: AskedHolder}} Asker  the party, the tab it asks
 *   from, and the holder the listing names, if any
 * @typedef {{origin: string, topOrigin: string | null, site: string, mayRemember: boolean,
 *            asked?: AskedHolder, certificates: Promise<SharedCertificate[] | null>}} Question
 *   what the consent window shows: the asking origin, the tab's top-level origin (null when the
 *   browser did not tell), the registrable part of the asking host, whether "Lembrar" is offered,
 *   the holder the site named, and the certificates fit for signing (only that holder's) once the
 *   host listed them (null: the listing failed)
 * @typedef {{allowed: string[], remember: boolean}} Decision
 * @typedef {(question: Question, signal: AbortSignal) => Promise<Decision | null>} Ask
 *   shows the consent window; null when the person refused or closed it; closes the window and
 *   gives null when the signal fires
 * @typedef {{shown(tabId: number): Promise<boolean>, onChange(listener: () => void): () => void}} View
 *   whether the person looks at a tab (active in a focused window), and news of a change
 */

export class Permissions {
  /**
   * @param {{grants: Grants, ask: Ask, view: View, site: (origin: string) => string,
   *          clock?: Clock, now?: () => number}} options
   */
  constructor({ grants, ask, view, site, clock = globalThis, now = Date.now }) {
    this.grants = grants;
    this.ask = ask;
    this.view = view;
    this.site = site;
    this.clock = clock;
    this.now = now;
    /** @type {Map<string, number>} when each refused origin, or tab ("tab 7"), may ask again */
    this.pausedUntil = new Map();
    this.windowOpen = false;
    /** @type {((turn: boolean) => void)[]} listings waiting for the consent window */
    this.waiting = [];
  }

  /**
   * A listing: the remembered certificates that the host still lists, or what the person
   * shares in the consent window.
   * @param {Asker} asker  from the browser's sender record
   * @param {() => Promise<PageAnswer>} listing  asks the host for its listing
   * @param {AbortSignal} signal  the page went away or gave up
   * @returns {Promise<PageAnswer>}
   */
  async list(asker, listing, signal) {
    const early = await this.decided(asker, listing);
    if (early) return early;
    const deadline = this.now() + turnLimitMs;
    for (;;) {
      if (!(await this.inView(asker.tabId, deadline, signal))) {
        if (signal.aborted) return abandoned();
        return failure('permission_denied', 'the tab asked while the user was not looking at it');
      }
      const turn = await this.takeTurn(deadline, signal);
      if (turn !== true) {
        if (signal.aborted) return abandoned();
        return failure('busy', 'another site\'s consent window was open for too long');
      }
      try {
        // The person may have answered this party, or refused in its tab, meanwhile; or turned
        // to another tab.
        const answered = await this.decided(asker, listing);
        if (answered) return answered;
        if (await this.shown(asker.tabId)) return await this.consult(asker, listing, signal);
      } finally {
        this.passTurn();
      }
    }
  }

  /**
   * Whether the person shared certificate `id` with `party` (remembered, or in this session).
   * @param {Party} party
   * @param {string} id
   * @returns {boolean}
   */
  mayUse(party, id) {
    return this.grants.shared(party, id);
  }

  /**
   * The answer that needs no window: a refusal still in its pause, or the remembered grant.
   * @param {Asker} asker
   * @param {() => Promise<PageAnswer>} listing
   * @returns {Promise<PageAnswer | null>}
   */
  async decided(asker, listing) {
    const now = this.now();
    if (now < (this.pausedUntil.get(asker.origin) ?? 0) || now < (this.pausedUntil.get(`tab ${asker.tabId}`) ?? 0)) {
      return failure('permission_denied',
                     `the user did not share a certificate with this site less than ${refusalPauseMs / 1000} s ago`);
    }
    const remembered = this.grants.remembered(asker);
    if (!remembered) return null;
    const answer = await listing();
    if (!answer.ok) return answer;
    return { ok: true, certificates: among(certificatesOf(answer), remembered).filter((c) => belongsTo(c, asker.asked)) };
  }

  /**
   * Opens the window at once and asks the host meanwhile.
   * @param {Asker} asker
   * @param {() => Promise<PageAnswer>} listing
   * @param {AbortSignal} signal
   * @returns {Promise<PageAnswer>}
   */
  async consult(asker, listing, signal) {
    const stop = new AbortController();
    /** @type {PageAnswer | null} */
    let failed = null;
    const listed = listing().then((answer) => {
      if (answer.ok) return certificatesOf(answer).filter((c) => belongsTo(c, asker.asked));
      failed = answer;
      stop.abort();
      return null;
    });
    const shown = listed.then((certificates) => certificates?.map(describeCertificate) ?? null);
    let expired = false;
    const timer = this.clock.setTimeout(() => {
      expired = true;
      stop.abort();
    }, consentLimitMs);
    const pageGone = () => stop.abort();
    signal.addEventListener('abort', pageGone);
    let decision;
    try {
      decision = await this.ask({ origin: asker.origin, topOrigin: asker.top, site: this.site(asker.origin),
                                  mayRemember: asker.partition === null, ...(asker.asked && { asked: asker.asked }),
                                  certificates: shown }, stop.signal);
    } finally {
      this.clock.clearTimeout(timer);
      signal.removeEventListener('abort', pageGone);
    }
    // A refusal is answered at once, never after the host's listing: its timing tells nothing.
    const chosen = decision !== null && !stop.signal.aborted ? decision.allowed : [];
    const allowed = chosen.length > 0 ? ((await shown) ?? []).filter((c) => chosen.includes(c.id)) : [];
    if (allowed.length === 0) {
      this.pausedUntil.set(asker.origin, this.now() + refusalPauseMs);
      if (asker.tabId !== null) this.pausedUntil.set(`tab ${asker.tabId}`, this.now() + refusalPauseMs);
      await this.grants.forgetSession(asker);
      if (failed) return failed;
      if (expired) return failure('timeout', `the user did not answer within ${consentLimitMs / 1000} s`);
      if (signal.aborted) return abandoned();
      return failure('permission_denied', 'the user did not share a certificate with this site');
    }
    const remember = /** @type {Decision} */ (decision).remember && asker.partition === null;
    await this.grants.record(asker, allowed, remember);
    return { ok: true, certificates: among(/** @type {any[]} */ (await listed), allowed) };
  }

  /**
   * @param {number | null} tabId
   * @returns {Promise<boolean>} whether the person looks at the tab now (a closed tab: no)
   */
  async shown(tabId) {
    return tabId !== null && await this.view.shown(tabId).catch(() => false);
  }

  /**
   * Waits until the person looks at the tab, at most until `deadline`.
   * @param {number | null} tabId
   * @param {number} deadline
   * @param {AbortSignal} signal
   * @returns {Promise<boolean>}
   */
  async inView(tabId, deadline, signal) {
    if (tabId === null) return false;
    if (await this.shown(tabId)) return true;
    return new Promise((resolve) => {
      let checking = false;
      const end = (/** @type {boolean} */ shown) => {
        stopListening();
        this.clock.clearTimeout(timer);
        signal.removeEventListener('abort', gone);
        resolve(shown);
      };
      const gone = () => end(false);
      const stopListening = this.view.onChange(async () => {
        if (checking) return;
        checking = true;
        const shown = await this.shown(tabId);
        checking = false;
        if (shown) end(true);
      });
      const timer = this.clock.setTimeout(() => end(false), Math.max(0, deadline - this.now()));
      if (signal.aborted) end(false);
      else signal.addEventListener('abort', gone);
    });
  }

  /**
   * Waits until no other consent window is open, at most until `deadline`.
   * @param {number} deadline
   * @param {AbortSignal} signal
   * @returns {Promise<boolean>} false when the page gave up or the time ran out first
   */
  takeTurn(deadline, signal) {
    if (!this.windowOpen) {
      this.windowOpen = true;
      return Promise.resolve(true);
    }
    return new Promise((resolve) => {
      /** @param {boolean} turn */
      const waiter = (turn) => {
        signal.removeEventListener('abort', giveUp);
        this.clock.clearTimeout(timer);
        resolve(turn);
      };
      const giveUp = () => {
        this.waiting = this.waiting.filter((w) => w !== waiter);
        waiter(false);
      };
      const timer = this.clock.setTimeout(giveUp, Math.max(0, deadline - this.now()));
      if (signal.aborted) {
        giveUp();
        return;
      }
      signal.addEventListener('abort', giveUp);
      this.waiting.push(waiter);
    });
  }

  passTurn() {
    const next = this.waiting.shift();
    if (next) next(true);
    else this.windowOpen = false;
  }
}

/**
 * @param {PageAnswer} answer  a successful listing, checked by answers.js
 * @returns {{id: string, subject: string, issuer: string, not_after: string, certificate_der: string}[]}
 */
function certificatesOf(answer) {
  return /** @type {any} */ (answer).certificates ?? [];
}

/**
 * The listed certificates that are among `shared`, as the host listed them.
 * @template {{id: string}} T
 * @param {T[]} listed
 * @param {{id: string}[]} shared
 * @returns {T[]}
 */
function among(listed, shared) {
  return listed.filter((c) => shared.some((s) => s.id === c.id));
}

/** @returns {PageAnswer} */
function abandoned() {
  return failure('aborted', 'the page went away or gave up');
}

/**
 * The consent window's message, taken only in the shape it sends: anything else is a refusal.
 * @param {unknown} message
 * @returns {Decision | null}
 */
export function decisionOf(message) {
  if (typeof message !== 'object' || message === null) return null;
  const m = /** @type {Record<string, unknown>} */ (message);
  if (!Array.isArray(m.allowed) || !m.allowed.every((id) => typeof id === 'string') ||
      typeof m.remember !== 'boolean') {
    return null;
  }
  return { allowed: m.allowed, remember: m.remember };
}
