// The demo page: lists the certificates the person shares with it, signs the chosen files one by one or as one batch, and
// checks every signature here with the certificate's public key (verifySignature, WebCrypto). Every failure is shown with the
// library's userMessage (in the language chosen on the page), the download link when it asks for an installation, and its code
// and message for the developer; a table shows what the library says in each situation.
import * as quillory from '../quillory.js';

const $ = (/** @type {string} */ id) => /** @type {HTMLElement} */ (document.getElementById(id));

/** @type {import('../quillory.js').SigningCertificate[]} */
let certificates = [];
/** @type {{file: File, digest: Uint8Array, cell: HTMLElement}[]} */
let documents = [];

/** The failure on show, told again when the person picks another language. */
let shownError = /** @type {unknown} */ (null);

/** What the library tells the person about `error`, in the language chosen now. */
export function userMessageOf(/** @type {unknown} */ error) {
  return error instanceof quillory.QuilloryError
    ? new quillory.QuilloryError(error.code, error.message).userMessage
    : 'Algo deu errado nesta página.';
}

/** @param {unknown} error */
export function showError(error) {
  shownError = error;
  const box = $('error');
  if (error === null) {
    box.hidden = true;
    return;
  }
  const e = /** @type {any} */ (error);
  $('error-user').textContent = userMessageOf(e);
  const installUrl = e instanceof quillory.QuilloryError ? e.installUrl : undefined;
  $('error-install').hidden = installUrl === undefined;
  const link = /** @type {HTMLAnchorElement} */ ($('error-install-link'));
  link.href = link.textContent = installUrl ?? '';
  $('error-code').textContent = e instanceof quillory.QuilloryError ? e.code : e?.name ?? 'Error';
  $('error-message').textContent = String(e?.message ?? e);
  box.hidden = false;
}

/** Every code with what the library says for it. */
function showMessages() {
  const body = /** @type {HTMLTableSectionElement} */ ($('messages').querySelector('tbody'));
  body.replaceChildren(...quillory.errorCodes.map((code) => {
    const row = document.createElement('tr');
    const name = document.createElement('td');
    const text = document.createElement('code');
    text.textContent = code;
    name.append(text);
    const message = document.createElement('td');
    message.textContent = new quillory.QuilloryError(code, '').userMessage;
    row.append(name, message);
    return row;
  }));
}

/** The common name in a subject or issuer as the host writes it (CN=Name\, with comma,O=...). */
function commonName(/** @type {string} */ name) {
  const match = /(?:^|,)CN=((?:\\.|[^,\\])*)/.exec(name);
  return match ? match[1].replace(/\\(.)/g, '$1') : name;
}

/** @param {import('../quillory.js').SignatureAlgorithm} algorithm */
function algorithmText(algorithm) {
  return algorithm.name === 'ECDSA' ? `ECDSA ${algorithm.namedCurve}` : 'RSA PKCS#1 v1.5';
}

function algorithmName(/** @type {Uint8Array} */ der) {
  try {
    return algorithmText(quillory.subjectPublicKeyInfo(der).signatureAlgorithm);
  } catch {
    return 'chave de outro tipo';
  }
}

export function selectedCertificate() {
  const input = /** @type {HTMLInputElement | null} */ (
    document.querySelector('input[name="certificate"]:checked'));
  return certificates.find((c) => c.id === input?.value);
}

function updateButtons() {
  const ready = selectedCertificate() !== undefined && documents.length > 0;
  /** @type {HTMLButtonElement} */ ($('sign')).disabled = !ready;
  /** @type {HTMLButtonElement} */ ($('sign-batch')).disabled = !ready || documents.length > 20;
}

async function showStatus() {
  try {
    const s = await quillory.status();
    $('status').textContent =
      `Extensão ${s.extensionVersion} · Quillory ${s.hostVersion} (protocolo ${s.api})`;
    return true;
  } catch (e) {
    $('status').textContent = 'Quillory indisponível.';
    showError(e);
    return false;
  }
}

/**
 * A CPF or CNPJ with its middle digits only, as a page shows personal numbers: ***.456.789-**.
 * @param {import('../quillory.js').Holder} holder
 */
function maskedNumber(holder) {
  if (holder.cpf) return `CPF ***.${holder.cpf.slice(3, 6)}.${holder.cpf.slice(6, 9)}-**`;
  if (holder.cnpj) return `CNPJ **.${holder.cnpj.slice(2, 5)}.${holder.cnpj.slice(5, 8)}/****-**`;
  return undefined;
}

/** The listing's options: a holder's CPF (11 digits) or CNPJ (14 characters), when one is typed. */
function holderAsked() {
  const typed = /** @type {HTMLInputElement} */ ($('holder-number')).value.replace(/[\s./-]/g, '');
  if (typed === '') return {};
  return typed.length === 11 ? { cpf: typed } : { cnpj: typed };
}

async function listCertificates() {
  const list = $('certificates');
  try {
    certificates = await quillory.listCertificates(holderAsked());
    showError(null);
  } catch (e) {
    certificates = [];
    showError(e);
  }
  list.replaceChildren(...certificates.map((c, i) => {
    const item = document.createElement('li');
    const label = document.createElement('label');
    const radio = document.createElement('input');
    radio.type = 'radio';
    radio.name = 'certificate';
    radio.value = c.id;
    radio.checked = i === 0;
    radio.addEventListener('change', updateButtons);
    const text = document.createElement('span');
    const name = document.createElement('strong');
    name.textContent = c.holder.name || commonName(c.subject);
    const holder = [maskedNumber(c.holder), c.holder.type === 'company' ? 'empresa' : c.holder.type === 'person' ? 'pessoa' : undefined,
                    c.holder.level].filter(Boolean).join(', ');
    const details = document.createElement('div');
    details.className = 'details';
    details.textContent = [
      ...(holder ? [holder] : []),
      `emitido por ${commonName(c.issuer)}`,
      `válido de ${c.notBefore.toLocaleDateString('pt-BR')} a ${c.notAfter.toLocaleDateString('pt-BR')}`,
      c.keyProvider ? `${c.kind}, ${c.keyProvider}` : c.kind,
      algorithmName(c.certificate),
      c.chain.length ? `cadeia com ${c.chain.length} emissor(es)` : 'sem cadeia',
    ].join(' · ');
    text.append(name, details);
    label.append(radio, text);
    item.append(label);
    return item;
  }));
  if (certificates.length === 0) {
    const empty = document.createElement('li');
    empty.className = 'empty';
    empty.textContent = 'Nenhum certificado listado.';
    list.append(empty);
  }
  updateButtons();
}

function hex(/** @type {Uint8Array} */ bytes) {
  return Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join('');
}

function sizeText(/** @type {number} */ bytes) {
  return bytes < 1024 ? `${bytes} B` : `${(bytes / 1024).toFixed(1).replace('.', ',')} KiB`;
}

async function chooseFiles() {
  const files = Array.from(/** @type {HTMLInputElement} */ ($('files')).files ?? []);
  const body = /** @type {HTMLTableSectionElement} */ ($('documents').querySelector('tbody'));
  documents = await Promise.all(files.map(async (file) => {
    const cell = document.createElement('td');
    return { file, digest: await quillory.sha256(file), cell };
  }));
  body.replaceChildren(...documents.map((d) => {
    const row = document.createElement('tr');
    const name = document.createElement('td');
    name.textContent = d.file.name;
    const size = document.createElement('td');
    size.textContent = sizeText(d.file.size);
    const digest = document.createElement('td');
    digest.className = 'digest';
    digest.textContent = hex(d.digest);
    d.cell.textContent = '-';
    row.append(name, size, digest, d.cell);
    return row;
  }));
  $('documents').hidden = documents.length === 0;
  updateButtons();
}

/**
 * Shows a document's outcome: its signature, checked against the certificate, or the error.
 * @param {{file: File, cell: HTMLElement}} doc
 * @param {import('../quillory.js').SigningCertificate} certificate
 * @param {{signature: Uint8Array, signatureAlgorithm: import('../quillory.js').SignatureAlgorithm} | {error: unknown}} outcome
 */
async function showOutcome(doc, certificate, outcome) {
  const verdict = document.createElement('div');
  if ('error' in outcome) {
    const e = /** @type {any} */ (outcome.error);
    verdict.className = 'bad';
    verdict.textContent = e instanceof quillory.QuilloryError ? `${userMessageOf(e)} (${e.code})` : String(e);
    doc.cell.replaceChildren(verdict);
    return;
  }
  let good = false;
  try {
    good = await quillory.verifySignature({
      certificate: certificate.certificate, data: doc.file, signature: outcome.signature });
  } catch (e) {
    verdict.title = String(e);
  }
  verdict.className = good ? 'ok' : 'bad';
  verdict.textContent = good
    ? `✔ conferida (${algorithmText(outcome.signatureAlgorithm)}, ${outcome.signature.length} bytes)`
    : '✘ a assinatura não confere com o certificado';
  const signature = document.createElement('div');
  signature.className = 'signature';
  signature.textContent = quillory.toBase64(outcome.signature);
  doc.cell.replaceChildren(verdict, signature);
}

/** Runs `action` with the buttons off, showing its failure. */
async function withButtonsOff(/** @type {() => Promise<void>} */ action) {
  for (const id of ['sign', 'sign-batch', 'list']) /** @type {HTMLButtonElement} */ ($(id)).disabled = true;
  try {
    showError(null);
    await action();
  } catch (e) {
    showError(e);
  } finally {
    /** @type {HTMLButtonElement} */ ($('list')).disabled = false;
    updateButtons();
  }
}

function signEach() {
  return withButtonsOff(async () => {
    const certificate = /** @type {import('../quillory.js').SigningCertificate} */ (selectedCertificate());
    for (const doc of documents) {
      doc.cell.textContent = 'aguardando confirmação...';
      try {
        const signature = await quillory.sign({
          certificateId: certificate.id, digest: doc.digest, documentName: doc.file.name });
        await showOutcome(doc, certificate, { signature, signatureAlgorithm: signature.signatureAlgorithm });
      } catch (e) {
        await showOutcome(doc, certificate, { error: e });
        showError(e);
        if (e instanceof quillory.QuilloryError && e.code === 'user_cancelled') return;
      }
    }
  });
}

function signBatch() {
  return withButtonsOff(async () => {
    const certificate = /** @type {import('../quillory.js').SigningCertificate} */ (selectedCertificate());
    for (const doc of documents) doc.cell.textContent = 'aguardando confirmação...';
    try {
      const results = await quillory.signBatch({
        certificateId: certificate.id,
        documents: documents.map((d) => ({ digest: d.digest, name: d.file.name })),
      });
      await Promise.all(results.map((r, i) => showOutcome(documents[i], certificate, r)));
    } catch (e) {
      for (const doc of documents) doc.cell.textContent = '-';
      throw e;
    }
  });
}

$('list').addEventListener('click', () => withButtonsOff(listCertificates));
$('files').addEventListener('change', () => chooseFiles().catch(showError));
$('sign').addEventListener('click', signEach);
$('sign-batch').addEventListener('click', signBatch);
$('lang').addEventListener('change', () => {
  quillory.configure({ lang: /** @type {import('../quillory.js').Language} */ (
    /** @type {HTMLSelectElement} */ ($('lang')).value) });
  showMessages();
  if (shownError !== null) showError(shownError);
});
showMessages();

// The listing waits for the person's click: it opens the extension's window where they choose
// which certificates this site may see (unless they chose "Lembrar para este site" before).
await showStatus();
document.body.dataset.ready = 'true';
