// Measures quillory/documents against its budgets (asserts nothing): preparePdf + finish against
// what a page pays to hash the same bytes, crypto.subtle.digest('SHA-256') in the same runtime
// (node's createHash beside it), on PDFs of 1, 20 and 100 MB (one large stream; budget <= 1.5x)
// and on 15 MB of 300,000 small objects (budget <= 3x); in node, and in headless Chromium with the
// document a File from an <input type=file>. Peak memory of one signing in a fresh process:
// node's maxRSS, Chromium's renderer VmHWM (budget <= 1.5x the file at 100 MB, with
// {output: 'blob'} when preparePdf takes it).
//   node scripts/bench-documents.mjs [node | chromium]     both by default
import { execFileSync } from 'node:child_process';
import { createHash, randomBytes, webcrypto } from 'node:crypto';
import { existsSync, mkdtempSync, openAsBlob, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { extname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = fileURLToPath(import.meta.url);
const web = fileURLToPath(new URL('../web/', import.meta.url));
const chromium = '/usr/bin/chromium';

/** A valid one-page PDF of about `size` bytes: the bulk is one stream of random bytes. */
function pdfOfSize(size) {
  const parts = [];
  let length = 0;
  const offsets = [];
  const add = (bytes) => {
    parts.push(bytes);
    length += bytes.length;
  };
  const object = (num, text, stream) => {
    offsets[num] = length;
    add(Buffer.from(`${num} 0 obj\n${text}\n`, 'latin1'));
    if (stream) {
      add(Buffer.from('stream\n'));
      add(stream);
      add(Buffer.from('\nendstream\n'));
    }
    add(Buffer.from('endobj\n'));
  };
  add(Buffer.from('%PDF-1.7\n'));
  object(1, '<< /Type /Catalog /Pages 2 0 R >>');
  object(2, '<< /Type /Pages /Kids [3 0 R] /Count 1 >>');
  object(3, '<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Resources << /XObject << /Im1 4 0 R >> >> >>');
  const bulk = randomBytes(size - 600);
  object(4, `<< /Type /XObject /Subtype /Image /Width ${bulk.length} /Height 1 /ColorSpace /DeviceGray /BitsPerComponent 8 /Length ${bulk.length} >>`, bulk);
  const xref = length;
  add(Buffer.from(`xref\n0 5\n0000000000 65535 f\r\n${offsets.slice(1).map((o) => `${String(o).padStart(10, '0')} 00000 n\r\n`).join('')}` +
                  `trailer\n<< /Size 5 /Root 1 0 R >>\nstartxref\n${xref}\n%%EOF\n`));
  return Buffer.concat(parts);
}

/**
 * A valid one-page PDF of `count` small objects besides its page tree (about 50 bytes each with
 * its cross-reference row): what a long form or a scanned book with many small dictionaries gives.
 */
function pdfOfObjects(count) {
  const parts = [Buffer.from('%PDF-1.7\n')];
  let length = parts[0].length;
  const rows = ['0000000000 65535 f\r\n'];
  const add = (num, text) => {
    rows.push(`${String(length).padStart(10, '0')} 00000 n\r\n`);
    const b = Buffer.from(`${num} 0 obj\n${text}\nendobj\n`, 'latin1');
    parts.push(b);
    length += b.length;
  };
  add(1, '<< /Type /Catalog /Pages 2 0 R >>');
  add(2, '<< /Type /Pages /Kids [3 0 R] /Count 1 >>');
  add(3, '<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] >>');
  for (let n = 4; n < count + 4; n++) add(n, `<< /N ${n} >>`);
  parts.push(Buffer.from(`xref\n0 ${rows.length}\n${rows.join('')}trailer\n<< /Size ${rows.length} /Root 1 0 R >>\nstartxref\n${length}\n%%EOF\n`));
  return Buffer.concat(parts);
}

const signer = () => {
  const dir = mkdtempSync(join(tmpdir(), 'quillory-bench-'));
  execFileSync('openssl', ['req', '-x509', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:P-256', '-nodes', '-keyout', join(dir, 'k'),
                           '-out', join(dir, 'c'), '-outform', 'DER', '-subj', '/CN=bench', '-days', '1'], { stdio: 'ignore' });
  const certificate = new Uint8Array(readFileSync(join(dir, 'c')));
  rmSync(dir, { recursive: true });
  return { certificate, chain: [] };
};
// The host's signature is not the page's cost: a DER ECDSA-sized stand-in.
const signature = new Uint8Array(72).fill(0x30);

const median = (xs) => xs.sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const MB = 1024 * 1024;
const cases = [
  { name: '1 MB', kind: 'size', n: MB, runs: 9, budget: 1.5 },
  { name: '20 MB', kind: 'size', n: 20 * MB, runs: 9, budget: 1.5 },
  { name: '100 MB', kind: 'size', n: 100 * MB, runs: 5, budget: 1.5 },
  { name: '15 MB, 300,000 objects', kind: 'objects', n: 300_000, runs: 5, budget: 3 },
];
const kib = (bytes) => `${(bytes / MB).toFixed(1)} MiB`;

/**
 * The options that give the result as a Blob, when this preparePdf takes them ({} when not).
 * @param {Function} preparePdf
 */
async function blobOutput(preparePdf, certificate) {
  const prepared = await preparePdf(pdfOfObjects(1), { certificate, output: 'blob' });
  return (await prepared.finish(signature)) instanceof Blob ? { output: 'blob' } : {};
}

/**
 * One line of figures for a case in a runtime.
 * @param {{peak: number, other: number, otherName: string}} memory  the signing's peak, and another beside it
 */
function report(runtime, c, size, t, memory, output) {
  const { peak } = memory;
  const ratio = (floor) => `${(t.sign / floor).toFixed(2)}x`;
  const floors = t.read === undefined
    ? `crypto.subtle ${t.subtle.toFixed(1)} ms, createHash ${t.createHash.toFixed(1)} ms; ratio ${ratio(t.subtle)}`
    : `crypto.subtle ${t.subtle.toFixed(1)} ms after reading the File in ${t.read.toFixed(1)} ms; ratio ${ratio(t.subtle)}, ` +
      `${ratio(t.read + t.subtle)} to reading and hashing`;
  console.log(`${runtime.padEnd(8)} ${c.name.padEnd(23)} preparePdf+finish ${t.sign.toFixed(1)} ms; SHA-256: ${floors} ` +
              `(budget <= ${c.budget}x); peak memory ${kib(peak)} = ${(peak / size).toFixed(2)}x the file` +
              `${output.output ? ', output: blob' : ', output: Uint8Array'} (${memory.otherName}: ${(memory.other / size).toFixed(2)}x)`);
}

async function nodeRun(certificate, output) {
  const { preparePdf } = await import(join(web, 'quillory-documents.js'));
  const memory = {};
  for (const c of cases) {
    // Each in a fresh process, spawned while this one is still small (a child starts with its parent's peak).
    const peak = (form) => JSON.parse(execFileSync(process.execPath, [here, '--memory', c.file, JSON.stringify([...certificate.certificate]), form],
                                                   { encoding: 'utf8' })).kib * 1024;
    memory[c.name] = { peak: peak('bytes'), other: peak('file'), otherName: 'with the file as a Blob of fs.openAsBlob' };
  }
  for (const c of cases) {
    const pdf = readFileSync(c.file);  // a Buffer is a Uint8Array
    const t = { subtle: [], createHash: [], sign: [] };
    for (let i = 0; i < c.runs; i++) {
      let start = performance.now();
      await webcrypto.subtle.digest('SHA-256', pdf);
      t.subtle.push(performance.now() - start);
      start = performance.now();
      createHash('sha256').update(pdf).digest();
      t.createHash.push(performance.now() - start);
      start = performance.now();
      const prepared = await preparePdf(pdf, { certificate, ...output });
      await prepared.finish(signature);
      t.sign.push(performance.now() - start);
    }
    report('node', c, pdf.length, Object.fromEntries(Object.entries(t).map(([k, v]) => [k, median(v)])), memory[c.name], output);
  }
}

/** Peak and current resident memory (VmHWM, VmRSS, in bytes) of the renderers of a Chromium profile. */
function renderers(profile) {
  return execFileSync('ps', ['-eo', 'pid=,args='], { encoding: 'utf8', maxBuffer: 16 * MB }).split('\n')
    .filter((l) => l.includes('--type=renderer') && l.includes(profile))
    .map((l) => {
      const status = readFileSync(`/proc/${l.trim().split(' ')[0]}/status`, 'utf8');
      const field = (name) => Number(new RegExp(`${name}:\\s+(\\d+)`).exec(status)?.[1] ?? 0) * 1024;
      return { peak: field('VmHWM'), now: field('VmRSS') };
    });
}

/** The page: the document comes from its <input type=file>, as a person picks it. */
const benchPage = `<!doctype html><meta charset="utf-8"><input type="file"><script type="module">
import { preparePdf } from './quillory-documents.js';
const signature = new Uint8Array(72).fill(0x30);
const file = () => document.querySelector('input').files[0];
window.signOnce = async (certificate, output) => {
  const prepared = await preparePdf(file(), { certificate: { certificate: Uint8Array.from(certificate), chain: [] }, ...output });
  const signed = await prepared.finish(signature);
  return { blob: signed instanceof Blob, size: signed.size ?? signed.length };
};
window.hashOnce = async () => {
  await crypto.subtle.digest('SHA-256', await file().arrayBuffer());
};
window.measure = async (certificate, output, runs) => {
  const t = { read: [], subtle: [], sign: [] };
  for (let i = 0; i < runs; i++) {
    gc();
    let start = performance.now();
    const bytes = await file().arrayBuffer();
    t.read.push(performance.now() - start);
    start = performance.now();
    await crypto.subtle.digest('SHA-256', bytes);
    t.subtle.push(performance.now() - start);
    gc();
    start = performance.now();
    await window.signOnce(certificate, output);
    t.sign.push(performance.now() - start);
  }
  return t;
};
window.ready = true;
</script>`;

async function chromiumRun(certificate, output) {
  const puppeteer = (await import('puppeteer-core')).default;
  const { chromiumArgs } = await import('../native-app/test/browser/puppeteer/session.mjs');
  const types = { '.js': 'text/javascript', '.html': 'text/html' };
  const server = createServer((request, response) => {
    const path = new URL(request.url, 'http://x').pathname;
    const body = path === '/bench.html' ? benchPage : existsSync(join(web, path)) && extname(path) === '.js' ? readFileSync(join(web, path)) : null;
    response.writeHead(body === null ? 404 : 200, { 'Content-Type': types[extname(path)] ?? 'text/plain' });
    response.end(body ?? '');
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const origin = `http://127.0.0.1:${server.address().port}`;
  const der = [...certificate.certificate];
  try {
    /**
     * In a fresh browser, so that its renderer's peak is this run's: the page with the file
     * picked, the peak of `once` above what the page held before, then `then` on the page.
     */
    const inFreshBrowser = async (c, once, then) => {
      const profile = mkdtempSync(join(tmpdir(), 'quillory-bench-chromium-'));
      const browser = await puppeteer.launch({ executablePath: chromium, headless: true, pipe: true, userDataDir: profile,
                                               args: [...chromiumArgs, '--js-flags=--expose-gc'] });
      try {
        const page = await browser.newPage();
        await page.goto(`${origin}/bench.html`);
        await page.waitForFunction('window.ready === true');
        await (await page.$('input')).uploadFile(c.file);
        const before = Math.max(...renderers(profile).map((r) => r.now));
        await once(page);
        const peak = Math.max(...renderers(profile).map((r) => r.peak)) - before;
        return { peak, then: await then?.(page) };
      } finally {
        await browser.close();
        rmSync(profile, { recursive: true, force: true });
      }
    };
    for (const c of cases) {
      const signing = await inFreshBrowser(c, (page) => page.evaluate((d, o) => window.signOnce(d, o), der, output),
                                           (page) => page.evaluate((d, o, runs) => window.measure(d, o, runs), der, output, c.runs));
      // What the page's own reading and hashing of the File peak at (WebCrypto copies what it hashes).
      const floor = await inFreshBrowser(c, (page) => page.evaluate(() => window.hashOnce()));
      report('chromium', c, readFileSync(c.file).length, Object.fromEntries(Object.entries(signing.then).map(([k, v]) => [k, median(v)])),
             { peak: signing.peak, other: floor.peak, otherName: 'the page reading and hashing the File alone' }, output);
    }
  } finally {
    server.close();
  }
}

if (process.argv[2] === '--write') {
  writeFileSync(process.argv[3], process.argv[4] === 'objects' ? pdfOfObjects(Number(process.argv[5])) : pdfOfSize(Number(process.argv[5])));
} else if (process.argv[2] === '--memory') {
  // One signing in a fresh process: peak resident memory above what node and the module take.
  const { preparePdf } = await import(join(web, 'quillory-documents.js'));
  const certificate = { certificate: Uint8Array.from(JSON.parse(process.argv[4])), chain: [] };
  const output = await blobOutput(preparePdf, certificate);
  const before = process.resourceUsage().maxRSS;
  // The document in memory, or (as a page's File) a Blob backed by the file.
  const pdf = process.argv[5] === 'file' ? await openAsBlob(process.argv[3]) : readFileSync(process.argv[3]);
  const prepared = await preparePdf(pdf, { certificate, ...output });
  const signed = await prepared.finish(signature);
  process.stdout.write(JSON.stringify({ kib: process.resourceUsage().maxRSS - before, size: signed.size ?? signed.length }));
} else {
  const which = process.argv[2] ?? 'both';
  const certificate = signer();
  const dir = mkdtempSync(join(tmpdir(), 'quillory-bench-'));
  console.log(`node ${process.version}, ${existsSync(chromium) ? execFileSync(chromium, ['--version'], { encoding: 'utf8' }).trim() : 'no Chromium'}, ` +
              `load average ${readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ')}`);
  try {
    for (const c of cases) {
      c.file = join(dir, `${c.kind}-${c.n}.pdf`);
      execFileSync(process.execPath, [here, '--write', c.file, c.kind, String(c.n)]);
    }
    // The same library in both runtimes: a Blob result where node's preparePdf gives one.
    const output = await blobOutput((await import(join(web, 'quillory-documents.js'))).preparePdf, certificate);
    if (which !== 'chromium') await nodeRun(certificate, output);
    if (which !== 'node') await chromiumRun(certificate, output);
  } finally {
    rmSync(dir, { recursive: true });
  }
}
