// Loopback sites for the tests: each its own origin (its own port), each serving the page
// library (/web/: quillory.js, and quillory-documents.js beside it) and a test page that hands
// the library to the test (/page.html).
import { readFile } from 'node:fs/promises';
import { createServer } from 'node:http';
import { join, normalize } from 'node:path';

// The library's calls, as the test drives them: each outcome is {value} or {error} with the
// QuilloryError's code and message. A call may be started under a key and awaited later.
const page = `<!doctype html>
<meta charset="utf-8">
<title>Quillory</title>
<script type="module">
import * as quillory from '/web/quillory.js';
const base64 = (bytes) => quillory.toBase64(bytes);
const described = (c) => ({
  id: c.id, subject: c.subject, issuer: c.issuer, certificate: base64(c.certificate), holder: c.holder });
// A document of random bytes, given back with its signature for the test to check, and how the
// library says it was made (copied: WebDriver BiDi gives an object met twice in one result only
// once, and the items of a batch share the library's frozen algorithm).
const signed = async (document, signature, algorithm) => ({ data: base64(document), signature: base64(signature), algorithm: { ...algorithm } });
const randomDocument = () => crypto.getRandomValues(new Uint8Array(1000));
// The certificates listed, as the library gave them: the documents entry takes those.
const listed = new Map();
const calls = {
  status: (options) => quillory.status(options),
  list: async (options) => {
    const certificates = await quillory.listCertificates(options);
    for (const c of certificates) listed.set(c.id, c);
    return certificates.map(described);
  },
  sign: async (request) => {
    const document = randomDocument();
    const signature = await quillory.sign({ ...request, digest: await quillory.sha256(document) });
    return signed(document, signature, signature.signatureAlgorithm);
  },
  batch: async (request) => {
    const documents = [randomDocument(), randomDocument(), randomDocument()];
    const results = await quillory.signBatch({ ...request, documents: await Promise.all(
      documents.map(async (d, i) => ({ digest: await quillory.sha256(d), name: i + '.pdf' }))) });
    return Promise.all(results.map((r, i) => ('signature' in r ? signed(documents[i], r.signature, r.signatureAlgorithm) : r.error.code)));
  },
  // A PDF (a File, whose name the dialog shows) and a .p7s signed one by one, then a batch of PDFs.
  documents: async ({ pdf, pdfCertificateId, data, p7sCertificateId, batch, batchCertificateId }) => {
    const documents = await import('/web/quillory-documents.js');
    const bytes = (b) => quillory.fromBase64(b);
    const signedPdf = await documents.signPdf(new File([bytes(pdf)], 'contrato.pdf'), {
      certificate: listed.get(pdfCertificateId), reason: 'Aprovação do contrato', location: 'São Paulo' });
    const p7s = await documents.signDetached(bytes(data), { certificate: listed.get(p7sCertificateId) });
    const results = await documents.signPdfBatch(batch.map((b, i) => ({ data: bytes(b), name: 'lote-' + (i + 1) + '.pdf' })),
                                                 { certificate: listed.get(batchCertificateId) });
    return { pdf: base64(signedPdf), p7s: base64(p7s),
             batch: results.map((r) => ('document' in r ? base64(r.document) : r.error.code)) };
  },
};
const pending = new Map();
window.test = {
  async call(name, request) {
    try {
      return { value: await calls[name](request) };
    } catch (e) {
      return { error: { code: e.code, message: e.message, userMessage: e.userMessage } };
    }
  },
  start(key, name, request) { pending.set(key, window.test.call(name, request)); },
  result(key) { return pending.get(key); },
};
</script>
`;

/**
 * @param {string} webDir
 * @returns {import('node:http').RequestListener}
 */
function handler(webDir) {
  return async (request, response) => {
    const path = new URL(request.url ?? '/', 'http://x').pathname;
    if (path === '/page.html') {
      response.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8', 'Cache-Control': 'no-store' });
      response.end(page);
      return;
    }
    const file = normalize(path.slice('/web/'.length));
    if (path.startsWith('/web/') && !file.startsWith('..')) {
      try {
        const data = await readFile(join(webDir, file));
        response.writeHead(200, { 'Content-Type': 'text/javascript', 'Cache-Control': 'no-store' });
        response.end(data);
        return;
      } catch {
        // not there
      }
    }
    response.writeHead(404);
    response.end();
  };
}

/**
 * `count` sites on 127.0.0.1, each on a port of its own, so each is an origin of its own.
 * @param {string} webDir
 * @param {number} count
 */
export async function startSites(webDir, count) {
  /** @type {import('node:http').Server[]} */
  const servers = [];
  /** @type {string[]} */
  const origins = [];
  for (let i = 0; i < count; i++) {
    const server = createServer(handler(webDir));
    await new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(undefined)));
    const address = server.address();
    if (address === null || typeof address === 'string') throw new Error('no port');
    servers.push(server);
    origins.push(`http://127.0.0.1:${address.port}`);
  }
  return {
    origins,
    close() {
      for (const s of servers) s.closeAllConnections(), s.close();
    },
  };
}
