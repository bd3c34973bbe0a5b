// The work one reading of a PDF may cost, and the pauses that let the page (and its AbortSignal)
// in. Everything a file can make the reader do is counted here: a file that asks for more than a
// PDF of its size needs is refused, never worked through.
import { SyntaxFault } from './pdf-objects.js';

export const tooMuchWork = 'the document asks for more work than a PDF of its size needs';

/** Structure streams may inflate to this many times the file, and never past the cap. */
const inflateRatio = 64;
const inflateCap = 256 * 1024 * 1024;
/** A pause at least this often, in milliseconds. */
const slice = 10;

export class Budget {
  /**
   * @param {number} fileSize
   * @param {AbortSignal} [signal]
   */
  constructor(fileSize, signal) {
    this.signal = signal;
    this.inflateLeft = Math.min(inflateCap, inflateRatio * fileSize + 1024 * 1024);
    // Bytes parsed, rows looked through, members listed: a few passes over the file and what
    // it inflates to.
    this.workLeft = 8 * fileSize + 4 * this.inflateLeft + 1024 * 1024;
    this.lastPause = Date.now();
  }

  /** @param {number} bytes  inflated */
  inflated(bytes) {
    this.inflateLeft -= bytes;
    if (this.inflateLeft < 0) throw new SyntaxFault(tooMuchWork);
  }

  /** @param {number} units  bytes parsed or entries looked through */
  work(units) {
    this.workLeft -= units;
    if (this.workLeft < 0) throw new SyntaxFault(tooMuchWork);
  }

  /** Lets the event loop run when this reading has held it for a while; ends it when aborted. */
  async pause() {
    if (Date.now() - this.lastPause < slice) return;
    await yieldToEventLoop();
    this.lastPause = Date.now();
    this.signal?.throwIfAborted();
  }
}

/**
 * A turn of the event loop, without the 4 ms browsers add to timers set from timers.
 * @returns {Promise<void>}
 */
function yieldToEventLoop() {
  const g = /** @type {any} */ (globalThis);
  if (typeof g.scheduler?.yield === 'function') return g.scheduler.yield();
  if (typeof g.setImmediate === 'function') return new Promise((resolve) => g.setImmediate(resolve));
  return new Promise((resolve) => {
    const channel = new MessageChannel();
    channel.port1.onmessage = () => {
      channel.port1.close();
      resolve();
    };
    channel.port2.postMessage(null);
  });
}
