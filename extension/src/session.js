// One host for the browser session: started on the first request over a native port, fed one
// request at a time in arrival order, ended after a few idle minutes or when it misbehaves. The
// next request after an end starts a new host. At most one signing is in flight; VERSION and CERT
// give up after 30 s; a signing waits for the person as long as the page allowed, and a signing
// whose page went away or that waited too long ends its host, which closes its dialog.
import { pageAnswer } from './answers.js';
import { disconnectFailure, failure } from './errors.js';
import { toBase64, userInteractionTimeouts } from './shared.js';
import { isOutdated, minimumHostVersion, parseVersion } from './version.js';

export const answerLimitMs = 30_000;
export const idleLimitMs = 5 * 60_000;

/**
 * @typedef {import('./answers.js').PageAnswer} PageAnswer
 * @typedef {import('./errors.js').Failure} Failure
 * @typedef {import('./checks.js').HostRequest} HostRequest
 * @typedef {{post(message: object): void, close(): void}} Link  an open native port
 * @typedef {{message(answer: unknown): void, ended(reason: string | undefined): void}} LinkEvents
 * @typedef {(events: LinkEvents) => Link} Connect  opens a port to the host
 * @typedef {{setTimeout(f: () => void, ms: number): unknown, clearTimeout(t: unknown): void}} Clock
 * @typedef {{request: HostRequest, origin: string, finish(answer: PageAnswer): void,
 *            done: boolean, timer: unknown, interactionMs: number}} Job
 * @typedef {{job: Job | null, type: string, nonce: string, items: number, timer: unknown}} Written
 *   the request the host is working on; job is null for the extension's own VERSION check
 */

/** @returns {string} 128 random bits */
export function randomNonce() {
  return toBase64(crypto.getRandomValues(new Uint8Array(16)));
}

const signingTypes = ['SIGN', 'SIGN_BATCH'];

export class HostSession {
  /**
   * @param {{connect: Connect, nonce?: () => string, clock?: Clock}} options
   */
  constructor({ connect, nonce = randomNonce, clock = globalThis }) {
    this.connect = connect;
    this.nonce = nonce;
    this.clock = clock;
    /** @type {Job[]} */
    this.queue = [];
    /** @type {Written | null} */
    this.written = null;
    /** @type {Link | null} */
    this.link = null;
    this.versionChecked = false;
    /** @type {PageAnswer | null} the checked host's answer to VERSION, while that host runs */
    this.verified = null;
    this.signing = false;
    /** @type {unknown} */
    this.idleTimer = null;
  }

  /**
   * Hands one checked request to the host.
   * @param {HostRequest} request
   * @param {string} origin  the asking page's origin, as the browser reported it
   * @param {AbortSignal} [signal]  the page went away or gave up: a request not yet written is
   *   dropped, a signing waiting for the person ends its host
   * @param {number} [interactionMs]  how long a signing may wait for the person once written
   * @returns {Promise<PageAnswer>}
   */
  request(request, origin, signal, interactionMs = userInteractionTimeouts.default) {
    const signing = signingTypes.includes(request.type);
    // A host busy with another site's request is not asked again what it already said: no page
    // learns from the wait when the person signs elsewhere.
    if (request.type === 'VERSION' && this.verified && (this.written || this.queue.length > 0)) {
      return Promise.resolve(this.verified);
    }
    if (signing && this.signing) {
      return Promise.resolve(failure('busy', 'another signing is already waiting for the user'));
    }
    if (signing) this.signing = true;
    return new Promise((resolve) => {
      /** @type {Job} */
      const job = {
        request, origin, done: false, timer: null, interactionMs,
        finish: (answer) => {
          if (job.done) return;
          job.done = true;
          this.clock.clearTimeout(job.timer);
          if (signing) this.signing = false;
          resolve(answer);
        },
      };
      if (!signing) {
        job.timer = this.clock.setTimeout(() => this.expire(job), answerLimitMs);
      }
      this.queue.push(job);
      if (signal?.aborted) {
        this.abandon(job);
        return;
      }
      signal?.addEventListener('abort', () => this.abandon(job));
      this.pump();
    });
  }

  /** Writes the next request when the host is free; a failure to is every waiting request's. */
  pump() {
    try {
      this.writeNext();
    } catch (e) {
      const written = this.written;
      this.close();
      const answer = failure('host_failed', `the Quillory host could not be started: ${e instanceof Error ? e.message : String(e)}`);
      written?.job?.finish(answer);
      for (const job of this.queue.splice(0)) job.finish(answer);
    }
  }

  writeNext() {
    this.clock.clearTimeout(this.idleTimer);
    this.idleTimer = null;
    if (this.written) return;
    if (this.queue.length === 0) {
      if (this.link) this.idleTimer = this.clock.setTimeout(() => this.close(), idleLimitMs);
      return;
    }
    if (!this.link) this.open();
    const link = /** @type {Link} */ (this.link);
    const front = this.queue[0];
    // A new host, or one after a failure, first says its version, unless the page asks for it.
    if (!this.versionChecked && front.request.type !== 'VERSION') {
      const written = this.write(link, null, { type: 'VERSION' });
      written.timer = this.clock.setTimeout(() => {
        if (this.written !== written) return;
        this.written = null;
        this.close();
        this.queue.shift()?.finish(failure('host_failed', 'the Quillory host did not answer VERSION'));
        this.pump();
      }, answerLimitMs);
      return;
    }
    const job = /** @type {Job} */ (this.queue.shift());
    const { type, ...members } = job.request;
    const wire = type === 'VERSION' ? { type } : { type, origin: job.origin, ...members };
    const written = this.write(link, job, wire);
    if (signingTypes.includes(type)) {
      written.timer = this.clock.setTimeout(() => {
        job.finish(failure('timeout', `the user did not answer within ${job.interactionMs / 1000} s`));
        this.endWritten(written);
      }, job.interactionMs);
    }
  }

  /**
   * The page of a request went away, or gave up on it.
   * @param {Job} job
   */
  abandon(job) {
    if (job.done) return;
    job.finish(failure('aborted', 'the page went away or gave up on the request'));
    if (this.drop(job)) return;
    // A signing waits for the person: its host is ended, which closes its dialog. A listing is
    // left to finish; its answer goes nowhere.
    const written = this.written;
    if (written?.job === job && signingTypes.includes(written.type)) this.endWritten(written);
  }

  /**
   * Ends the host that is still working on `written`; a new host serves the requests behind it.
   * @param {Written} written
   */
  endWritten(written) {
    if (this.written !== written) return;
    this.close();
    this.pump();
  }

  /**
   * @param {Link} link
   * @param {Job | null} job
   * @param {{type: string, [member: string]: unknown}} wire
   * @returns {Written}
   */
  write(link, job, wire) {
    const nonce = this.nonce();
    const items = Array.isArray(wire.items) ? wire.items.length : 0;
    const { type, ...members } = wire;
    this.written = { job, type, nonce, items, timer: null };
    link.post({ type, nonce, ...members });
    return this.written;
  }

  open() {
    /** @type {Link} */
    const link = this.connect({
      message: (answer) => {
        if (this.link === link) this.answered(answer);
      },
      ended: (reason) => {
        if (this.link === link) this.ended(reason);
      },
    });
    this.link = link;
  }

  /** Ends the host; whatever it was working on is no longer awaited. */
  close() {
    const link = this.link;
    this.link = null;
    this.versionChecked = false;
    this.verified = null;
    this.clock.clearTimeout(this.idleTimer);
    this.idleTimer = null;
    if (this.written) this.clock.clearTimeout(this.written.timer);
    this.written = null;
    try {
      link?.close();
    } catch {
      // A port that failed to open has nothing to end.
    }
  }

  /** @param {unknown} answer */
  answered(answer) {
    const written = this.written;
    if (!written) {
      // Nothing was asked: the host is out of step with its requests.
      this.close();
      return;
    }
    this.clock.clearTimeout(written.timer);
    this.written = null;
    let result = pageAnswer(written.type, written.nonce, answer, written.items);
    if (written.type === 'VERSION' && result.ok) result = this.judgeVersion(result);
    if (!result.ok && result.code === 'host_failed') this.close();
    if (written.job) {
      written.job.finish(result);
    } else if (!result.ok) {
      // The extension's own check failed: every waiting request gets its answer.
      if (result.code === 'host_outdated') {
        for (const job of this.queue.splice(0)) job.finish(result);
      } else {
        this.queue.shift()?.finish(result);
      }
    }
    this.pump();
  }

  /**
   * @param {import('./answers.js').Success} answer
   * @returns {PageAnswer}
   */
  judgeVersion(answer) {
    const version = parseVersion(answer.host_version);
    if (version === null) {
      return failure('host_failed',
                     `the Quillory host answered the version ${JSON.stringify(answer.host_version)}`);
    }
    if (isOutdated(version)) {
      this.close();
      return failure('host_outdated', `the Quillory host ${answer.host_version} is older than ` +
                     `${minimumHostVersion}, the oldest this extension works with`);
    }
    this.versionChecked = true;
    this.verified = answer;
    return answer;
  }

  /** @param {string | undefined} reason */
  ended(reason) {
    const written = this.written;
    this.link = null;
    this.close();
    const result = disconnectFailure(reason);
    if (written?.job) written.job.finish(result);
    else if (written) this.queue.shift()?.finish(result);
    // A host that is not there, or not for this extension, would be refused again at once.
    if (result.code !== 'host_failed') {
      for (const job of this.queue.splice(0)) job.finish(result);
    }
    this.pump();
  }

  /** @param {Job} job */
  expire(job) {
    if (job.done) return;
    job.finish(failure('timeout', `no answer from the Quillory host within ${answerLimitMs / 1000} s`));
    if (this.drop(job)) return;
    // The host is stuck on it: a new host serves the requests behind it.
    if (this.written?.job === job) this.endWritten(this.written);
  }

  /**
   * @param {Job} job
   * @returns {boolean} whether the job was still waiting to be written
   */
  drop(job) {
    const at = this.queue.indexOf(job);
    if (at < 0) return false;
    // A version check written for it goes on and serves the requests behind it.
    this.queue.splice(at, 1);
    return true;
  }
}
