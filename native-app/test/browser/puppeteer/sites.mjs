// Loopback sites for the tests: each its own origin (its own port), each serving the page
// library (/web/) and a test page that hands the library to the test (/page.html).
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
  id: c.id, subject: c.subject, issuer: c.issuer, certificate: base64(c.certificate) });
// A document of random bytes, given back with its signature for the test to check.
const signed = async (document, signature) => ({ data: base64(document), signature: base64(signature) });
const randomDocument = () => crypto.getRandomValues(new Uint8Array(1000));
const calls = {
  status: (options) => quillory.status(options),
  list: async (options) => (await quillory.listCertificates(options)).map(described),
  sign: async (request) => {
    const document = randomDocument();
    return signed(document, await quillory.sign({ ...request, digest: await quillory.sha256(document) }));
  },
  batch: async (request) => {
    const documents = [randomDocument(), randomDocument(), randomDocument()];
    const results = await quillory.signBatch({ ...request, documents: await Promise.all(
      documents.map(async (d, i) => ({ digest: await quillory.sha256(d), name: i + '.pdf' }))) });
    return Promise.all(results.map((r, i) => ('signature' in r ? signed(documents[i], r.signature) : r.error.code)));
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
