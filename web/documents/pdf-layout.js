// What a signature changes in a PDF, decided in one place: the new signature field and its widget
// (its /Rect, page, flags, stamp), or the form's own field it fills; the page that shows a new
// widget (or its /Annots array), the form that lists the field (or its /Fields array), and the
// catalog when the form is new or lives in it, or when the signature certifies the document.
// Objects rewritten keep the source text of everything not changed (editDict, appended).
import { QuilloryError } from '../quillory.js';
import { defaultLines, fieldStampObjects, stampObjects } from './appearance.js';
import { emptySignatureField, fieldName } from './pdf-fields.js';
import { refuseLocked } from './pdf-locks.js';
import { Name, PdfString, Ref, appended, editDict, fromLatin1, isContentSyntax, textString } from './pdf-objects.js';
import { pageAt, pageShowing, resolved } from './pdf-pages.js';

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
 * @property {import('./appearance.js').Stamp} [appearance]  a visible stamp, on its page (the first
 *   page, invisible, by default)
 * @property {{name: string}} [holder]  who signs, for the default lines of a form's own field
 * @property {1 | 2 | 3} [certify]  a certification signature with these changes allowed after it
 */

/**
 * @typedef {object} Written  an object of the update
 * @property {number} gen
 * @property {PdfValue} value
 * @property {Uint8Array} [stream]  its data, when it is a stream (its /Length is set when written)
 */

/**
 * @typedef {object} Layout
 * @property {Map<number, Written>} written  objects of the update, by number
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
  // Our field's widget takes the form's default appearance, which pdf.js must be able to read.
  const appearance = await reader.get(formDict.get('DA'));
  if (appearance !== undefined && !(appearance instanceof PdfString && isContentSyntax(appearance.bytes))) {
    throw invalid('the form\'s default appearance (/DA) is not content syntax');
  }
  const fieldsValue = formDict.get('Fields');
  const existing = await reader.get(fieldsValue);
  const fieldList = Array.isArray(existing) ? existing : [];
  const signed = await refuseLocked(reader, catalog, fieldList);
  if (fields.certify !== undefined && signed) {
    throw new QuilloryError('invalid_request', 'certify: the PDF is signed already; only its first signature may certify it');
  }
  const own = fields.fieldName === undefined ? undefined : await emptySignatureField(reader, fieldList, fields.fieldName);

  let nextNum = reader.objectCount;
  const sigNum = nextNum++;
  const allocate = () => nextNum++;
  /** @type {Map<number, Written>} */
  const written = new Map();
  /** @param {number} num @param {PdfValue} value */
  const write = (num, value) => written.set(num, { gen: reader.generationOf(num), value });
  /** @param {Map<number, import('./appearance.js').StreamObject>} objects */
  const writeNew = (objects) => {
    for (const [num, { value, stream }] of objects) written.set(num, { gen: 0, value, stream });
  };
  const perms = fields.certify === undefined ? undefined : catalog.get('Perms');
  const permsDict = await reader.get(perms);

  if (own) {
    // The form's own field, merged with its widget: its value becomes the signature, its widget
    // shows the stamp where it is; the page and the form's /Fields stay as they are.
    const field = editDict(own.dict).set('V', new Ref(sigNum, 0));
    const page = await pageShowing(reader, catalog, own);
    const stamp = fieldStampObjects(fields.appearance ?? { lines: defaultLines(fields.holder?.name ?? '', fields.time ?? new Date()) },
                                    page.geometry, await resolved(reader, field.get('Rect')), page.number, allocate);
    if (stamp) {
      writeNew(stamp.objects);
      field.set('F', 4).set('AP', new Map([['N', new Ref(stamp.form, 0)]]));
    }
    write(own.ref.num, field);
  } else {
    const page = await pageAt(reader, catalog, fields.appearance?.page ?? 1);
    const widgetRef = new Ref(allocate(), 0);
    const annots = page.dict.get('Annots');
    const annotsArray = await reader.get(annots);

    // The widget goes into its page's annotations.
    if (annots instanceof Ref) {
      if (!Array.isArray(annotsArray)) throw invalid('the page\'s /Annots is not an array');
      write(annots.num, appended(annotsArray, [widgetRef]));
    } else {
      if (annots !== undefined && !Array.isArray(annots)) throw invalid('the page\'s /Annots is not an array');
      write(page.ref.num, editDict(page.dict).set('Annots', appended(annots ?? [], [widgetRef])));
    }

    // The field into the form.
    const name = await uniqueName(reader, fieldList, fields.fieldName);
    if (fieldsValue instanceof Ref && Array.isArray(existing)) write(fieldsValue.num, appended(existing, [widgetRef]));
    else formDict.set('Fields', appended(fieldList, [widgetRef]));

    const stamp = fields.appearance && stampObjects(fields.appearance, page.geometry, allocate);
    if (stamp) writeNew(stamp.objects);
    written.set(widgetRef.num, { gen: 0, value: widget({ name, signature: new Ref(sigNum, 0), page: page.ref, stamp }) });
  }

  // The form, created if the document has none.
  formDict.set('SigFlags', 3);
  /** @type {PdfDict | undefined} the catalog, when the update changes it */
  let newCatalog;
  if (formRef && form instanceof Map) {
    write(formRef.num, formDict);
  } else if (form instanceof Map) {
    newCatalog = editDict(catalog).set('AcroForm', formDict);
  } else {
    const newFormNum = allocate();
    written.set(newFormNum, { gen: 0, value: formDict });
    newCatalog = editDict(catalog).set('AcroForm', new Ref(newFormNum, 0));
  }
  if (fields.certify !== undefined) {
    // The catalog names the certification signature; other permissions (/UR3) stay.
    if (permsDict !== undefined && !(permsDict instanceof Map)) throw invalid('the catalog\'s /Perms is not a dictionary');
    const newPerms = editDict(permsDict ?? new Map()).set('DocMDP', new Ref(sigNum, 0));
    if (perms instanceof Ref) write(perms.num, newPerms);
    else newCatalog = editDict(newCatalog ?? catalog).set('Perms', newPerms);
  }
  if (newCatalog) write(rootRef.num, newCatalog);

  /** @type {PdfDict} */
  const signature = new Map(/** @type {[string, PdfValue][]} */ ([
    ['Type', new Name('Sig')], ['Filter', new Name(fields.signatureDictionary.filter)],
    ['SubFilter', new Name(fields.signatureDictionary.subFilter)],
    ['M', new PdfString(fromLatin1(pdfDate(fields.time ?? new Date())))],
  ]));
  if (fields.reason !== undefined) signature.set('Reason', textString(fields.reason));
  if (fields.location !== undefined) signature.set('Location', textString(fields.location));
  if (fields.contactInfo !== undefined) signature.set('ContactInfo', textString(fields.contactInfo));
  if (fields.certify !== undefined) {
    /** @type {PdfDict} */
    const params = new Map(/** @type {[string, PdfValue][]} */ ([['Type', new Name('TransformParams')], ['P', fields.certify], ['V', new Name('1.2')]]));
    signature.set('Reference', [new Map(/** @type {[string, PdfValue][]} */ ([
      ['Type', new Name('SigRef')], ['TransformMethod', new Name('DocMDP')], ['TransformParams', params],
    ]))]);
  }
  return { written, sigNum, signature, size: nextNum };
}

/**
 * The signature field merged with its widget annotation: invisible (no /Rect area) and printed, or
 * showing a stamp (its /Rect, /AP) and printed.
 * @param {{name: string, signature: Ref, page: Ref, stamp?: {rect: PdfValue[], form: number}}} field
 * @returns {PdfDict}
 */
function widget({ name, signature, page, stamp }) {
  return new Map(/** @type {[string, PdfValue][]} */ ([
    ['Type', new Name('Annot')], ['Subtype', new Name('Widget')], ['FT', new Name('Sig')],
    ['T', textString(name)], ['V', signature], ['F', stamp ? 4 : 132], ['Rect', stamp?.rect ?? [0, 0, 0, 0]], ['P', page],
    ...(stamp ? /** @type {[string, PdfValue][]} */ ([['AP', new Map([['N', new Ref(stamp.form, 0)]])]]) : []),
  ]));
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
    const name = dict instanceof Map ? fieldName(await reader.get(dict.get('T'))) : undefined;
    if (name !== undefined) taken.add(name);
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
 * @param {Date} time
 * @returns {string} "D:YYYYMMDDHHmmSSZ" in UTC
 */
function pdfDate(time) {
  const iso = time.toISOString();
  return `D:${iso.slice(0, 4)}${iso.slice(5, 7)}${iso.slice(8, 10)}${iso.slice(11, 13)}${iso.slice(14, 16)}${iso.slice(17, 19)}Z`;
}
