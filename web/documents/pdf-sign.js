// A PAdES signature appended to a PDF as an incremental update: the original bytes stay as they
// are, and only the objects a signature field changes are written again (the first page or its
// /Annots array, the form or its /Fields array, the catalog when the form lives in it).
import { QuilloryError } from '../quillory.js';
import { describe, freshBuffer, sha256 } from './bytes.js';
import { defaultLines, displayedSize, fieldStampObjects, stampObjects } from './appearance.js';
import { PdfFile } from './pdf-file.js';
import { emptySignatureField, fieldName, hasSignature } from './pdf-fields.js';
import { pageAt, pageShowing } from './pdf-pages.js';
import { Name, PdfString, Ref, SyntaxFault, fromLatin1, latin1, serialize, textString } from './pdf-objects.js';

/**
 * @typedef {import('./pdf-types.js').PdfValue} PdfValue
 * @typedef {import('./pdf-types.js').PdfDict} PdfDict
 */

/**
 * @typedef {object} PdfFields
 * @property {string} [reason]
 * @property {string} [location]
 * @property {string} [contactInfo]
 * @property {string} [fieldName]  the signature field's name; one not in the form yet by default
 * @property {Date} [time]  the signing time written in /M (now by default)
 * @property {import('./appearance.js').Stamp} [appearance]  a visible stamp, on its page (the first page, invisible, by default)
 * @property {{name: string}} [holder]  who signs, for the default lines of a form's own field
 * @property {1 | 2 | 3} [certify]  a certification signature with these changes allowed after it
 */

/**
 * @param {string} why
 * @returns {QuilloryError}
 */
const invalid = (why) => new QuilloryError('invalid_document', why);

/** /ByteRange before its numbers are known: room for files up to 10 GB */
const rangeHole = '[0 ********** ********** **********]';

/**
 * Reads a PDF, refuses one a signature cannot be added to, and lays out the update with a
 * /Contents hole of a given size.
 * @param {Uint8Array} bytes
 * @param {PdfFields & {contentsSize: number}} fields
 * @returns {Promise<{output: Uint8Array, digest: Uint8Array, contentsAt: number, contentsSize: number}>}
 *   output: the signed file but for the hole; digest: SHA-256 of the byte ranges;
 *   contentsAt: where the hexadecimal digits of /Contents start
 */
export async function layOutSignature(bytes, fields) {
  let file;
  try {
    file = await PdfFile.open(bytes);
  } catch (e) {
    throw invalid(`the PDF cannot be read: ${describe(e)}`);
  }
  try {
    return await layOut(file, fields);
  } catch (e) {
    if (e instanceof SyntaxFault) throw invalid(`the PDF cannot be read: ${e.message}`);
    throw e;
  }
}

/**
 * A page's size as displayed (after /CropBox and /Rotate), in points.
 * @param {Uint8Array} bytes
 * @param {number} page  1-based; negative from the end
 * @returns {Promise<{width: number, height: number}>}
 */
export async function pageSize(bytes, page) {
  let file;
  try {
    file = await PdfFile.open(bytes);
    const catalog = await file.get(file.trailer.get('Root'));
    if (!(catalog instanceof Map)) throw invalid('the PDF has no document catalog');
    return displayedSize((await pageAt(file, catalog, page)).geometry, page);
  } catch (e) {
    if (e instanceof SyntaxFault) throw invalid(`the PDF cannot be read: ${e.message}`);
    throw e;
  }
}

/**
 * @param {PdfFile} file
 * @param {PdfFields & {contentsSize: number}} fields
 */
async function layOut(file, fields) {
  if (file.trailer.has('Encrypt')) throw invalid('the PDF is encrypted');
  const rootRef = /** @type {Ref} */ (file.trailer.get('Root'));
  const catalog = await file.get(rootRef);
  if (!(catalog instanceof Map)) throw invalid('the PDF has no document catalog');
  await refuseLockedDocument(file, catalog);

  let nextNum = Number(file.trailer.get('Size')) || 0;
  for (const num of file.xref.keys()) nextNum = Math.max(nextNum, num + 1);
  if (!Number.isSafeInteger(nextNum)) throw invalid('the cross-reference has no usable /Size');
  const sigNum = nextNum++;
  /** @type {Map<number, {gen: number, text: string}>} objects written in the update, by number */
  const written = new Map();
  /** @param {number} num @param {PdfValue} value */
  const write = (num, value) => written.set(num, { gen: file.generationOf(num), text: serialize(value) });
  /** @type {PdfDict | undefined} the catalog, when the update changes it */
  let newCatalog;

  // The form, created if the document has none.
  let form = catalog.get('AcroForm');
  const formRef = form instanceof Ref ? form : undefined;
  form = await file.get(form);
  /** @type {PdfDict} */
  const formDict = new Map(form instanceof Map ? form : []);
  const fieldsValue = formDict.get('Fields');
  const existing = await file.get(fieldsValue);
  const fieldList = Array.isArray(existing) ? existing : [];
  if (fields.certify !== undefined && await hasSignature(file, fieldList)) {
    throw new QuilloryError('invalid_request', 'certify: the PDF is signed already; only its first signature may certify it');
  }
  const own = fields.fieldName === undefined ? undefined : await emptySignatureField(file, fieldList, fields.fieldName);
  formDict.set('SigFlags', 3);

  if (own) {
    // The form's own field, merged with its widget: its value becomes the signature, its widget shows the stamp.
    const field = new Map(own.dict).set('V', new Ref(sigNum, 0));
    const page = await pageShowing(file, catalog, own);
    const stamp = fieldStampObjects(fields.appearance ?? { lines: defaultLines(fields.holder?.name ?? '', fields.time ?? new Date()) },
                                    page.geometry, await file.get(field.get('Rect')), page.number, () => nextNum++);
    if (stamp) {
      for (const [num, text] of stamp.objects) written.set(num, { gen: 0, text });
      field.set('F', 4).set('AP', new Map([['N', new Ref(stamp.form, 0)]]));
    }
    write(own.ref.num, field);
  } else {
    const page = await pageAt(file, catalog, fields.appearance?.page ?? 1);
    const widgetRef = new Ref(nextNum++, 0);
    // The widget goes into its page's annotations, the field into the form.
    const annots = page.dict.get('Annots');
    if (annots instanceof Ref) {
      const array = await file.get(annots);
      if (!Array.isArray(array)) throw invalid('the page\'s /Annots is not an array');
      write(annots.num, [...array, widgetRef]);
    } else {
      const dict = new Map(page.dict);
      dict.set('Annots', [...(Array.isArray(annots) ? annots : []), widgetRef]);
      write(page.ref.num, dict);
    }
    const name = await uniqueName(file, fieldList, fields.fieldName);
    if (fieldsValue instanceof Ref) write(fieldsValue.num, [...fieldList, widgetRef]);
    else formDict.set('Fields', [...fieldList, widgetRef]);

    /** @type {PdfDict} */
    const widget = new Map(/** @type {[string, PdfValue][]} */ ([
      ['Type', new Name('Annot')], ['Subtype', new Name('Widget')], ['FT', new Name('Sig')],
      ['T', textString(name)], ['V', new Ref(sigNum, 0)], ['F', 132], ['Rect', [0, 0, 0, 0]], ['P', page.ref],
    ]));
    if (fields.appearance) {
      const stamp = stampObjects(fields.appearance, page.geometry, () => nextNum++);
      for (const [num, text] of stamp.objects) written.set(num, { gen: 0, text });
      widget.set('F', 4).set('Rect', stamp.rect).set('AP', new Map([['N', new Ref(stamp.form, 0)]]));
    }
    written.set(widgetRef.num, { gen: 0, text: serialize(widget) });
  }

  if (formRef) {
    write(formRef.num, formDict);
  } else if (form instanceof Map) {
    newCatalog = new Map(catalog).set('AcroForm', formDict);
  } else {
    const newFormNum = nextNum++;
    written.set(newFormNum, { gen: 0, text: serialize(formDict) });
    newCatalog = new Map(catalog).set('AcroForm', new Ref(newFormNum, 0));
  }
  if (fields.certify !== undefined) {
    // The catalog names the certification signature; other permissions (/UR3) stay.
    const perms = await file.get(catalog.get('Perms'));
    newCatalog = new Map(newCatalog ?? catalog).set('Perms', new Map(perms instanceof Map ? perms : []).set('DocMDP', new Ref(sigNum, 0)));
  }
  if (newCatalog) write(rootRef.num, newCatalog);

  /** @type {PdfDict} */
  const signature = new Map(/** @type {[string, PdfValue][]} */ ([
    ['Type', new Name('Sig')], ['Filter', new Name('Adobe.PPKLite')], ['SubFilter', new Name('ETSI.CAdES.detached')],
    ['M', new PdfString(fromLatin1(pdfDate(fields.time ?? new Date())))],
  ]));
  if (fields.reason !== undefined) signature.set('Reason', textString(fields.reason));
  if (fields.location !== undefined) signature.set('Location', textString(fields.location));
  if (fields.contactInfo !== undefined) signature.set('ContactInfo', textString(fields.contactInfo));
  if (fields.certify !== undefined) {
    signature.set('Reference', [new Map(/** @type {[string, PdfValue][]} */ ([
      ['Type', new Name('SigRef')], ['TransformMethod', new Name('DocMDP')],
      ['TransformParams', new Map(/** @type {[string, PdfValue][]} */ ([['Type', new Name('TransformParams')], ['P', fields.certify], ['V', new Name('1.2')]]))],
    ]))]);
  }
  const signatureText = `${serialize(signature).slice(0, -2)} /ByteRange ${rangeHole} /Contents <`;
  written.set(sigNum, { gen: 0, text: signatureText });  // finished below, around the hole

  const xrefNum = file.xrefIsStream ? nextNum++ : undefined;
  return writeUpdate(file, written, { sigNum, xrefNum, size: nextNum, contentsSize: fields.contentsSize });
}

/**
 * Lays the update out after the original bytes, hashes the byte ranges, and leaves the hole.
 * @param {PdfFile} file
 * @param {Map<number, {gen: number, text: string}>} written
 * @param {{sigNum: number, xrefNum: number | undefined, size: number, contentsSize: number}} layout
 */
async function writeUpdate(file, written, { sigNum, xrefNum, size, contentsSize }) {
  const original = file.bytes;
  const last = original[original.length - 1];
  let text = last === 10 || last === 13 ? '' : '\n';
  /** @type {Map<number, {offset: number, gen: number}>} */
  const offsets = new Map();
  let holeStart = -1;
  let rangeAt = -1;
  const nums = [...written.keys()].sort((a, b) => a - b);
  for (const num of nums) {
    const { gen, text: body } = /** @type {{gen: number, text: string}} */ (written.get(num));
    offsets.set(num, { offset: original.length + text.length, gen });
    text += `${num} ${gen} obj\n`;
    if (num === sigNum) {
      rangeAt = original.length + text.length + body.indexOf('[0 *');
      text += body;
      holeStart = original.length + text.length - 1;  // at "<"
      text += `${'0'.repeat(2 * contentsSize)}>>>\nendobj\n`;
    } else {
      text += `${body}\nendobj\n`;
    }
  }
  const xrefOffset = original.length + text.length;
  /** @type {PdfDict} */
  const trailer = new Map([['Size', size], ['Root', /** @type {PdfValue} */ (file.trailer.get('Root'))]]);
  for (const key of ['Info', 'ID']) if (file.trailer.has(key)) trailer.set(key, /** @type {PdfValue} */ (file.trailer.get(key)));
  trailer.set('Prev', file.startxref);
  if (xrefNum === undefined) {
    text += 'xref\n';
    for (const num of [0, ...nums]) {
      const entry = num === 0 ? undefined : offsets.get(num);
      text += `${num} 1\n${entry ? `${String(entry.offset).padStart(10, '0')} ${String(entry.gen).padStart(5, '0')} n` : '0000000000 65535 f'}\r\n`;
    }
    text += `trailer\n${serialize(trailer)}\n`;
  } else {
    // An uncompressed cross-reference stream, as the file already uses them: type, offset, generation.
    offsets.set(xrefNum, { offset: xrefOffset, gen: 0 });
    const listed = [...nums, xrefNum];
    const rows = new Uint8Array(listed.length * 7);
    listed.forEach((num, i) => {
      const { offset, gen } = /** @type {{offset: number, gen: number}} */ (offsets.get(num));
      rows.set([1, offset >>> 24, (offset >>> 16) & 0xff, (offset >>> 8) & 0xff, offset & 0xff, gen >> 8, gen & 0xff], i * 7);
    });
    trailer.set('Type', new Name('XRef'));
    trailer.set('W', [1, 4, 2]);
    trailer.set('Index', listed.flatMap((num) => [num, 1]));
    trailer.set('Length', rows.length);
    text += `${xrefNum} 0 obj\n${serialize(trailer)}\nstream\n${latin1(rows)}\nendstream\nendobj\n`;
  }
  text += `startxref\n${xrefOffset}\n%%EOF\n`;

  const update = fromLatin1(text);
  const total = original.length + update.length;
  const holeEnd = holeStart + 2 * contentsSize + 2;  // after ">"
  const range = `[0 ${holeStart} ${holeEnd} ${total - holeEnd}]`.padEnd(rangeHole.length, ' ');
  update.set(fromLatin1(range), rangeAt - original.length);

  // The hashed bytes are made contiguous for a moment (the tail just after the head), so the
  // digest reads one view and no copy of the document is made; then the tail moves into place.
  const output = freshBuffer(total);
  output.set(original, 0);
  const localHole = holeStart - original.length;
  const localEnd = holeEnd - original.length;
  output.set(update.subarray(0, localHole), original.length);
  output.set(update.subarray(localEnd), holeStart);
  const digest = await sha256(output.subarray(0, total - (holeEnd - holeStart)));
  output.copyWithin(holeEnd, holeStart, holeStart + (update.length - localEnd));
  output.set(update.subarray(localHole, localEnd), holeStart);
  return { output, digest, contentsAt: holeStart + 1, contentsSize };
}

/**
 * Refuses a document certified with "no changes allowed" (DocMDP, permission level 1).
 * @param {PdfFile} file
 * @param {PdfDict} catalog
 */
async function refuseLockedDocument(file, catalog) {
  const perms = await file.get(catalog.get('Perms'));
  if (!(perms instanceof Map)) return;
  const certification = await file.get(perms.get('DocMDP'));
  if (!(certification instanceof Map)) return;
  const references = await file.get(certification.get('Reference'));
  for (const item of Array.isArray(references) ? references : []) {
    const reference = await file.get(item);
    if (!(reference instanceof Map)) continue;
    const method = reference.get('TransformMethod');
    if (!(method instanceof Name) || method.raw !== 'DocMDP') continue;
    const params = await file.get(reference.get('TransformParams'));
    const level = params instanceof Map ? await file.get(params.get('P')) : undefined;
    if (level === 1) throw invalid('the PDF is certified with no changes allowed (DocMDP level 1)');
  }
}

/**
 * The field's name: the one asked for, which the form must not have yet, or SignatureN.
 * @param {PdfFile} file
 * @param {PdfValue[]} fieldList
 * @param {string | undefined} wanted
 * @returns {Promise<string>}
 */
async function uniqueName(file, fieldList, wanted) {
  const taken = new Set();
  for (const field of fieldList) {
    const dict = await file.get(field);
    const name = dict instanceof Map ? fieldName(await file.get(dict.get('T'))) : undefined;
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
