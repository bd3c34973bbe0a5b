// A page by its number in the page tree, with the attributes it inherits from the nodes above it
// (/MediaBox, /CropBox, /Rotate), which the stamp needs to place itself.
import { QuilloryError } from '../quillory.js';
import { Name, Ref } from './pdf-objects.js';

/**
 * @typedef {import('./pdf-types.js').PdfValue} PdfValue
 * @typedef {import('./pdf-types.js').PdfDict} PdfDict
 * @typedef {import('./pdf-file.js').PdfFile} PdfFile
 * @typedef {import('./appearance.js').PageGeometry} PageGeometry
 */

/** @param {string} why */
const invalid = (why) => new QuilloryError('invalid_document', why);

/**
 * The page with a 1-based number; a negative number counts from the end.
 * @param {PdfFile} file
 * @param {PdfDict} catalog
 * @param {number} number
 * @returns {Promise<{ref: Ref, dict: PdfDict, geometry: PageGeometry}>}
 */
export async function pageAt(file, catalog, number) {
  const root = catalog.get('Pages');
  const rootNode = await file.get(root);
  const total = rootNode instanceof Map ? await file.get(rootNode.get('Count')) : undefined;
  if (typeof total !== 'number' || !Number.isInteger(total) || total < 1) throw invalid('the PDF has no page to put the signature field on');
  if (Math.abs(number) > total) {
    throw new QuilloryError('invalid_request', `page: ${number} is not a page of this document, which has ${total}`);
  }
  let index = number > 0 ? number - 1 : total + number;
  /** @type {Record<string, PdfValue | undefined>} */
  const inherited = {};
  let ref = root;
  const seen = new Set();
  for (let depth = 0; depth < 64; depth++) {
    if (!(ref instanceof Ref) || seen.has(ref.num)) break;
    seen.add(ref.num);
    const node = await file.get(ref);
    if (!(node instanceof Map)) break;
    for (const key of ['MediaBox', 'CropBox', 'Rotate']) if (node.has(key)) inherited[key] = node.get(key);
    const type = node.get('Type');
    const kids = await file.get(node.get('Kids'));
    if (!Array.isArray(kids) || (type instanceof Name && type.raw === 'Page')) {
      if (index !== 0) break;
      return { ref, dict: node, geometry: await geometryOf(file, inherited) };
    }
    /** @type {PdfValue | undefined} */
    let next;
    for (const kid of kids) {
      const kidNode = await file.get(kid);
      const count = kidNode instanceof Map ? await file.get(kidNode.get('Count')) : undefined;
      const kidType = kidNode instanceof Map ? kidNode.get('Type') : undefined;
      const isPage = !(kidType instanceof Name && kidType.raw === 'Pages') && typeof count !== 'number';
      const pages = isPage ? 1 : /** @type {number} */ (count);
      if (index < pages) {
        next = kid;
        break;
      }
      index -= pages;
    }
    ref = next;
  }
  throw invalid(`page ${number} cannot be found in the PDF's page tree`);
}

/**
 * @param {PdfFile} file
 * @param {Record<string, PdfValue | undefined>} inherited
 * @returns {Promise<PageGeometry>}
 */
async function geometryOf(file, inherited) {
  /** @param {PdfValue | undefined} value */
  const numbers = async (value) => {
    const array = await file.get(value);
    return Array.isArray(array) ? Promise.all(array.map((item) => file.get(item))) : array;
  };
  return {
    mediaBox: await numbers(inherited.MediaBox),
    cropBox: await numbers(inherited.CropBox),
    rotate: await file.get(inherited.Rotate),
  };
}

/**
 * The page that shows a widget: the one its /P names, or else the one whose /Annots lists it.
 * @param {PdfFile} file
 * @param {PdfDict} catalog
 * @param {{ref: Ref, dict: PdfDict}} widget
 * @returns {Promise<{ref: Ref, dict: PdfDict, geometry: PageGeometry, number: number}>}
 */
export async function pageShowing(file, catalog, widget) {
  const named = widget.dict.get('P');
  /** @type {{ref: PdfValue | undefined, inherited: Record<string, PdfValue | undefined>}[]} */
  const pending = [{ ref: catalog.get('Pages'), inherited: {} }];
  const seen = new Set();
  let number = 0;
  while (pending.length && seen.size < 1e6) {
    const { ref, inherited: above } = /** @type {typeof pending[0]} */ (pending.pop());
    if (!(ref instanceof Ref) || seen.has(ref.num)) continue;
    seen.add(ref.num);
    const node = await file.get(ref);
    if (!(node instanceof Map)) continue;
    const inherited = { ...above };
    for (const key of ['MediaBox', 'CropBox', 'Rotate']) if (node.has(key)) inherited[key] = node.get(key);
    const kids = await file.get(node.get('Kids'));
    const type = node.get('Type');
    if (Array.isArray(kids) && !(type instanceof Name && type.raw === 'Page')) {
      for (const kid of [...kids].reverse()) pending.push({ ref: kid, inherited });
      continue;
    }
    number++;
    const annots = await file.get(node.get('Annots'));
    const lists = Array.isArray(annots) && annots.some((a) => a instanceof Ref && a.num === widget.ref.num);
    if ((named instanceof Ref && named.num === ref.num) || (!(named instanceof Ref) && lists)) {
      return { ref, dict: node, geometry: await geometryOf(file, inherited), number };
    }
  }
  throw invalid('the signature field\'s widget is on no page of the PDF');
}
