// Small PDFs written from their structure (objects, a classic cross-reference table, a trailer),
// and incremental updates over any PDF: the viewers' property test builds faulty "signed" files
// with them, the fuzz targets generate inputs with them.

/**
 * @typedef {[number, string]} PdfObject  number and body (a dictionary, with its stream if any)
 */

/**
 * A stream object's body with the right /Length.
 * @param {string} dictionary  without the closing >>, e.g. '<< /Filter /X'
 * @param {string} data
 */
export const stream = (dictionary, data) => `${dictionary} /Length ${data.length} >>\nstream\n${data}\nendstream`;

/**
 * `objects` appended to `base` (empty for a new file) as one section: a classic table and a
 * trailer with /Size, the given entries and /Prev to base's last section.
 * @param {Uint8Array} base
 * @param {PdfObject[]} objects
 * @param {string} trailer  entries besides /Size and /Prev, e.g. '/Root 1 0 R'
 * @returns {Buffer}
 */
export function withSection(base, objects, trailer) {
  const head = Buffer.from(base);
  let out = head.length ? (head.at(-1) === 0x0a ? '' : '\n') : '%PDF-1.7\n%\xe2\xe3\xcf\xd3\n';
  const at = (/** @type {number} */ offset) => head.length + offset;
  /** @type {Map<number, number>} */
  const offsets = new Map();
  for (const [num, body] of objects) {
    offsets.set(num, at(out.length));
    out += `${num} 0 obj\n${body}\nendobj\n`;
  }
  const previous = head.length ? /startxref\s+(\d+)\s+%%EOF\s*$/.exec(head.toString('latin1').slice(-64))?.[1] : undefined;
  const size = Math.max(0, ...offsets.keys(), Number(/\/Size (\d+)/.exec(head.toString('latin1'))?.[1] ?? 0) - 1) + 1;
  const xref = at(out.length);
  out += 'xref\n0 1\n0000000000 65535 f\r\n';
  for (const [num, offset] of [...offsets].sort((a, b) => a[0] - b[0])) out += `${num} 1\n${String(offset).padStart(10, '0')} 00000 n\r\n`;
  out += `trailer\n<< /Size ${size}${previous ? ` /Prev ${previous}` : ''} ${trailer} >>\nstartxref\n${xref}\n%%EOF\n`;
  return Buffer.concat([head, Buffer.from(out, 'latin1')]);
}

/**
 * A one-page PDF showing `text` in Helvetica, with a link annotation and a text field on the page.
 * @param {string} text  PDF string syntax without the parentheses
 */
export function textPdf(text) {
  return withSection(new Uint8Array(), [
    [1, '<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [6 0 R] /DA (/Helv 0 Tf 0 g) >> >>'],
    [2, '<< /Type /Pages /Kids [3 0 R] /Count 1 >>'],
    [3, '<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents 4 0 R /Resources << /Font << /F1 7 0 R >> >> ' +
        '/Annots [5 0 R 6 0 R] >>'],
    [4, stream('<<', `BT /F1 24 Tf 72 720 Td (${text}) Tj ET`)],
    [5, '<< /Type /Annot /Subtype /Link /Rect [72 700 200 720] /Border [0 0 0] /A << /S /URI /URI (https://example.org/) >> >>'],
    [6, '<< /Type /Annot /Subtype /Widget /FT /Tx /T (nome) /V (Maria) /Rect [72 600 272 620] /P 3 0 R /F 4 >>'],
    [7, '<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>'],
  ], '/Root 1 0 R');
}

/**
 * A one-page PDF showing an image of `imageSize` bytes, and `count` small objects more.
 * @param {{count?: number, imageSize?: number}} shape
 */
export function filledPdf({ count = 0, imageSize = 1 }) {
  /** @type {PdfObject[]} */
  const objects = [
    [1, '<< /Type /Catalog /Pages 2 0 R >>'],
    [2, '<< /Type /Pages /Kids [3 0 R] /Count 1 >>'],
    [3, '<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Resources << /XObject << /Im1 4 0 R >> >> >>'],
    [4, stream(`<< /Type /XObject /Subtype /Image /Width ${imageSize} /Height 1 /ColorSpace /DeviceGray /BitsPerComponent 8`, '\x80'.repeat(imageSize))],
  ];
  for (let n = 5; n < count + 5; n++) objects.push([n, `<< /Filler (${'x'.repeat(200)}) >>`]);
  return new Uint8Array(withSection(new Uint8Array(), objects, '/Root 1 0 R'));
}
