// The test page: drives the page library through the product extension and reports every result
// to the harness that serves it (see session.h). ?flows=main runs the flows that need no click in
// the extension's consent window on this origin and in a frame of the other loopback origin
// (?flows=frame there); ?flows=front the failures of a missing and of an old host; ?flows=token
// lists a token's certificates and signs with each. Signatures are checked here with WebCrypto
// against the listed certificate, and again by the harness. A listing opens the consent window,
// which only a harness that drives the browser's automation protocol can answer: the flows that
// sign with a listed certificate run only where one does.
import * as quillory from '/web/quillory.js';

const params = new URLSearchParams(location.search);

/** @param {string} path */
async function harness(path) {
  const response = await fetch(path);
  if (!response.ok) throw new Error(`${path}: ${response.status}`);
}

/**
 * @param {string} name
 * @param {unknown} value
 */
function report(name, value) {
  return harness(`/report/${name}?${encodeURIComponent(JSON.stringify(value))}`);
}

/** @param {Uint8Array} bytes */
const base64 = (bytes) => quillory.toBase64(bytes);

/** The outcome of a library call: {value} or {error} with the QuilloryError's members. */
async function outcome(promise) {
  try {
    return { value: await promise };
  } catch (e) {
    return { error: { name: e.name, code: e.code, message: e.message, userMessage: e.userMessage } };
  }
}

/** A document of `size` random bytes and its digest. */
async function documentOf(size) {
  const data = crypto.getRandomValues(new Uint8Array(size));
  return { data, digest: await quillory.sha256(data) };
}

let rawID = 0;
/**
 * Sends a request to this frame's content script past the library, the way the library does,
 * and resolves with the extension's answer.
 * @param {object} request
 */
function raw(request) {
  const id = `raw-${++rawID}`;
  return new Promise((resolve) => {
    const listener = (event) => {
      if (event.source !== window || event.data?.id !== id || event.data.quillory !== 'answer') return;
      window.removeEventListener('message', listener);
      resolve(event.data.answer);
    };
    window.addEventListener('message', listener);
    window.postMessage({ quillory: 'request', id, request }, location.origin);
  });
}

/** Signs `documents` as one batch and checks every signature. */
async function signedBatch(certificate, documents) {
  const results = await quillory.signBatch({
    certificateId: certificate.id,
    documents: documents.map((d) => ({ digest: d.digest, name: d.name })),
  });
  return Promise.all(results.map(async (r, i) => ('signature' in r
    ? { digest: base64(documents[i].digest), signature: base64(r.signature),
        verified: await quillory.verifySignature({
          certificate: certificate.certificate, data: documents[i].data, signature: r.signature }) }
    : { error: { code: r.error.code, message: r.error.message } })));
}

/** A listed certificate as the harness reads it: dates as ISO text, bytes in base64. */
function described(c) {
  return {
    id: c.id, subject: c.subject, issuer: c.issuer, kind: c.kind, keyProvider: c.keyProvider,
    notBefore: c.notBefore instanceof Date ? c.notBefore.toISOString() : null,
    notAfter: c.notAfter instanceof Date ? c.notAfter.toISOString() : null,
    certificate: c.certificate instanceof Uint8Array ? base64(c.certificate) : null,
    chain: Array.isArray(c.chain) ? c.chain.map(base64) : null,
  };
}

/** Signs one document with `certificate` and checks the signature, over it and over other bytes. */
async function signedOne(certificate, documentName) {
  const one = await documentOf(1000);
  const signature = await quillory.sign({
    certificateId: certificate.id, digest: one.digest, documentName });
  const altered = one.data.slice();
  altered[0] ^= 1;
  return {
    id: certificate.id, digest: base64(one.digest), signature: base64(signature),
    verified: await quillory.verifySignature({
      certificate: certificate.certificate, data: one.data, signature }),
    // The same check over other bytes must fail, or it proves nothing.
    verifiedAltered: await quillory.verifySignature({
      certificate: certificate.certificate, data: altered, signature }),
  };
}

async function batchOf(names) {
  return Promise.all(names.map(async (name) => ({ name, ...(await documentOf(200)) })));
}

// The test signer's certificate, never shared with this page: a signing with it is refused.
const testCertificateID = 'memory-test-cert';
// How long a listing waits before the page gives it up: the extension has asked the host by then,
// and waits for the consent window.
const listingWaitMs = 5000;

/** A listing given up while the consent window waits. */
async function abandonedListing() {
  const stop = new AbortController();
  const listing = outcome(quillory.listCertificates({ signal: stop.signal }));
  await new Promise((resolve) => setTimeout(resolve, listingWaitMs));
  stop.abort();
  return listing;
}

const flows = {
  async main() {
    await harness('/ready');
    const status = await outcome(quillory.status());
    await report('status', status);

    // Past the library, as a hostile page would: an origin or a nonce of its own, a digest of
    // 33 bytes (the library refuses it itself, so that is asked too), a certificate not shared.
    const long = base64(crypto.getRandomValues(new Uint8Array(33)));
    const digest = base64(crypto.getRandomValues(new Uint8Array(32)));
    await report('refused', {
      origin: await raw({ type: 'CERT', origin: 'https://banco.example' }),
      nonce: await raw({ type: 'VERSION', nonce: 'escolhido-pela-pagina' }),
      long: await raw({ type: 'SIGN', cert_id: testCertificateID, hash: long }),
      longItem: await raw({ type: 'SIGN_BATCH', cert_id: testCertificateID,
                            items: [{ hash: long, document_hint: 'longo.pdf' }] }),
      longLibrary: await outcome(quillory.sign({
        certificateId: testCertificateID, digest: new Uint8Array(33) })),
      unshared: await raw({ type: 'SIGN', cert_id: testCertificateID, hash: digest }),
      unsharedDigest: digest,
    });

    // Listings here and then in the frame reach the host under each one's origin; nobody answers
    // the consent windows (one at a time), and both are given up.
    const page = await abandonedListing();
    const frame = await inFrame(`${params.get('other')}/page/index.html?flows=frame`);
    await report('listings', { page, frame });
  },

  // A token's certificates (the host's token signer): each one signs, then the first a batch.
  async token() {
    const listed = await quillory.listCertificates();
    await report('certificates', listed.map(described));
    const signed = [];
    for (const certificate of listed) signed.push(await signedOne(certificate, 'contrato.pdf'));
    await report('signs', signed);
    await report('batch', await signedBatch(listed[0], await batchOf(['a.pdf', 'b.pdf', 'c.pdf'])));
  },

  // In a frame of another origin: a listing given up, reported to the page that holds it.
  async frame() {
    window.parent.postMessage({ frameResult: { origin: location.origin, ...(await abandonedListing()) } }, '*');
  },

  async front() {
    await report('missing', await outcome(quillory.status()));
    await harness('/manifest/outdated');
    await report('outdated', {
      status: await outcome(quillory.status()),
      certificates: await outcome(quillory.listCertificates()),
    });
  },
};

/** Opens `url` in a frame and waits for its result. */
function inFrame(url) {
  return new Promise((resolve) => {
    window.addEventListener('message', (event) => {
      if (event.data?.frameResult !== undefined) resolve(event.data.frameResult);
    });
    const frame = document.createElement('iframe');
    frame.src = url;
    document.body.append(frame);
  });
}

async function run() {
  const flow = params.get('flows');
  try {
    await flows[flow]();
  } catch (e) {
    await report(`exception-${flow}`, { exception: String(e), stack: e.stack });
  }
  if (flow !== 'frame') await harness('/done');
}

run();
