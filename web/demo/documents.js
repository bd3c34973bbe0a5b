// The demo's signed documents: PDFs signed inside (signPdf, signPdfBatch) and any file as a .p7s
// (signDetached, signDetachedBatch), offered for download. The files never leave the page.
// A visible stamp goes where the person clicks on a box drawn in the first page's displayed
// proportions (pdfPageSize; the demo does not render PDFs).
import * as documents from '../quillory-documents.js';
import { selectedCertificate, showError, userMessageOf } from './demo.js';

const $ = (/** @type {string} */ id) => /** @type {HTMLElement} */ (document.getElementById(id));

/**
 * @param {string} id
 * @returns {File[]}
 */
const filesOf = (id) => Array.from(/** @type {HTMLInputElement} */ ($(id)).files ?? []);

/**
 * Lists one outcome: a download link for the signed bytes, or the error's message for the person.
 * @param {string} name  the download's file name
 * @param {{document: Uint8Array} | {error: unknown}} outcome
 */
function showResult(name, outcome) {
  const item = document.createElement('li');
  if ('error' in outcome) {
    const e = /** @type {any} */ (outcome.error);
    item.className = 'bad';
    item.textContent = `${name}: ${e instanceof documents.QuilloryError ? userMessageOf(e) : String(e)}`;
  } else {
    const link = document.createElement('a');
    link.href = URL.createObjectURL(new Blob([/** @type {BlobPart} */ (outcome.document)]));
    link.download = name;
    link.textContent = `Baixar ${name}`;
    item.className = 'ok';
    item.append(link, ` (${outcome.document.length.toLocaleString('pt-BR')} bytes)`);
  }
  $('signed-documents').append(item);
}

/**
 * Signs the chosen files: one confirmation for one file, one for all of a batch.
 * @param {File[]} files
 * @param {(certificate: import('../quillory.js').SigningCertificate, files: File[]) => Promise<({document: Uint8Array} | {error: unknown})[]>} signAll
 * @param {(file: File) => string} outputName
 */
async function signChosen(files, signAll, outputName) {
  showError(null);
  const certificate = selectedCertificate();
  if (!certificate || files.length === 0) {
    showError(new Error('Escolha um certificado e ao menos um arquivo.'));
    return;
  }
  try {
    const outcomes = await signAll(certificate, files);
    outcomes.forEach((outcome, i) => showResult(outputName(files[i]), outcome));
  } catch (e) {
    showError(e);
  }
}

/**
 * The chosen ICP-Brasil policy for a PDF or a .p7s, with the time stamp AD-RT needs (from the
 * authority's address typed; without one the library refuses AD-RT, and the demo shows why).
 * @param {'pades' | 'cades'} kind
 * @returns {{policy?: import('../quillory-documents.js').Policy, timestamp?: {url: string}}}
 */
function policyOptions(kind) {
  const chosen = /** @type {HTMLSelectElement} */ ($('policy')).value;
  if (chosen === '') return {};
  const url = /** @type {HTMLInputElement} */ ($('tsa-url')).value;
  const policy = documents.icpBrasil[kind === 'pades' ? (chosen === 'rt' ? 'padesAdRt' : 'padesAdRb') : (chosen === 'rt' ? 'cadesAdRt' : 'cadesAdRb')];
  return { policy, ...(chosen === 'rt' && url ? { timestamp: { url } } : {}) };
}

/** The stamp's size in points, and the first page's displayed size, of the first PDF chosen. */
const stampSize = { width: 200, height: 60 };
let page = { width: 595, height: 842 };
/** @type {[number, number, number, number] | undefined} where the person placed the stamp, in points from the page's bottom-left */
let stampRect;

/** Draws the page box and the stamp in it, at the page's proportions. */
function showStamp() {
  const on = /** @type {HTMLInputElement} */ ($('stamp-on')).checked;
  for (const id of ['stamp-page', 'stamp-hint', 'stamp-image-label']) $(id).hidden = !on;
  const box = $('stamp-page');
  box.style.aspectRatio = `${page.width} / ${page.height}`;
  const stamp = $('stamp-box');
  stamp.hidden = !stampRect;
  if (!stampRect) return;
  const [x, y, width, height] = stampRect;
  Object.assign(stamp.style, {
    left: `${(100 * x) / page.width}%`, bottom: `${(100 * y) / page.height}%`,
    width: `${(100 * width) / page.width}%`, height: `${(100 * height) / page.height}%`,
  });
}

/** The first chosen PDF's first page gives the box its proportions; a stamp placed before moves inside. */
async function readPage() {
  const [first] = filesOf('pdf-files');
  page = { width: 595, height: 842 };
  if (first) {
    try {
      page = await documents.pdfPageSize(first, 1);
    } catch (e) {
      showError(e);
    }
  }
  if (stampRect) stampRect = placed(stampRect[0] + stampSize.width / 2, stampRect[1] + stampSize.height / 2);
  showStamp();
}

/**
 * The stamp centred on a point of the page, kept inside it (a page smaller than the stamp gets a smaller one).
 * @param {number} x
 * @param {number} y
 * @returns {[number, number, number, number]}
 */
function placed(x, y) {
  const width = Math.min(stampSize.width, page.width);
  const height = Math.min(stampSize.height, page.height);
  const clamp = (/** @type {number} */ v, /** @type {number} */ max) => Math.round(Math.min(Math.max(v, 0), max) * 10) / 10;
  return [clamp(x - width / 2, page.width - width), clamp(y - height / 2, page.height - height), width, height];
}

$('stamp-page').addEventListener('click', (event) => {
  const area = $('stamp-page').getBoundingClientRect();
  const x = ((event.clientX - area.left) / area.width) * page.width;
  const y = ((area.bottom - event.clientY) / area.height) * page.height;
  stampRect = placed(x, y);
  showStamp();
});
$('stamp-on').addEventListener('change', showStamp);
$('pdf-files').addEventListener('change', () => readPage());

/** The appearance option when the stamp is on: on the first page, where the person clicked. */
async function appearance() {
  if (!(/** @type {HTMLInputElement} */ ($('stamp-on')).checked)) return undefined;
  if (!stampRect) throw new Error('Clique na página onde o carimbo deve ficar.');
  const [image] = filesOf('stamp-image');
  return { page: 1, rect: stampRect, image };
}

$('sign-pdf').addEventListener('click', () => signChosen(filesOf('pdf-files'), async (certificate, files) => {
  const policy = policyOptions('pades');
  // A policy says why one signs: a PDF under one carries no /Reason.
  const reason = policy.policy ? undefined : /** @type {HTMLInputElement} */ ($('pdf-reason')).value || undefined;
  const options = { certificate, reason, ...policy, appearance: await appearance() };
  if (files.length === 1) return [{ document: await documents.signPdf(files[0], options) }];
  return documents.signPdfBatch(files.map((f) => ({ data: f, name: f.name })), options);
}, (f) => f.name.replace(/\.pdf$/i, '') + '-assinado.pdf'));

$('sign-p7s').addEventListener('click', () => signChosen(filesOf('p7s-files'), async (certificate, files) => {
  const policy = policyOptions('cades');
  if (files.length === 1) return [{ document: await documents.signDetached(files[0], { certificate, ...policy }) }];
  return documents.signDetachedBatch(files.map((f) => ({ data: f, name: f.name })), { certificate, ...policy });
}, (f) => `${f.name}.p7s`));
