// The demo's signed documents: PDFs signed inside (signPdf, signPdfBatch) and any file as a .p7s
// (signDetached, signDetachedBatch), offered for download. The files never leave the page.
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

$('sign-pdf').addEventListener('click', () => signChosen(filesOf('pdf-files'), async (certificate, files) => {
  const policy = policyOptions('pades');
  // A policy says why one signs: a PDF under one carries no /Reason.
  const reason = policy.policy ? undefined : /** @type {HTMLInputElement} */ ($('pdf-reason')).value || undefined;
  if (files.length === 1) return [{ document: await documents.signPdf(files[0], { certificate, reason, ...policy }) }];
  return documents.signPdfBatch(files.map((f) => ({ data: f, name: f.name })), { certificate, reason, ...policy });
}, (f) => f.name.replace(/\.pdf$/i, '') + '-assinado.pdf'));

$('sign-p7s').addEventListener('click', () => signChosen(filesOf('p7s-files'), async (certificate, files) => {
  const policy = policyOptions('cades');
  if (files.length === 1) return [{ document: await documents.signDetached(files[0], { certificate, ...policy }) }];
  return documents.signDetachedBatch(files.map((f) => ({ data: f, name: f.name })), { certificate, ...policy });
}, (f) => `${f.name}.p7s`));
