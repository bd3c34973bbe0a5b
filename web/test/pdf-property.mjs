// What a signature promises, checked by readers we did not write: the signed file shows what the
// original showed. pdf.js (its legacy build, for node) gives the same pages, the same text on
// each, and page 1's annotations plus one new signature widget; poppler's pdftotext gives the
// same text; qpdf --check passes on the signed file (when it passes on the original; when the
// original fails it already, the signed file fails no worse).
import { spawnSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { isDeepStrictEqual } from 'node:util';

const pdfjs = await import('pdfjs-dist/legacy/build/pdf.mjs');
const pdfjsRoot = dirname(createRequire(import.meta.url).resolve('pdfjs-dist/package.json'));

/** Every external reader gets this long per file. */
const readerTimeout = 20_000;

/**
 * What pdf.js shows of a file: its pages' text and page 1's annotations, or the error it gives.
 * @param {Uint8Array} bytes
 */
async function pdfjsView(bytes) {
  const task = pdfjs.getDocument({
    data: new Uint8Array(bytes),  // a copy: pdf.js may take the buffer
    isEvalSupported: false, disableFontFace: true, useSystemFonts: false, verbosity: pdfjs.VerbosityLevel.ERRORS,
    standardFontDataUrl: `${pdfjsRoot}/standard_fonts/`, cMapUrl: `${pdfjsRoot}/cmaps/`, cMapPacked: true,
  });
  try {
    const document = await task.promise;
    const pages = [];
    let annotations = [];
    for (let n = 1; n <= document.numPages; n++) {
      const page = await document.getPage(n);
      const text = await page.getTextContent();
      pages.push(text.items.map((item) => ('str' in item ? item.str : '')).join(''));
      if (n === 1) annotations = (await page.getAnnotations()).map(annotationSummary);
    }
    return { pages, annotations };
  } catch (e) {
    return { error: String(e?.message ?? e) };
  } finally {
    await task.destroy();
  }
}

/** An annotation by what a person sees and fills, not by pdf.js's internal ids. */
function annotationSummary(a) {
  return JSON.stringify({ subtype: a.subtype, rect: a.rect?.map((x) => Math.round(x * 100) / 100), fieldType: a.fieldType,
                          fieldName: a.fieldName, value: a.fieldValue, url: a.url, contents: a.contentsObj?.str ?? a.contents,
                          hidden: a.hidden });
}
const isSignatureWidget = (summary) => {
  const a = JSON.parse(summary);
  return a.subtype === 'Widget' && a.fieldType === 'Sig';
};

/**
 * @param {string} program
 * @param {string[]} args
 */
function runReader(program, args) {
  const r = spawnSync(program, args, { encoding: 'latin1', timeout: readerTimeout, maxBuffer: 64 << 20 });
  return { status: r.status ?? `signal ${r.signal}`, out: r.stdout ?? '', err: r.stderr ?? '' };
}

/**
 * The ways `signed` shows differently from `original` in pdf.js, pdftotext and qpdf; empty when
 * there are none.
 * @param {Uint8Array} original
 * @param {Uint8Array} signed
 * @returns {Promise<string[]>}
 */
export async function sameAsViewersSee(original, signed) {
  const faults = [];
  const [before, after] = [await pdfjsView(original), await pdfjsView(signed)];
  if (before.error || after.error) {
    if (before.error !== after.error) faults.push(`pdf.js: the original gives ${before.error ?? 'pages'}, the signed file ${after.error ?? 'pages'}`);
  } else {
    if (before.pages.length !== after.pages.length) faults.push(`pdf.js: ${before.pages.length} pages before, ${after.pages.length} after`);
    before.pages.forEach((text, i) => {
      if (after.pages[i] !== undefined && after.pages[i] !== text) {
        faults.push(`pdf.js: page ${i + 1} reads ${JSON.stringify(text.slice(0, 80))} before, ${JSON.stringify(after.pages[i].slice(0, 80))} after`);
      }
    });
    // Page 1 keeps each annotation it had, and gains exactly one signature widget.
    const left = [...after.annotations];
    const lost = [];
    for (const a of before.annotations) {
      const i = left.indexOf(a);
      if (i < 0) lost.push(a);
      else left.splice(i, 1);
    }
    if (lost.length) faults.push(`pdf.js: page 1 lost annotations ${lost.join(', ')}`);
    if (left.length !== 1 || !isSignatureWidget(left[0])) faults.push(`pdf.js: page 1 gained ${left.join(', ') || 'nothing'}, not one signature widget`);
  }
  const dir = mkdtempSync(join(tmpdir(), 'quillory-property-'));
  try {
    writeFileSync(join(dir, 'original.pdf'), original);
    writeFileSync(join(dir, 'signed.pdf'), signed);
    const text = (file) => runReader('pdftotext', ['-q', '-enc', 'UTF-8', join(dir, file), '-']);
    const [textBefore, textAfter] = [text('original.pdf'), text('signed.pdf')];
    if (!isDeepStrictEqual([textBefore.status, textBefore.out], [textAfter.status, textAfter.out])) {
      faults.push(`pdftotext: ${JSON.stringify(textBefore.out.slice(0, 80))} (status ${textBefore.status}) before, ` +
                  `${JSON.stringify(textAfter.out.slice(0, 80))} (status ${textAfter.status}) after`);
    }
    const check = (file) => runReader('qpdf', ['--check', join(dir, file)]);
    const checkAfter = check('signed.pdf');
    if (checkAfter.status !== 0) {
      const checkBefore = check('original.pdf');
      const warnings = (r) => new Set(`${r.out}${r.err}`.split('\n').filter((l) => /WARNING|ERROR/i.test(l))
        // Objects the update moves (to new offsets, out of object streams) bring no new faults.
        .map((l) => l.replace(/.*(original|signed)\.pdf[,\s]*/, '').replace(/object stream \d+,\s*/, '').replace(/offset \d+/g, 'offset N')));
      const added = [...warnings(checkAfter)].filter((w) => !warnings(checkBefore).has(w));
      if (checkBefore.status === 0 || checkAfter.status !== checkBefore.status || added.length) {
        faults.push(`qpdf --check: status ${checkBefore.status} before, ${checkAfter.status} after${added.length ? `: ${added.join('; ')}` : ''}`);
      }
    }
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
  return faults;
}

/**
 * A certificate to sign with when only the viewers' reading matters: self-signed, made by openssl.
 * @returns {{certificate: Uint8Array, chain: Uint8Array[]}}
 */
export function standInSigner() {
  const dir = mkdtempSync(join(tmpdir(), 'quillory-stand-in-'));
  try {
    const r = spawnSync('openssl', ['req', '-x509', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:P-256', '-nodes', '-keyout',
                                    join(dir, 'k'), '-out', join(dir, 'c'), '-outform', 'DER', '-subj', '/CN=Stand-in', '-days', '2']);
    if (r.status !== 0) throw new Error(`openssl: ${r.stderr}`);
    return { certificate: new Uint8Array(readFileSync(join(dir, 'c'))), chain: [] };
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

/** A DER ECDSA-sized stand-in for the host's signature: the viewers do not check it. */
const standInSignature = new Uint8Array(72).fill(0x30);

/**
 * `bytes` signed through preparePdf and finish, with a stand-in signature.
 * @param {(pdf: Uint8Array, options: object) => Promise<{finish: (s: Uint8Array) => Promise<Uint8Array>}>} preparePdf
 * @param {Uint8Array} bytes
 * @param {{certificate: Uint8Array, chain: Uint8Array[]}} certificate
 * @param {object} [options]
 */
export async function signWithStandIn(preparePdf, bytes, certificate, options = {}) {
  const prepared = await preparePdf(bytes, { certificate, ...options });
  return new Uint8Array(await prepared.finish(standInSignature));
}
