// Whether a site may see a certificate, and sign with it. A listing from a site the person has
// not remembered asks them in the extension's consent window, one window at a time in the whole
// browser; the page gets only the certificates they checked. After any outcome but "Permitir"
// the site's listings are refused for a minute, so that a page cannot reopen the window in a loop.
import { failure } from './errors.js';
import { describeCertificate } from './grants.js';
import { belongsTo } from './holder.js';

export const refusalPauseMs = 60_000;
/** How long the consent window waits for the person. */
export const consentLimitMs = 120_000;

/**
 * @typedef {import('./answers.js').PageAnswer} PageAnswer
 * @typedef {import('./grants.js').Grants} Grants
 * @typedef {import('./grants.js').SharedCertificate} SharedCertificate
 * @typedef {import('./session.js').Clock} Clock
 * @typedef {import('./holder.js').AskedHolder} AskedHolder
 * @typedef {{origin: string, topOrigin: string | null, certificates: SharedCertificate[], asked?: AskedHolder}} Question
 *   what the consent window shows: the asking origin, the tab's top-level origin (null when the
 *   browser did not tell), the certificates fit for signing (only the asked holder's, when the
 *   site named one)
 * @typedef {{allowed: string[], remember: boolean}} Decision
 * @typedef {(question: Question, signal: AbortSignal) => Promise<Decision | null>} Ask
 *   shows the consent window; null when the person refused or closed it; closes the window and
 *   gives null when the signal fires
 */

export class Permissions {
  /**
   * @param {{grants: Grants, ask: Ask, clock?: Clock, now?: () => number}} options
   */
  constructor({ grants, ask, clock = globalThis, now = Date.now }) {
    this.grants = grants;
    this.ask = ask;
    this.clock = clock;
    this.now = now;
    /** @type {Map<string, number>} when each refused origin may ask again */
    this.pausedUntil = new Map();
    this.windowOpen = false;
    /** @type {((turn: boolean) => void)[]} listings waiting for the consent window */
    this.waiting = [];
  }

  /**
   * A listing for `origin`: the remembered certificates that the host still lists, or what the
   * person shares in the consent window.
   * @param {string} origin  the asking frame's origin, from the browser's sender record
   * @param {string | null} topOrigin  the tab's top-level origin, from the browser's sender record
   * @param {() => Promise<PageAnswer>} listing  asks the host for its listing
   * @param {AbortSignal} signal  the page went away or gave up
   * @param {AskedHolder} [asked]  only this holder's certificates
   * @returns {Promise<PageAnswer>}
   */
  async list(origin, topOrigin, listing, signal, asked) {
    const early = await this.decided(origin, listing, asked);
    if (early) return early;
    if (!(await this.takeTurn(signal))) return abandoned();
    try {
      // The person may have answered this site while this listing waited for its turn.
      return (await this.decided(origin, listing, asked)) ?? await this.consult(origin, topOrigin, listing, signal, asked);
    } finally {
      this.passTurn();
    }
  }

  /**
   * Whether the person shared certificate `id` with `origin` (remembered, or in this session).
   * @param {string} origin
   * @param {string} id
   * @returns {Promise<boolean>}
   */
  mayUse(origin, id) {
    return this.grants.shared(origin, id);
  }

  /**
   * The answer that needs no window: a refusal still in its pause, or the remembered grant.
   * @param {string} origin
   * @param {() => Promise<PageAnswer>} listing
   * @param {AskedHolder} [asked]
   * @returns {Promise<PageAnswer | null>}
   */
  async decided(origin, listing, asked) {
    if (this.now() < (this.pausedUntil.get(origin) ?? 0)) {
      return failure('permission_denied',
                     `the user did not share a certificate with this site less than ${refusalPauseMs / 1000} s ago`);
    }
    const remembered = await this.grants.remembered(origin);
    if (!remembered) return null;
    const answer = await listing();
    if (!answer.ok) return answer;
    return { ok: true, certificates: among(certificatesOf(answer), remembered).filter((c) => belongsTo(c, asked)) };
  }

  /**
   * @param {string} origin
   * @param {string | null} topOrigin
   * @param {() => Promise<PageAnswer>} listing
   * @param {AbortSignal} signal
   * @param {AskedHolder} [asked]
   * @returns {Promise<PageAnswer>}
   */
  async consult(origin, topOrigin, listing, signal, asked) {
    const answer = await listing();
    if (signal.aborted) return abandoned();
    if (!answer.ok) return answer;
    // With nothing to share there is nothing to ask. A site that named a holder none of the
    // certificates belongs to still meets the window, so that no answer tells it whether that
    // holder's certificate is on this computer.
    if (certificatesOf(answer).length === 0) return answer;
    const listed = certificatesOf(answer).filter((c) => belongsTo(c, asked));
    const shown = listed.map(describeCertificate);
    const stop = new AbortController();
    let expired = false;
    const timer = this.clock.setTimeout(() => {
      expired = true;
      stop.abort();
    }, consentLimitMs);
    const pageGone = () => stop.abort();
    signal.addEventListener('abort', pageGone);
    let decision;
    try {
      decision = await this.ask({ origin, topOrigin, certificates: shown, ...(asked && { asked }) }, stop.signal);
    } finally {
      this.clock.clearTimeout(timer);
      signal.removeEventListener('abort', pageGone);
    }
    const allowed = decision ? shown.filter((c) => decision.allowed.includes(c.id)) : [];
    if (stop.signal.aborted || allowed.length === 0) {
      this.pausedUntil.set(origin, this.now() + refusalPauseMs);
      if (expired) return failure('timeout', `the user did not answer within ${consentLimitMs / 1000} s`);
      if (signal.aborted) return abandoned();
      return failure('permission_denied', 'the user did not share a certificate with this site');
    }
    await this.grants.record(origin, allowed, /** @type {Decision} */ (decision).remember);
    return { ok: true, certificates: among(listed, allowed) };
  }

  /**
   * Waits until no other consent window is open.
   * @param {AbortSignal} signal
   * @returns {Promise<boolean>} false when the page gave up first
   */
  takeTurn(signal) {
    if (!this.windowOpen) {
      this.windowOpen = true;
      return Promise.resolve(true);
    }
    return new Promise((resolve) => {
      /** @param {boolean} turn */
      const waiter = (turn) => {
        signal.removeEventListener('abort', giveUp);
        resolve(turn);
      };
      const giveUp = () => {
        this.waiting = this.waiting.filter((w) => w !== waiter);
        resolve(false);
      };
      if (signal.aborted) {
        resolve(false);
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
