// The form's own signature fields: the one a site names to fill, and what a field is called.
import { QuilloryError } from '../quillory.js';
import { Name, PdfString, Ref, latin1 } from './pdf-objects.js';

/**
 * @typedef {import('./pdf-types.js').PdfValue} PdfValue
 * @typedef {import('./pdf-types.js').PdfDict} PdfDict
 * @typedef {import('./pdf-reader.js').PdfReader} PdfReader
 * @typedef {{ref: Ref, dict: PdfDict}} PdfObject
 */

/**
 * The form's field of that name, when it is a signature field not signed yet, merged with its
 * widget (a field whose widget is a kid is refused: common validators read no signature there).
 * Undefined when the form has no field of that name.
 * @param {PdfReader} reader
 * @param {PdfValue[]} fieldList  the form's /Fields
 * @param {string} name
 * @returns {Promise<PdfObject | undefined>}
 */
export async function emptySignatureField(reader, fieldList, name) {
  for (const ref of fieldList) {
    const field = await reader.get(ref);
    if (!(field instanceof Map) || fieldName(await reader.get(field.get('T'))) !== name) continue;
    const type = await reader.get(field.get('FT'));
    if (!(type instanceof Name) || type.name !== 'Sig') {
      throw new QuilloryError('invalid_request', `fieldName: the form already has a field "${name}", which is not a signature field`);
    }
    if (await isSignedField(reader, field)) throw new QuilloryError('invalid_request', `fieldName: the field "${name}" is signed already`);
    if (!(ref instanceof Ref)) throw new QuilloryError('invalid_document', `the field "${name}" is not an indirect object`);
    if (field.has('Kids')) {
      throw new QuilloryError('invalid_document', `the signature field "${name}" keeps its widget apart (/Kids); ` +
                              'only a field merged with its widget can be filled');
    }
    return { ref, dict: field };
  }
  return undefined;
}

/**
 * @param {PdfReader} reader
 * @param {PdfDict} field
 */
async function isSignedField(reader, field) {
  const type = await reader.get(field.get('FT'));
  const value = await reader.get(field.get('V'));
  return type instanceof Name && type.name === 'Sig' && value instanceof Map;
}

/**
 * A field's /T as text: PDFDocEncoding or UTF-16BE with its mark.
 * @param {PdfValue | undefined} value
 * @returns {string | undefined}
 */
export function fieldName(value) {
  if (!(value instanceof PdfString)) return undefined;
  const bytes = value.bytes;
  if (bytes[0] === 0xfe && bytes[1] === 0xff) {
    let s = '';
    for (let i = 2; i + 1 < bytes.length; i += 2) s += String.fromCharCode((bytes[i] << 8) | bytes[i + 1]);
    return s;
  }
  return latin1(bytes);
}
