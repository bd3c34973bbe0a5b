// Runs one fuzz target's inputs, one at a time, for run.mjs, which ends this thread when an input
// takes longer than the budget. Posts {ready} once loaded; for each input {stage: 'read'} once the
// reader is done with it, then {finding} (a string, or null when the input gave an accepted outcome).
import './fixed-random.mjs';
import { parentPort, workerData } from 'node:worker_threads';
import { prepareDetached, preparePdf, QuilloryError } from '../documents/index.js';
import { sameAsViewersSee, signWithStandIn } from '../test/pdf-property.mjs';

const { target, certificate } = workerData;

// pdf.js, run in this thread, may leave a rejected promise behind on a broken file (a parser's
// end of data after the document was destroyed): that is the viewer's, not a finding. Any other
// unhandled rejection still ends the thread, and run.mjs reports it.
process.on('unhandledRejection', (reason) => {
  if (/pdfjs-dist/.test(String(/** @type {any} */ (reason)?.stack))) return;
  throw reason;
});
const signature = new Uint8Array(72).fill(0x30);

/** A refusal is an outcome; any other exception is a finding. */
const thrown = (e) => (e instanceof QuilloryError ? null : `threw ${e?.stack ?? e}`);

const checks = {
  /** The reader: refused, or signed and shown the same by pdf.js, pdftotext and qpdf. */
  async pdf_reader(bytes) {
    let signed;
    try {
      signed = await signWithStandIn(preparePdf, bytes, certificate);
    } catch (e) {
      parentPort.postMessage({ stage: 'read' });
      return thrown(e);
    }
    parentPort.postMessage({ stage: 'read' });
    const faults = await sameAsViewersSee(bytes, signed);
    return faults.length ? `signed, but it shows something else:\n  ${faults.join('\n  ')}` : null;
  },
  /** The checks of a time-stamp response, given as the authority's answer. */
  async timestamp_response(bytes) {
    try {
      const prepared = await prepareDetached(new Uint8Array([1]), { certificate, timestamp: async () => bytes });
      await prepared.finish(signature);
      return null;
    } catch (e) {
      return thrown(e);
    } finally {
      parentPort.postMessage({ stage: 'read' });
    }
  },
};

parentPort.on('message', async (bytes) => {
  let finding;
  try {
    finding = await checks[target](bytes);
  } catch (e) {
    finding = `the check itself failed: ${e?.stack ?? e}`;
  }
  parentPort.postMessage({ finding });
});
parentPort.postMessage({ ready: true });
