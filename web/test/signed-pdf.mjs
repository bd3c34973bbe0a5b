// What the validator tests hand to openssl: a signed PDF's signatures with the bytes each covers
// (read from /ByteRange, not from our writer), and openssl cms -verify's verdict on a CMS.
// Shared by documents-validators.mjs and the real-browser tests.
import { spawnSync } from 'node:child_process';
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';

/**
 * Every signature of a PDF, in file order: the bytes its /ByteRange names, where they end, and its CMS.
 * @param {Uint8Array} bytes
 * @returns {{ranges: Buffer, end: number, cms: Buffer}[]}
 */
export function signaturesOf(bytes) {
  const file = Buffer.from(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const text = file.toString('latin1');
  const found = [...text.matchAll(/\/ByteRange\s*\[\s*(\d+)\s+(\d+)\s+(\d+)\s+(\d+)\s*\]\s*\/Contents\s*<([0-9a-fA-F]+)>/g)];
  return found.map((m) => {
    const [a, b, c, d] = m.slice(1, 5).map(Number);
    return { ranges: Buffer.concat([file.subarray(a, a + b), file.subarray(c, c + d)]), end: c + d, cms: Buffer.from(m[5], 'hex') };
  });
}

/**
 * openssl cms -verify over a DER CMS, with its content when detached; `trust` names the roots
 * (e.g. ['-CAfile', 'root.pem']). Files are written into `dir`.
 * @param {string} dir
 * @param {Uint8Array} p7s
 * @param {Uint8Array | undefined} content
 * @param {string[]} trust
 * @returns {{status: number | null, out: string}} verified when out says "Verification successful"
 */
export function opensslVerify(dir, p7s, content, trust) {
  writeFileSync(join(dir, 'check.p7s'), p7s);
  const args = ['cms', '-verify', '-binary', '-purpose', 'any', '-inform', 'DER', '-in', 'check.p7s', ...trust, '-out', '/dev/null'];
  if (content) {
    writeFileSync(join(dir, 'check.bin'), content);
    args.push('-content', 'check.bin');
  }
  const r = spawnSync('openssl', args, { cwd: dir, encoding: 'latin1' });
  return { status: r.status, out: `${r.stdout}${r.stderr}` };
}
