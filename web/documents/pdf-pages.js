// A page by its number in the page tree, or the page that shows a widget, with the attributes it
// inherits from the nodes above it (/MediaBox, /CropBox, /Rotate), which a stamp needs to place
// itself. A node is a page as viewers tell them apart: it says so, or it has no /Kids.
import { QuilloryError } from '../quillory.js';
import { Name, Ref } from './pdf-objects.js';

/**
 * @typedef {import('./pdf-types.js').PdfValue} PdfValue
 * @typedef {import('./pdf-types.js').PdfDict} PdfDict
 * @typedef {import('./pdf-reader.js').PdfReader} PdfReader
 * @typedef {import('./appearance.js').PageGeometry} PageGeometry
 * @typedef {{ref: Ref, dict: PdfDict, geometry: PageGeometry}} Page
 */

/** @param {string} why */
const invalid = (why) => new QuilloryError('invalid_document', why);

const inheritable = ['MediaBox', 'CropBox', 'Rotate'];
/** How deep the page tree may go. */
const maxDepth = 32;

/**
 * A page says so. pdf.js refuses a kid without /Kids that is no page, qpdf takes it as a page, and
 * a /Pages without /Kids is a page to one and empty to the other: such a tree is refused.
 * @param {PdfDict} node
 * @param {Ref} ref
 */
function isPage(node, ref) {
  const type = node.get('Type');
  if (type instanceof Name && type.name === 'Page') return true;
  if (!node.has('Kids')) throw invalid(`the PDF's page tree has a kid (object ${ref.num}) that is neither a /Page nor has /Kids`);
  return false;
}

/**
 * The pages under a node, counted as poppler finds them (walking the kids) and checked against
 * each node's /Count, by which pdf.js finds a page: the two agree on page numbers only where the
 * counts are right.
 * @param {PdfReader} reader
 * @param {PdfValue | undefined} ref
 * @param {number} depth
 * @param {Set<number>} seen
 * @returns {Promise<number>}
 */
async function pagesUnder(reader, ref, depth, seen) {
  const node = await treeNode(reader, ref, depth, seen);
  if (isPage(node, /** @type {Ref} */ (ref))) return 1;
  const kids = await reader.get(node.get('Kids'));
  let pages = 0;
  for (const kid of Array.isArray(kids) ? kids : []) pages += await pagesUnder(reader, kid, depth + 1, seen);
  const count = await reader.get(node.get('Count'));
  if (count !== pages) throw invalid(`the PDF's page tree says /Count ${String(count)} over ${pages} pages`);
  return pages;
}

/**
 * A node of the page tree, each met once.
 * @param {PdfReader} reader
 * @param {PdfValue | undefined} ref
 * @param {number} depth
 * @param {Set<number>} seen
 * @returns {Promise<PdfDict>}
 */
async function treeNode(reader, ref, depth, seen) {
  if (!(ref instanceof Ref) || depth > maxDepth) throw invalid('the PDF\'s page tree is too deep or has a kid that is no reference');
  if (seen.has(ref.num)) throw invalid('the PDF\'s page tree has a loop');
  seen.add(ref.num);
  const node = await reader.get(ref);
  if (!(node instanceof Map)) throw invalid(`the PDF's page tree has a kid (object ${ref.num}) that is no dictionary`);
  return node;
}

/**
 * The page with a 1-based number; a negative number counts from the end. Each level is chosen by
 * its kids' /Count, once the whole tree is known to agree with them.
 * @param {PdfReader} reader
 * @param {PdfDict} catalog
 * @param {number} number
 * @returns {Promise<Page>}
 */
export async function pageAt(reader, catalog, number) {
  const root = catalog.get('Pages');
  // Every /Count must match the pages under it, also beside the path to the page: poppler
  // refuses a tree that says more pages than the file has objects, and may take it once an
  // update adds objects.
  await pagesUnder(reader, root, 0, new Set());
  const rootNode = await reader.get(root);
  const total = rootNode instanceof Map ? await reader.get(rootNode.get('Count')) : undefined;
  if (typeof total !== 'number' || !Number.isSafeInteger(total) || total < 1) {
    throw invalid(`the PDF has no page to put the signature field on (its page tree says /Count ${String(total)})`);
  }
  if (Math.abs(number) > total) {
    throw new QuilloryError('invalid_request', `page: ${number} is not a page of this document, which has ${total}`);
  }
  let index = number > 0 ? number - 1 : total + number;
  /** @type {Record<string, PdfValue | undefined>} */
  const inherited = {};
  let ref = root;
  const seen = new Set();
  for (let depth = 0; depth <= maxDepth; depth++) {
    const node = await treeNode(reader, ref, depth, seen);
    for (const key of inheritable) if (node.has(key)) inherited[key] = node.get(key);
    if (isPage(node, /** @type {Ref} */ (ref))) {
      if (index !== 0) break;
      return { ref: /** @type {Ref} */ (ref), dict: node, geometry: await geometryOf(reader, inherited) };
    }
    const kids = await reader.get(node.get('Kids'));
    /** @type {PdfValue | undefined} */
    let next;
    for (const kid of Array.isArray(kids) ? kids : []) {
      const kidNode = await reader.get(kid);
      if (!(kidNode instanceof Map)) throw invalid('the PDF\'s page tree has a kid that is no dictionary');
      const leaf = isPage(kidNode, /** @type {Ref} */ (kid));
      const count = leaf ? 1 : await reader.get(kidNode.get('Count'));
      if (typeof count !== 'number' || !Number.isSafeInteger(count) || count < 0) throw invalid('the PDF\'s page tree has a node without a usable /Count');
      if (index < count) {
        next = kid;
        break;
      }
      // Passed over by its /Count, as pdf.js does; poppler walks it, so its pages must be that many.
      if (!leaf) await pagesUnder(reader, kid, depth + 1, seen);
      index -= count;
    }
    if (next === undefined) {
      const count = await reader.get(node.get('Count'));
      throw invalid(`the PDF's page tree has /Count ${String(count)} over a node that holds no page ${number}`);
    }
    ref = next;
  }
  throw invalid(`page ${number} cannot be found in the PDF's page tree (its /Count does not match its pages)`);
}

/**
 * @param {PdfReader} reader
 * @param {Record<string, PdfValue | undefined>} inherited
 * @returns {Promise<PageGeometry>}
 */
async function geometryOf(reader, inherited) {
  return {
    mediaBox: await resolved(reader, inherited.MediaBox),
    cropBox: await resolved(reader, inherited.CropBox),
    rotate: await reader.get(inherited.Rotate),
  };
}

/**
 * A value with its references followed, and those of its items when it is an array (a box, a /Rect).
 * @param {PdfReader} reader
 * @param {PdfValue | undefined} value
 * @returns {Promise<unknown>}
 */
export async function resolved(reader, value) {
  const array = await reader.get(value);
  return Array.isArray(array) ? Promise.all(array.map((item) => reader.get(item))) : array;
}

/**
 * The page that shows a widget, as viewers find it: the one whose /Annots lists it, with its
 * number in the page tree's order. A widget listed by no page or by two, or whose /P names
 * another page, is refused: viewers would show it nowhere, twice, or not where /P says.
 * @param {PdfReader} reader
 * @param {PdfDict} catalog
 * @param {{ref: Ref, dict: PdfDict}} widget
 * @returns {Promise<Page & {number: number}>}
 */
export async function pageShowing(reader, catalog, widget) {
  // Page numbers as both kinds of viewer count them: every /Count must match the pages under it.
  await pagesUnder(reader, catalog.get('Pages'), 0, new Set());
  /** @type {{ref: PdfValue | undefined, inherited: Record<string, PdfValue | undefined>, depth: number}[]} */
  const pending = [{ ref: catalog.get('Pages'), inherited: {}, depth: 0 }];
  const seen = new Set();
  let number = 0;
  /** @type {(Page & {number: number}) | undefined} */
  let found;
  while (pending.length) {
    const { ref, inherited: above, depth } = /** @type {typeof pending[0]} */ (pending.pop());
    if (!(ref instanceof Ref) || depth > maxDepth) continue;
    if (seen.has(ref.num)) throw invalid('the PDF\'s page tree has a loop');
    seen.add(ref.num);
    const node = await reader.get(ref);
    if (!(node instanceof Map)) continue;
    const inherited = { ...above };
    for (const key of inheritable) if (node.has(key)) inherited[key] = node.get(key);
    if (!isPage(node, ref)) {
      const kids = await reader.get(node.get('Kids'));
      for (const kid of Array.isArray(kids) ? [...kids].reverse() : []) pending.push({ ref: kid, inherited, depth: depth + 1 });
      continue;
    }
    number++;
    const annots = await reader.get(node.get('Annots'));
    if (!Array.isArray(annots) || !annots.some((a) => a instanceof Ref && a.num === widget.ref.num)) continue;
    if (found) throw invalid(`the signature field's widget is on two pages, ${found.number} and ${number}`);
    found = { ref, dict: node, geometry: await geometryOf(reader, inherited), number };
  }
  if (!found) throw invalid('the signature field\'s widget is on no page of the PDF (no page\'s /Annots lists it)');
  const named = widget.dict.get('P');
  if (named !== undefined && !(named instanceof Ref && named.num === found.ref.num)) {
    throw invalid(`the signature field's widget is shown on page ${found.number}, and its /P names another page`);
  }
  return found;
}
