// The permissions earlier signatures left: a certification with no changes allowed (DocMDP level
// 1), or a signed field whose lock allows none (/Lock or a FieldMDP reference with /P 1), forbids
// a new signature field. Levels 2 and 3 allow one.
import { QuilloryError } from '../quillory.js';
import { Name, Ref } from './pdf-objects.js';

/**
 * @typedef {import('./pdf-types.js').PdfValue} PdfValue
 * @typedef {import('./pdf-types.js').PdfDict} PdfDict
 * @typedef {import('./pdf-reader.js').PdfReader} PdfReader
 */

/**
 * @param {string} why
 * @returns {QuilloryError}
 */
const locked = (why) => new QuilloryError('invalid_document', why);

/**
 * @param {PdfReader} reader
 * @param {PdfValue | undefined} value
 * @returns {Promise<PdfDict | undefined>}
 */
async function dictOf(reader, value) {
  const d = await reader.get(value);
  return d instanceof Map ? d : undefined;
}

/**
 * @param {PdfValue | undefined} value
 * @param {string} name
 */
const isName = (value, name) => value instanceof Name && value.name === name;

/**
 * The /P of a signature's references of one transform method (DocMDP or FieldMDP), if any says 1.
 * @param {PdfReader} reader
 * @param {PdfDict} signature
 * @param {string} method
 * @returns {Promise<boolean>}
 */
async function referenceAllowsNothing(reader, signature, method) {
  const references = await reader.get(signature.get('Reference'));
  for (const item of Array.isArray(references) ? references : []) {
    const reference = await dictOf(reader, item);
    if (!reference || !isName(reference.get('TransformMethod'), method)) continue;
    const params = await dictOf(reader, reference.get('TransformParams'));
    if (params && await reader.get(params.get('P')) === 1) return true;
  }
  return false;
}

/**
 * @param {PdfReader} reader
 * @param {PdfDict} catalog
 * @param {PdfValue[]} fields  the form's /Fields
 */
export async function refuseLocked(reader, catalog, fields) {
  const perms = await dictOf(reader, catalog.get('Perms'));
  const certification = perms && await dictOf(reader, perms.get('DocMDP'));
  if (certification && await referenceAllowsNothing(reader, certification, 'DocMDP')) {
    throw locked('the PDF is certified with no changes allowed (DocMDP level 1)');
  }
  // Signed fields anywhere in the form's tree.
  const seen = new Set();
  /** @type {{value: PdfValue, depth: number}[]} */
  const pending = fields.map((value) => ({ value, depth: 0 }));
  while (pending.length) {
    const { value, depth } = /** @type {{value: PdfValue, depth: number}} */ (pending.pop());
    if (value instanceof Ref) {
      if (seen.has(value.num)) continue;
      seen.add(value.num);
    }
    const field = await dictOf(reader, value);
    if (!field || depth > 32) continue;
    const kids = await reader.get(field.get('Kids'));
    for (const kid of Array.isArray(kids) ? kids : []) pending.push({ value: kid, depth: depth + 1 });
    const signature = await dictOf(reader, field.get('V'));
    if (!signature) continue;
    const lock = await dictOf(reader, field.get('Lock'));
    if (lock && await reader.get(lock.get('P')) === 1) {
      throw locked('an earlier signature locks the document: its field\'s /Lock allows no changes (/P 1)');
    }
    if (await referenceAllowsNothing(reader, signature, 'FieldMDP')) {
      throw locked('an earlier signature locks the document: its FieldMDP reference allows no changes (/P 1)');
    }
  }
}
