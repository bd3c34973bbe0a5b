// What a signature changes in a PDF, decided in one place: the new signature field and its widget
// (its /Rect, page, flags), the page that shows the widget (or its /Annots array), the form that
// lists the field (or its /Fields array), and the catalog when the form is new or lives in it.
// Objects rewritten keep the source text of everything not changed (editDict, appended).
import { QuilloryError } from '../quillory.js';
import { refuseLocked } from './pdf-locks.js';
import { Name, PdfString, Ref, appended, editDict, fromLatin1, latin1, textString } from './pdf-objects.js';

/**
 * @typedef {import('./pdf-types.js').PdfValue} PdfValue
 * @typedef {import('./pdf-types.js').PdfDict} PdfDict
 * @typedef {import('./pdf-reader.js').PdfReader} PdfReader
 */

/**
 * @typedef {object} PdfFields
 * @property {string} [reason]
 * @property {string} [location]
 * @property {string} [contactInfo]
 * @property {string} [fieldName]  the signature field's name; one not in the form yet by default
 * @property {Date} [time]  the signing time written in /M (now by default)
 * @property {{filter: string, subFilter: string}} signatureDictionary  /Filter and /SubFilter, as the
 *   policy says (icp-brasil.js)
 */

/**
 * @typedef {object} Layout
 * @property {Map<number, {gen: number, value: PdfValue}>} written  objects of the update, by number
 * @property {number} sigNum  the signature dictionary, written around the /Contents hole
 * @property {PdfDict} signature  its entries but /ByteRange and /Contents
 * @property {number} size  the update's /Size
 */

/**
 * @param {string} why
 * @returns {QuilloryError}
 */
export const invalid = (why) => new QuilloryError('invalid_document', why);

/**
 * @param {PdfReader} reader
 * @param {PdfFields} fields
 * @returns {Promise<Layout>}
 */
export async function layOut(reader, fields) {
  if (reader.trailer.has('Encrypt')) throw invalid('the PDF is encrypted');
  const rootRef = /** @type {Ref} */ (reader.trailer.get('Root'));
  const catalog = await reader.get(rootRef);
  if (!(catalog instanceof Map)) throw invalid('the PDF has no document catalog');

  let form = catalog.get('AcroForm');
  const formRef = form instanceof Ref ? form : undefined;
  form = await reader.get(form);
  const formDict = form instanceof Map ? editDict(form) : /** @type {PdfDict} */ (new Map());
  const fieldsValue = formDict.get('Fields');
  const existing = await reader.get(fieldsValue);
  const fieldList = Array.isArray(existing) ? existing : [];
  await refuseLocked(reader, catalog, fieldList);

  const page = await firstPage(reader, catalog);
  let nextNum = reader.objectCount;
  const sigNum = nextNum++;
  const widgetNum = nextNum++;
  /** @type {Map<number, {gen: number, value: PdfValue}>} */
  const written = new Map();
  /** @param {number} num @param {PdfValue} value */
  const write = (num, value) => written.set(num, { gen: reader.generationOf(num), value });
  const widgetRef = new Ref(widgetNum, 0);

  // What is rewritten must not refer to a number the update gives a new object: a reference
  // that viewers read as null would then show ours.
  const annots = page.dict.get('Annots');
  const annotsArray = await reader.get(annots);
  for (const original of [catalog, form, existing, page.dict, annotsArray]) refuseDangling(original, reader.objectCount);

  // The widget goes into the first page's annotations.
  if (annots instanceof Ref) {
    if (!Array.isArray(annotsArray)) throw invalid('the first page\'s /Annots is not an array');
    write(annots.num, appended(annotsArray, [widgetRef]));
  } else {
    if (annots !== undefined && !Array.isArray(annots)) throw invalid('the first page\'s /Annots is not an array');
    write(page.ref.num, editDict(page.dict).set('Annots', appended(annots ?? [], [widgetRef])));
  }

  // The field into the form, created if the document has none.
  const name = await uniqueName(reader, fieldList, fields.fieldName);
  if (fieldsValue instanceof Ref && Array.isArray(existing)) write(fieldsValue.num, appended(existing, [widgetRef]));
  else formDict.set('Fields', appended(fieldList, [widgetRef]));
  formDict.set('SigFlags', 3);
  if (formRef && form instanceof Map) {
    write(formRef.num, formDict);
  } else if (form instanceof Map) {
    write(rootRef.num, editDict(catalog).set('AcroForm', formDict));
  } else {
    const newFormNum = nextNum++;
    written.set(newFormNum, { gen: 0, value: formDict });
    write(rootRef.num, editDict(catalog).set('AcroForm', new Ref(newFormNum, 0)));
  }

  written.set(widgetNum, { gen: 0, value: widget({ name, signature: new Ref(sigNum, 0), page: page.ref }) });

  /** @type {PdfDict} */
  const signature = new Map(/** @type {[string, PdfValue][]} */ ([
    ['Type', new Name('Sig')], ['Filter', new Name(fields.signatureDictionary.filter)],
    ['SubFilter', new Name(fields.signatureDictionary.subFilter)],
    ['M', new PdfString(fromLatin1(pdfDate(fields.time ?? new Date())))],
  ]));
  if (fields.reason !== undefined) signature.set('Reason', textString(fields.reason));
  if (fields.location !== undefined) signature.set('Location', textString(fields.location));
  if (fields.contactInfo !== undefined) signature.set('ContactInfo', textString(fields.contactInfo));
  return { written, sigNum, signature, size: nextNum };
}

/**
 * @param {PdfValue | undefined} value
 * @param {number} size  the cross-reference's /Size: new objects are numbered from it
 */
function refuseDangling(value, size) {
  if (value instanceof Ref && value.num >= size) {
    throw invalid(`the PDF refers to object ${value.num}, past the cross-reference's /Size ${size}`);
  }
  if (Array.isArray(value)) for (const v of value) refuseDangling(v, size);
  else if (value instanceof Map) for (const v of value.values()) refuseDangling(v, size);
}

/**
 * The signature field merged with its widget annotation: invisible (no /Rect area), printed.
 * @param {{name: string, signature: Ref, page: Ref}} field
 * @returns {PdfDict}
 */
function widget({ name, signature, page }) {
  return new Map(/** @type {[string, PdfValue][]} */ ([
    ['Type', new Name('Annot')], ['Subtype', new Name('Widget')], ['FT', new Name('Sig')],
    ['T', textString(name)], ['V', signature], ['F', 132], ['Rect', [0, 0, 0, 0]], ['P', page],
  ]));
}

/**
 * The first page in the page tree's order (a first /Pages kid may hold no page).
 * @param {PdfReader} reader
 * @param {PdfDict} catalog
 * @returns {Promise<{ref: Ref, dict: PdfDict}>}
 */
async function firstPage(reader, catalog) {
  const seen = new Set();
  /**
   * @param {PdfValue | undefined} ref
   * @param {number} depth
   * @returns {Promise<{ref: Ref, dict: PdfDict} | undefined>}
   */
  const walk = async (ref, depth) => {
    if (!(ref instanceof Ref) || depth > 32) return undefined;
    if (seen.has(ref.num)) throw invalid('the PDF\'s page tree has a loop');
    seen.add(ref.num);
    const node = await reader.get(ref);
    if (!(node instanceof Map)) return undefined;
    // A page says so: pdf.js refuses a kid without /Kids that is no dictionary (a stream), qpdf
    // takes it as a page, and a /Pages without /Kids is a page to one and empty to the other.
    const type = node.get('Type');
    if (type instanceof Name && type.name === 'Page') return { ref, dict: node };
    if (!node.has('Kids')) throw invalid(`the PDF's page tree has a kid (object ${ref.num}) that is neither a /Page nor has /Kids`);
    // pdf.js finds page 1 by the /Count of each node, poppler by the kids themselves: they
    // agree only where the counts along the way do.
    const count = await reader.get(node.get('Count'));
    if (typeof count !== 'number' || !Number.isSafeInteger(count) || count < 0) throw invalid('the PDF\'s page tree has a node without a usable /Count');
    const kids = await reader.get(node.get('Kids'));
    for (const kid of Array.isArray(kids) ? kids : []) {
      const found = await walk(kid, depth + 1);
      if (found && count === 0) throw invalid('the PDF\'s page tree has /Count 0 over a node that holds the first page');
      if (found) return found;
    }
    if (count !== 0) throw invalid(`the PDF's page tree has /Count ${count} over a node that holds no page`);
    return undefined;
  };
  const page = await walk(catalog.get('Pages'), 0);
  if (!page) throw invalid('the PDF has no page to put the signature field on');
  return page;
}

/**
 * The field's name: the one asked for, which the form must not have yet, or SignatureN.
 * @param {PdfReader} reader
 * @param {PdfValue[]} fieldList
 * @param {string | undefined} wanted
 * @returns {Promise<string>}
 */
async function uniqueName(reader, fieldList, wanted) {
  const taken = new Set();
  for (const field of fieldList) {
    const dict = await reader.get(field);
    const name = dict instanceof Map ? await reader.get(dict.get('T')) : undefined;
    if (name instanceof PdfString) taken.add(decodeText(name.bytes));
  }
  if (wanted !== undefined) {
    if (typeof wanted !== 'string' || wanted === '' || wanted.includes('.')) {
      throw new QuilloryError('invalid_request', 'fieldName: must be a non-empty text without "."');
    }
    if (taken.has(wanted)) throw new QuilloryError('invalid_request', `fieldName: the form already has a field "${wanted}"`);
    return wanted;
  }
  let n = 1;
  while (taken.has(`Signature${n}`)) n++;
  return `Signature${n}`;
}

/**
 * @param {Uint8Array} bytes  a PDF text string
 * @returns {string}
 */
export function decodeText(bytes) {
  if (bytes[0] === 0xfe && bytes[1] === 0xff) {
    let s = '';
    for (let i = 2; i + 1 < bytes.length; i += 2) s += String.fromCharCode((bytes[i] << 8) | bytes[i + 1]);
    return s;
  }
  return latin1(bytes);
}

/**
 * @param {Date} time
 * @returns {string} "D:YYYYMMDDHHmmSSZ" in UTC
 */
function pdfDate(time) {
  const iso = time.toISOString();
  return `D:${iso.slice(0, 4)}${iso.slice(5, 7)}${iso.slice(8, 10)}${iso.slice(11, 13)}${iso.slice(14, 16)}${iso.slice(17, 19)}Z`;
}
