// Measures quillory/documents against its budgets (asserts nothing): preparePdf + finish on PDFs
// of 1, 20 and 100 MB against SHA-256 of the same bytes with node's own crypto (budget ≤ 1.5×), and
// the peak memory of a signing (budget ≤ 2.5× the file size at 100 MB, the file itself included).
//   node scripts/bench-documents.mjs
import { execFileSync } from 'node:child_process';
import { createHash, randomBytes } from 'node:crypto';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = fileURLToPath(import.meta.url);
const web = fileURLToPath(new URL('../web/', import.meta.url));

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

if (process.argv[2] === '--write') {
  writeFileSync(process.argv[3], pdfOfSize(Number(process.argv[4])));
} else if (process.argv[2] === '--memory') {
  // One signing in a fresh process: peak resident memory above what node and the module take.
  // (A child starts with its parent's peak, so the parent spawns these while it is still small.)
  const { preparePdf } = await import(join(web, 'quillory-documents.js'));
  const certificate = { certificate: Uint8Array.from(JSON.parse(process.argv[4])), chain: [] };
  const before = process.resourceUsage().maxRSS;
  const pdf = readFileSync(process.argv[3]);  // a Buffer is a Uint8Array
  const prepared = await preparePdf(pdf, { certificate });
  const signed = await prepared.finish(signature);
  process.stdout.write(JSON.stringify({ kib: process.resourceUsage().maxRSS - before, size: signed.length }));
} else {
  const { preparePdf } = await import(join(web, 'quillory-documents.js'));
  const certificate = signer();
  const dir = mkdtempSync(join(tmpdir(), 'quillory-bench-'));
  console.log(`node ${process.version}, load average ${readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ')}`);
  const sizes = [1, 20, 100];
  const memory = {};
  for (const mb of sizes) {
    const file = join(dir, `${mb}.pdf`);
    execFileSync(process.execPath, [here, '--write', file, String(mb * 1024 * 1024)]);
    memory[mb] = JSON.parse(execFileSync(process.execPath, [here, '--memory', file, JSON.stringify([...certificate.certificate])],
                                         { encoding: 'utf8' }));
  }
  for (const mb of sizes) {
    const pdf = readFileSync(join(dir, `${mb}.pdf`));
    const runs = mb === 100 ? 5 : 9;
    const hash = [];
    const copy = [];
    const sign = [];
    for (let i = 0; i < runs; i++) {
      let t = performance.now();
      createHash('sha256').update(pdf).digest();
      hash.push(performance.now() - t);
      // The least any function that returns new bytes does beyond the hash: one copy into new memory.
      t = performance.now();
      new Uint8Array(pdf.length).set(pdf);
      copy.push(performance.now() - t);
      t = performance.now();
      const prepared = await preparePdf(pdf, { certificate });
      await prepared.finish(signature);
      sign.push(performance.now() - t);
    }
    const ratio = median(sign) / median(hash);
    const floor = median(sign) / (median(hash) + median(copy));
    const memoryRatio = (memory[mb].kib * 1024) / pdf.length;
    console.log(`${String(mb).padStart(3)} MB: preparePdf+finish ${median(sign).toFixed(1)} ms, SHA-256 ${median(hash).toFixed(1)} ms ` +
                `(${ratio.toFixed(2)}x, budget <= 1.5x), one copy into new memory ${median(copy).toFixed(1)} ms ` +
                `(hash + copy: ${floor.toFixed(2)}x); peak memory ${(memory[mb].kib / 1024).toFixed(1)} MiB = ` +
                `${memoryRatio.toFixed(2)}x the file (budget <= 2.5x at 100 MB)`);
  }
  rmSync(dir, { recursive: true });
}
