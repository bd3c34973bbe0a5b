// The test page: drives the page library through the product extension and reports every result
// to the harness that serves it (see session.h). ?flows=main runs the signing flows on this origin
// and then in a frame of the other loopback origin (?flows=frame there); ?flows=front the failures
// of a missing and of an old host; ?flows=token lists a token's certificates and signs with each.
// As a real site does, the page lists before it signs: each listing opens the extension's consent
// window, which the harness's consent answerer answers as the page asks (/consent/share: every
// certificate shared; /consent/leave: left alone). Signatures are checked here with WebCrypto
// against the listed certificate, and again by the harness.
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

// The test signer's certificate, not yet shared with this page: a signing with it is refused.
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
    // 33 bytes (the library refuses it itself, so that is asked too), a certificate not shared
    // (before the listing that shares it).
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

    // The person shares every certificate in the consent window.
    const listed = await quillory.listCertificates();
    await report('certificates', listed.map(described));
    const certificate = listed[0];
    await report('sign', await signedOne(certificate, 'contrato.pdf'));
    await report('batch', await signedBatch(certificate, await batchOf(['a.pdf', 'b.pdf', 'c.pdf'])));

    // The first signing's dialog stays open while the second is asked.
    await harness('/dialog/hold');
    const first = signedBatch(certificate, await batchOf(['primeiro.pdf']));
    await harness('/dialog/wait');
    const other = await documentOf(10);
    const second = await outcome(quillory.sign({ certificateId: certificate.id, digest: other.digest }));
    await harness('/dialog/release');
    await report('busy', { first: await first, second, secondDigest: base64(other.digest) });

    // The frame lists and signs under its own origin, then gives up a listing (below).
    const frame = await inFrame(`${params.get('other')}/page/index.html?flows=frame`);
    await report('frame', frame);

    // The frame gave a listing up, which pauses the whole tab as a refusal does: the page's own
    // listing is refused at once, without a window.
    await harness('/consent/leave');
    const page = await abandonedListing();
    await report('listings', { page, frame: { origin: frame.origin, ...frame.listing } });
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

  // In a frame of another origin: lists and signs, then gives up a listing that nobody answers;
  // tells the page that holds it.
  async frame() {
    let result;
    try {
      const [certificate] = await quillory.listCertificates();
      result = { origin: location.origin,
                 batch: await signedBatch(certificate, await batchOf(['quadro.pdf'])),
                 certificate: base64(certificate.certificate) };
      await harness('/consent/leave');
      result.listing = await abandonedListing();
    } catch (e) {
      result = { origin: location.origin, exception: String(e) };
    }
    window.parent.postMessage({ frameResult: result }, '*');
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
