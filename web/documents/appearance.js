// The visible stamp of a signature: where on the page its widget goes, and the appearance the
// viewers draw there (a form XObject with the lines in Helvetica and, optionally, an image).
// The rectangle is given as the person sees the page (after /CropBox and /Rotate); the widget's
// /Rect is in the page's default user space, and the form's /Matrix turns the drawing so that it
// reads upright on a rotated page. The objects are PDF values with their stream data: the
// layout numbers them and the writer writes them.
import { QuilloryError } from '../quillory.js';
import { inflate, unfilterPng } from './flate.js';
import { Name, Real, Ref, SyntaxFault, fromLatin1 } from './pdf-objects.js';

/**
 * @typedef {object} AppearanceOptions  what a site asks for; page and rect are left out only to
 *   fill a form's own signature field, which has them
 * @property {number} [page]  1-based; negative counts from the end (-1 is the last page)
 * @property {[number, number, number, number]} [rect]  [x, y, width, height] in points from the bottom-left of the page as displayed
 * @property {string[]} [lines]  the text; by default who signed and when
 * @property {Uint8Array | ArrayBuffer | Blob} [image]  a JPEG or PNG
 */

/**
 * @typedef {import('./pdf-types.js').PdfValue} PdfValue
 * @typedef {import('./pdf-types.js').PdfDict} PdfDict
 * @typedef {{value: PdfDict, stream?: Uint8Array}} StreamObject  a new object: a dictionary, and
 *   the data when it is a stream (the writer sets its /Length)
 */

/**
 * @typedef {object} StampImage  an image ready to write: the XObject's entries and data, and its soft mask
 * @property {number} width
 * @property {number} height
 * @property {PdfDict} entries  the image dictionary's entries but /Length and /SMask
 * @property {Uint8Array} data
 * @property {{entries: PdfDict, data: Uint8Array}} [mask]
 */

/**
 * @typedef {object} Stamp  a checked appearance, its lines decided and its image read
 * @property {number} [page]  with rect, or neither (a form's own field)
 * @property {number[]} [rect]
 * @property {string[]} lines
 * @property {StampImage} [image]
 */

/**
 * @typedef {object} PageGeometry  a page's inheritable boxes, resolved by the caller
 * @property {unknown} mediaBox
 * @property {unknown} [cropBox]
 * @property {unknown} [rotate]
 */

/** @param {string} why */
const badRequest = (why) => new QuilloryError('invalid_request', `appearance: ${why}`);
/** @param {string} why */
const badDocument = (why) => new QuilloryError('invalid_document', why);

/** The web address of ITI's validator, on every default stamp. */
export const verifyAddress = 'https://validar.iti.gov.br';
const maxLines = 12;
const maxLineLength = 200;
/** Larger images are refused: a stamp is small, and a page must not have to decode a poster. */
const maxPixels = 16 * 1024 * 1024;

/**
 * The default lines: who signed, when (with the UTC offset of the time shown), and where to check.
 * @param {string} name  the holder's name
 * @param {Date} time
 * @param {number} [offsetMinutes]  east of UTC; the runtime's time zone at that time by default
 * @returns {string[]}
 */
export function defaultLines(name, time, offsetMinutes = -time.getTimezoneOffset()) {
  const local = new Date(time.getTime() + offsetMinutes * 60000);
  const two = (/** @type {number} */ n) => String(n).padStart(2, '0');
  const sign = offsetMinutes < 0 ? '-' : '+';
  const offset = `${sign}${two(Math.floor(Math.abs(offsetMinutes) / 60))}:${two(Math.abs(offsetMinutes) % 60)}`;
  const date = `${two(local.getUTCDate())}/${two(local.getUTCMonth() + 1)}/${local.getUTCFullYear()}`;
  const clock = `${two(local.getUTCHours())}:${two(local.getUTCMinutes())}:${two(local.getUTCSeconds())}`;
  return ['Documento assinado digitalmente', winAnsiSafe(name), `Data: ${date} ${clock} ${offset}`, `Verifique em ${verifyAddress}`];
}

/**
 * Checks what a site asked for and reads its image, before any document is read.
 * @param {unknown} appearance
 * @param {{name: string, time: Date}} signing  for the default lines
 * @returns {Promise<Stamp>}
 */
export async function readAppearance(appearance, signing) {
  if (typeof appearance !== 'object' || appearance === null) throw badRequest('must be an object {page, rect, lines?, image?}');
  const a = /** @type {Record<string, unknown>} */ (appearance);
  const { page, rect, lines, image } = a;
  const placed = page !== undefined || rect !== undefined;
  if (placed && (!Number.isSafeInteger(page) || page === 0)) {
    throw badRequest('page: must be a page number, 1 for the first, -1 for the last');
  }
  if (placed && (!Array.isArray(rect) || rect.length !== 4 || !rect.every((n) => typeof n === 'number' && Number.isFinite(n)) ||
      rect[2] <= 0 || rect[3] <= 0)) {
    throw badRequest('rect: must be [x, y, width, height] in points, width and height above 0');
  }
  if (lines !== undefined) {
    if (!Array.isArray(lines) || lines.length > maxLines) throw badRequest(`lines: must be an array of up to ${maxLines} texts`);
    for (const [i, line] of lines.entries()) {
      if (typeof line !== 'string' || line.length > maxLineLength || /[\u0000-\u001f\u007f-\u009f]/.test(line)) {
        throw badRequest(`lines[${i}]: must be a text of up to ${maxLineLength} characters on one line`);
      }
      const bytes = toWinAnsi(line);
      if (bytes.includes(-1)) throw badRequest(`lines[${i}]: "${line}" has a character the stamp's font (WinAnsi) does not have`);
    }
  }
  const chosen = lines === undefined ? defaultLines(signing.name, signing.time) : /** @type {string[]} */ (lines);
  if (chosen.length === 0 && image === undefined) throw badRequest('lines: empty, and no image: the stamp would show nothing');
  return {
    page: /** @type {number | undefined} */ (page),
    rect: /** @type {number[] | undefined} */ (rect),
    lines: chosen,
    image: image === undefined ? undefined : await readImage(image),
  };
}

/**
 * The widget's /Rect and the objects of its appearance, numbered by `allocate`.
 * @param {Stamp} stamp
 * @param {PageGeometry} geometry
 * @param {() => number} allocate  a new object number
 * @returns {{rect: Real[], form: number, objects: Map<number, StreamObject>}}
 *   rect: the widget's /Rect in default user space; form: the appearance's number (/AP /N);
 *   objects: each new object
 */
export function stampObjects(stamp, geometry, allocate) {
  if (stamp.page === undefined || stamp.rect === undefined) throw badRequest('page and rect: needed to place a new signature field');
  const { box, rotate } = displayedBox(geometry, stamp.page);
  const { width: shownWidth, height: shownHeight } = displayedSize(geometry, stamp.page);
  const [x, y, width, height] = stamp.rect;
  const slack = 0.01;
  if (x < -slack || y < -slack || x + width > shownWidth + slack || y + height > shownHeight + slack) {
    throw badRequest(`rect: [${stamp.rect.join(', ')}] leaves page ${stamp.page}, which is ${round(shownWidth)} × ` +
                     `${round(shownHeight)} points as displayed`);
  }
  const corners = [toUserSpace(box, rotate, x, y), toUserSpace(box, rotate, x + width, y + height)];
  const rect = [Math.min(corners[0][0], corners[1][0]), Math.min(corners[0][1], corners[1][1]),
                Math.max(corners[0][0], corners[1][0]), Math.max(corners[0][1], corners[1][1])].map((n) => new Real(n));
  return { rect, ...formObjects(stamp, width, height, rotate, allocate) };
}

/**
 * The appearance of a form's own signature field, drawn in its widget's /Rect; none for a widget
 * without area (an invisible field).
 * @param {Stamp} stamp  without page and rect
 * @param {PageGeometry} geometry
 * @param {unknown} widgetRect  the widget's /Rect, in default user space
 * @param {number} page  for the messages
 * @param {() => number} allocate
 * @returns {{form: number, objects: Map<number, StreamObject>} | undefined}
 */
export function fieldStampObjects(stamp, geometry, widgetRect, page, allocate) {
  if (stamp.page !== undefined) throw badRequest('page and rect: the form\'s field has its own; leave them out');
  const { rotate } = displayedBox(geometry, page);
  const r = rectangle(widgetRect);
  if (!r || r[2] - r[0] < 1 || r[3] - r[1] < 1) return undefined;
  const turned = rotate % 180 !== 0;
  return formObjects(stamp, turned ? r[3] - r[1] : r[2] - r[0], turned ? r[2] - r[0] : r[3] - r[1], rotate, allocate);
}

/**
 * The form XObject of a stamp, upright in a width × height box on a page turned by `rotate`, with its font and image.
 * @param {Stamp} stamp
 * @param {number} width
 * @param {number} height
 * @param {0 | 90 | 180 | 270} rotate
 * @param {() => number} allocate
 * @returns {{form: number, objects: Map<number, StreamObject>}}
 */
function formObjects(stamp, width, height, rotate, allocate) {
  // The drawing turned against the page's rotation: the viewer turns it back when it shows the page.
  const matrix = { 0: [1, 0, 0, 1, 0, 0], 90: [0, 1, -1, 0, 0, 0], 180: [-1, 0, 0, -1, 0, 0], 270: [0, -1, 1, 0, 0, 0] }[rotate];

  /** @type {Map<number, StreamObject>} */
  const objects = new Map();
  const form = allocate();
  const font = allocate();
  /** @type {PdfDict} */
  const resources = new Map([['Font', new Map([['F1', new Ref(font, 0)]])]]);
  if (stamp.image) {
    const image = allocate();
    const entries = new Map(stamp.image.entries);
    if (stamp.image.mask) {
      const mask = allocate();
      objects.set(mask, { value: stamp.image.mask.entries, stream: stamp.image.mask.data });
      entries.set('SMask', new Ref(mask, 0));
    }
    objects.set(image, { value: entries, stream: stamp.image.data });
    resources.set('XObject', new Map([['Im1', new Ref(image, 0)]]));
  }
  const fontDict = dict([['Type', name('Font')], ['Subtype', name('Type1')], ['BaseFont', name('Helvetica')],
                         ['Encoding', name('WinAnsiEncoding')]]);
  objects.set(font, { value: fontDict });
  const content = drawing(width, height, stamp.lines, stamp.image);
  objects.set(form, {
    value: dict([['Type', name('XObject')], ['Subtype', name('Form')], ['BBox', [0, 0, new Real(width), new Real(height)]],
                 ['Matrix', matrix], ['Resources', resources]]),
    stream: fromLatin1(content),
  });
  return { form, objects };
}

/**
 * The page's size as displayed, in points: its crop box, turned by its rotation.
 * @param {PageGeometry} geometry
 * @param {number} page  for the messages
 * @returns {{width: number, height: number}}
 */
export function displayedSize(geometry, page) {
  const { box, rotate } = displayedBox(geometry, page);
  const turned = rotate % 180 !== 0;
  return { width: round(turned ? box[3] - box[1] : box[2] - box[0]), height: round(turned ? box[2] - box[0] : box[3] - box[1]) };
}

/**
 * The visible area (the crop box within the media box) and the rotation, checked.
 * @param {PageGeometry} geometry
 * @param {number} page  for the messages
 * @returns {{box: number[], rotate: 0 | 90 | 180 | 270}}
 */
function displayedBox(geometry, page) {
  const media = rectangle(geometry.mediaBox);
  if (!media) throw badDocument(`page ${page} has no usable /MediaBox`);
  const crop = geometry.cropBox === undefined ? media : rectangle(geometry.cropBox);
  if (!crop) throw badDocument(`page ${page} has an unusable /CropBox`);
  const box = [Math.max(media[0], crop[0]), Math.max(media[1], crop[1]), Math.min(media[2], crop[2]), Math.min(media[3], crop[3])];
  if (box[2] <= box[0] || box[3] <= box[1]) throw badDocument(`page ${page}'s /CropBox lies outside its /MediaBox`);
  const rotate = geometry.rotate ?? 0;
  if (typeof rotate !== 'number' || !Number.isInteger(rotate) || rotate % 90 !== 0) {
    throw badDocument(`page ${page} has a /Rotate that is not a multiple of 90`);
  }
  return { box, rotate: /** @type {0 | 90 | 180 | 270} */ (((rotate % 360) + 360) % 360) };
}

/**
 * @param {unknown} value
 * @returns {number[] | undefined} [llx, lly, urx, ury], normalized
 */
function rectangle(value) {
  if (!Array.isArray(value) || value.length !== 4 || !value.every((n) => typeof n === 'number' && Number.isFinite(n))) return undefined;
  const [a, b, c, d] = value;
  return [Math.min(a, c), Math.min(b, d), Math.max(a, c), Math.max(b, d)];
}

/**
 * A point of the displayed page in default user space: the page is shown turned clockwise by `rotate`.
 * @param {number[]} box
 * @param {number} rotate
 * @param {number} x
 * @param {number} y
 * @returns {number[]}
 */
function toUserSpace([left, bottom, right, top], rotate, x, y) {
  if (rotate === 90) return [right - y, bottom + x];
  if (rotate === 180) return [right - x, top - y];
  if (rotate === 270) return [left + y, top - x];
  return [left + x, bottom + y];
}

/** @param {number} n */
const round = (n) => Math.round(n * 1000) / 1000;
/** @param {number} n */
const num = (n) => String(round(n));

const largestFont = 12;
const leading = 1.2;
const ascent = 0.718;
const descent = 0.207;

/**
 * The content stream of the stamp, upright in a width × height box: a light panel with a border,
 * the image on the left and the lines beside it, as large as fits up to 12 points.
 * @param {number} width
 * @param {number} height
 * @param {string[]} lines
 * @param {StampImage | undefined} image
 * @returns {string}
 */
function drawing(width, height, lines, image) {
  const pad = Math.min(6, Math.max(1, Math.min(width, height) * 0.06));
  let out = `q 0.96 0.97 1 rg 0.16 0.27 0.55 RG 0.75 w 0.375 0.375 ${num(width - 0.75)} ${num(height - 0.75)} re B Q\n`;
  let textLeft = pad;
  if (image) {
    const boxWidth = lines.length ? Math.min(width * 0.35, height) - pad : width - 2 * pad;
    const boxHeight = height - 2 * pad;
    const scale = Math.min(boxWidth / image.width, boxHeight / image.height);
    if (scale > 0) {
      const w = image.width * scale;
      const h = image.height * scale;
      const left = lines.length ? pad : (width - w) / 2;
      out += `q ${num(w)} 0 0 ${num(h)} ${num(left)} ${num((height - h) / 2)} cm /Im1 Do Q\n`;
      textLeft = left + w + pad;
    }
  }
  if (lines.length === 0) return out;
  const encoded = lines.map(toWinAnsi);
  const textWidth = width - textLeft - pad;
  const textHeight = height - 2 * pad;
  const widest = Math.max(...encoded.map(measure), 1e-3);
  const size = Math.max(0, Math.min(largestFont, textWidth / widest, textHeight / (leading * (lines.length - 1) + ascent + descent)));
  if (size <= 0) return out;
  const block = size * (leading * (lines.length - 1) + ascent + descent);
  const firstBaseline = height / 2 + block / 2 - ascent * size;
  out += `BT /F1 ${num(size)} Tf 0.1 0.1 0.2 rg ${num(size * leading)} TL ${num(textLeft)} ${num(firstBaseline)} Td\n`;
  encoded.forEach((bytes, i) => {
    out += `${i ? 'T* ' : ''}<${bytes.map((b) => (b < 0 ? 0x3f : b).toString(16).padStart(2, '0')).join('')}> Tj\n`;
  });
  return `${out}ET\n`;
}

/**
 * @param {[string, PdfValue][]} entries
 * @returns {PdfDict}
 */
const dict = (entries) => new Map(entries);
/** @param {string} n */
const name = (n) => new Name(n);

// WinAnsiEncoding: Latin-1 but for 0x80-0x9F, which hold these characters.
const winAnsiHigh = '€\u0081‚ƒ„…†‡ˆ‰Š‹Œ\u008dŽ\u008f\u0090‘’“”•–—˜™š›œ\u009džŸ';

/**
 * @param {string} text
 * @returns {number[]} WinAnsi bytes; -1 for a character the encoding lacks
 */
function toWinAnsi(text) {
  return [...text.normalize('NFC')].map((c) => {
    const code = /** @type {number} */ (c.codePointAt(0));
    if ((code >= 0x20 && code <= 0x7e) || (code >= 0xa0 && code <= 0xff)) return code;
    const high = winAnsiHigh.indexOf(c);
    return high >= 0 && !/[\u0081\u008d\u008f\u0090\u009d]/.test(c) ? 0x80 + high : -1;
  });
}

/**
 * A text with the characters WinAnsi lacks shown as "?" (a name from a certificate is not refused).
 * @param {string} text
 * @returns {string}
 */
function winAnsiSafe(text) {
  return [...text.normalize('NFC')].map((c) => (toWinAnsi(c)[0] < 0 ? '?' : c)).join('');
}

// Helvetica's advance widths (its AFM, in thousandths of the size) for WinAnsi bytes 32 to 255.
const helveticaWidths = [
  278, 278, 355, 556, 556, 889, 667, 191, 333, 333, 389, 584, 278, 333, 278, 278,  // space ... slash
  556, 556, 556, 556, 556, 556, 556, 556, 556, 556, 278, 278, 584, 584, 584, 556,  // 0 ... ?
  1015, 667, 667, 722, 722, 667, 611, 778, 722, 278, 500, 667, 556, 833, 722, 778,  // @ ... O
  667, 778, 722, 667, 611, 722, 667, 944, 667, 667, 611, 278, 278, 278, 469, 556,  // P ... _
  333, 556, 556, 500, 556, 556, 278, 556, 556, 222, 222, 500, 222, 833, 556, 556,  // ` ... o
  556, 556, 333, 500, 278, 556, 500, 722, 500, 500, 500, 334, 260, 334, 584, 278,  // p ... 0x7f
  556, 278, 222, 556, 333, 1000, 556, 556, 333, 1000, 667, 333, 1000, 278, 611, 278,  // € ... 0x8f
  278, 222, 222, 333, 333, 350, 556, 1000, 333, 1000, 500, 333, 944, 278, 500, 667,  // 0x90 ... Ÿ
  278, 333, 556, 556, 556, 556, 260, 556, 333, 737, 370, 556, 584, 333, 737, 333,  // nbsp ... macron
  400, 584, 333, 333, 333, 556, 537, 278, 333, 333, 365, 556, 834, 834, 834, 611,  // degree ... ¿
  667, 667, 667, 667, 667, 667, 1000, 722, 667, 667, 667, 667, 278, 278, 278, 278,  // À ... Ï
  722, 722, 778, 778, 778, 778, 778, 584, 778, 722, 722, 722, 722, 667, 667, 611,  // Ð ... ß
  556, 556, 556, 556, 556, 556, 889, 500, 556, 556, 556, 556, 278, 278, 278, 278,  // à ... ï
  556, 556, 556, 556, 556, 556, 556, 584, 611, 556, 556, 556, 556, 500, 556, 500,  // ð ... ÿ
];

/**
 * @param {number[]} bytes  WinAnsi
 * @returns {number} the width at size 1
 */
function measure(bytes) {
  return bytes.reduce((sum, b) => sum + (helveticaWidths[(b < 0 ? 0x3f : b) - 32] ?? 556), 0) / 1000;
}

/**
 * A JPEG (passed through) or PNG (decoded, its transparency a soft mask), ready to write.
 * @param {unknown} image
 * @returns {Promise<StampImage>}
 */
async function readImage(image) {
  let bytes;
  if (image instanceof Uint8Array) bytes = image;
  else if (image instanceof ArrayBuffer) bytes = new Uint8Array(image);
  else if (typeof Blob !== 'undefined' && image instanceof Blob) bytes = new Uint8Array(await image.arrayBuffer());
  else throw badRequest('image: must be a JPEG or PNG as Uint8Array, ArrayBuffer or Blob');
  if (bytes[0] === 0xff && bytes[1] === 0xd8) return readJpeg(bytes);
  if (bytes.length >= 8 && [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a].every((b, i) => bytes[i] === b)) return readPng(bytes);
  throw badRequest('image: not a JPEG or PNG');
}

/**
 * Reads a JPEG's frame header (SOF): size and colour components; the data goes in as it is.
 * @param {Uint8Array} bytes
 * @returns {StampImage}
 */
function readJpeg(bytes) {
  let at = 2;
  let adobe = false;
  while (at + 4 <= bytes.length) {
    if (bytes[at] !== 0xff) throw badRequest('image: a damaged JPEG (no marker where one belongs)');
    const marker = bytes[at + 1];
    if (marker === 0xff) {
      at++;
      continue;
    }
    const length = (bytes[at + 2] << 8) | bytes[at + 3];
    if (marker === 0xee && String.fromCharCode(...bytes.subarray(at + 4, at + 9)) === 'Adobe') adobe = true;
    const frame = marker >= 0xc0 && marker <= 0xcf && marker !== 0xc4 && marker !== 0xc8 && marker !== 0xcc;
    if (frame) {
      if (at + 10 > bytes.length) break;
      const precision = bytes[at + 4];
      const height = (bytes[at + 5] << 8) | bytes[at + 6];
      const width = (bytes[at + 7] << 8) | bytes[at + 8];
      const components = bytes[at + 9];
      const space = { 1: 'DeviceGray', 3: 'DeviceRGB', 4: 'DeviceCMYK' }[components];
      if (precision !== 8 || !space || !width || !height) {
        throw badRequest('image: a JPEG must have 8-bit grey, RGB or CMYK samples');
      }
      if (width * height > maxPixels) throw badRequest('image: larger than 16 megapixels');
      // Adobe's CMYK JPEGs store the inks inverted.
      const decode = components === 4 && adobe ? [1, 0, 1, 0, 1, 0, 1, 0] : undefined;
      return { width, height, data: bytes, entries: imageEntries(width, height, space, 'DCTDecode', decode) };
    }
    at += 2 + length;
  }
  throw badRequest('image: a JPEG without a frame header');
}

/**
 * Decodes a PNG (grey, RGB or palette, with or without alpha; 1 to 16 bits; not interlaced) into
 * 8-bit colour and, when any pixel is not opaque, an 8-bit soft mask, both deflated again.
 * @param {Uint8Array} bytes
 * @returns {Promise<StampImage>}
 */
async function readPng(bytes) {
  /** @type {Uint8Array[]} */
  const idat = [];
  /** @type {Uint8Array | undefined} */
  let header;
  /** @type {Uint8Array | undefined} */
  let palette;
  /** @type {Uint8Array | undefined} */
  let transparency;
  for (let at = 8; at + 8 <= bytes.length;) {
    const length = ((bytes[at] << 24) | (bytes[at + 1] << 16) | (bytes[at + 2] << 8) | bytes[at + 3]) >>> 0;
    const type = String.fromCharCode(...bytes.subarray(at + 4, at + 8));
    const data = bytes.subarray(at + 8, at + 8 + length);
    if (data.length !== length) throw badRequest('image: a PNG cut short');
    if (type === 'IHDR') header = data;
    else if (type === 'PLTE') palette = data;
    else if (type === 'tRNS') transparency = data;
    else if (type === 'IDAT') idat.push(data);
    else if (type === 'IEND') break;
    at += 12 + length;
  }
  if (!header || header.length < 13 || idat.length === 0) throw badRequest('image: a PNG without its header or data');
  const view = new DataView(header.buffer, header.byteOffset, header.byteLength);
  const width = view.getUint32(0);
  const height = view.getUint32(4);
  const [depth, colourType, , , interlace] = header.subarray(8, 13);
  const channels = { 0: 1, 2: 3, 3: 1, 4: 2, 6: 4 }[colourType];
  const depths = colourType === 3 ? [1, 2, 4, 8] : colourType === 0 ? [1, 2, 4, 8, 16] : [8, 16];
  if (!channels || !depths.includes(depth)) throw badRequest('image: a PNG of an unknown colour type or bit depth');
  if (interlace) throw badRequest('image: an interlaced PNG; save it without interlacing');
  if (!width || !height || width * height > maxPixels) throw badRequest('image: a PNG of no size or larger than 16 megapixels');
  if (colourType === 3 && !palette) throw badRequest('image: a PNG with a palette it does not carry');

  const rowBytes = Math.ceil((width * channels * depth) / 8);
  const raw = await unfiltered(concat(idat), rowBytes, height, Math.max(1, (channels * depth) >> 3));
  const colour = colourType === 2 || colourType === 6 || colourType === 3 ? 3 : 1;
  const pixels = new Uint8Array(width * height * colour);
  const alpha = new Uint8Array(width * height).fill(255);
  const sampleAt = (/** @type {number} */ row, /** @type {number} */ index) => {
    // The index-th sample of a row, at the PNG's depth.
    if (depth === 16) return (raw[row * rowBytes + 2 * index] << 8) | raw[row * rowBytes + 2 * index + 1];
    if (depth === 8) return raw[row * rowBytes + index];
    const bit = index * depth;
    return (raw[row * rowBytes + (bit >> 3)] >> (8 - depth - (bit & 7))) & ((1 << depth) - 1);
  };
  const to8 = (/** @type {number} */ v) => (depth === 16 ? v >> 8 : depth === 8 ? v : Math.round((v * 255) / ((1 << depth) - 1)));
  const key = transparency && colourType !== 3
    ? Array.from({ length: transparency.length >> 1 }, (_, i) => (transparency[2 * i] << 8) | transparency[2 * i + 1])
    : undefined;
  for (let y = 0; y < height; y++) {
    for (let x = 0; x < width; x++) {
      const p = y * width + x;
      const samples = Array.from({ length: channels }, (_, c) => sampleAt(y, x * channels + c));
      if (colourType === 3) {
        const index = samples[0];
        if (3 * index + 2 >= /** @type {Uint8Array} */ (palette).length) throw badRequest('image: a PNG pixel outside its palette');
        pixels.set(/** @type {Uint8Array} */ (palette).subarray(3 * index, 3 * index + 3), 3 * p);
        if (transparency && index < transparency.length) alpha[p] = transparency[index];
        continue;
      }
      const hasAlpha = colourType === 4 || colourType === 6;
      for (let c = 0; c < colour; c++) pixels[colour * p + c] = to8(samples[c]);
      if (hasAlpha) alpha[p] = to8(samples[colour]);
      else if (key && key.length === colour && key.every((k, c) => k === samples[c])) alpha[p] = 0;
    }
  }
  return {
    width, height, entries: imageEntries(width, height, colour === 3 ? 'DeviceRGB' : 'DeviceGray', 'FlateDecode'), data: await deflate(pixels),
    mask: alpha.every((a) => a === 255) ? undefined : { entries: imageEntries(width, height, 'DeviceGray', 'FlateDecode'), data: await deflate(alpha) },
  };
}

/**
 * An image XObject's entries but /Length and /SMask: 8 bits per component.
 * @param {number} width
 * @param {number} height
 * @param {string} space
 * @param {string} filter
 * @param {number[]} [decode]
 * @returns {PdfDict}
 */
function imageEntries(width, height, space, filter, decode) {
  return dict([['Type', name('XObject')], ['Subtype', name('Image')], ['Width', width], ['Height', height],
               ['ColorSpace', name(space)], ['BitsPerComponent', 8], ...(decode ? /** @type {[string, PdfValue][]} */ ([['Decode', decode]]) : []),
               ['Filter', name(filter)]]);
}

/**
 * A PNG's pixel rows: its data inflated (never past the rows its header gives) and unfiltered.
 * @param {Uint8Array} compressed  the IDAT chunks' data
 * @param {number} rowBytes
 * @param {number} rows
 * @param {number} bpp  bytes per pixel, at least 1
 * @returns {Promise<Uint8Array>}
 */
async function unfiltered(compressed, rowBytes, rows, bpp) {
  const size = rows * (rowBytes + 1);
  let left = size;
  /** @type {import('./flate.js').InflateLimit} */
  const limit = {
    inflated(bytes) {
      left -= bytes;
      if (left < 0) throw badRequest('image: a PNG whose data is longer than its size');
    },
    pause: async () => {},
  };
  try {
    const data = await inflate(compressed, limit);
    if (data.length < size) throw badRequest('image: a PNG whose data is cut short');
    return unfilterPng(data, rowBytes, rows, bpp);
  } catch (e) {
    if (e instanceof SyntaxFault) throw badRequest(`image: a PNG whose data cannot be read (${e.message})`);
    throw e;
  }
}

/** @param {Uint8Array[]} parts */
function concat(parts) {
  const out = new Uint8Array(parts.reduce((n, p) => n + p.length, 0));
  let at = 0;
  for (const p of parts) {
    out.set(p, at);
    at += p.length;
  }
  return out;
}

/** @param {Uint8Array} data */
async function deflate(data) {
  const stream = new Blob([/** @type {BlobPart} */ (data)]).stream().pipeThrough(new CompressionStream('deflate'));
  return new Uint8Array(await new Response(stream).arrayBuffer());
}
