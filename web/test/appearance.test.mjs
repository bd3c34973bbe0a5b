// The stamp's own decisions: its default lines, where its widget goes on a rotated or cropped page,
// and the images it reads (PNGs of every kind made here, a JPEG's header). How viewers draw it is
// in documents-validators.mjs.
import assert from 'node:assert/strict';
import { deflateSync, inflateSync } from 'node:zlib';
import { test } from 'node:test';
import { QuilloryError } from '../quillory.js';
import { defaultLines, readAppearance, stampObjects } from '../documents/appearance.js';
import { latin1, serialize } from '../documents/pdf-objects.js';

/** A new object as the writer writes it (but its /Length): the dictionary, then its stream. */
const text = ({ value, stream }) => serialize(value) + (stream ? `\nstream\n${latin1(stream)}` : '');
/** An image's entries as written, without the dictionary's brackets. */
const entries = (image) => serialize(image.entries).slice(2, -2);

const signing = { name: 'Joana Teste', time: new Date(Date.UTC(2026, 11, 17, 17, 3, 5)) };

test('default lines: who signed, the time in the offset given, with that offset; where to verify', () => {
  const cases = [
    [Date.UTC(2026, 11, 17, 17, 3, 5), -180, 'Data: 17/12/2026 14:03:05 -03:00'],
    [Date.UTC(2026, 11, 17, 17, 3, 5), 330, 'Data: 17/12/2026 22:33:05 +05:30'],
    [Date.UTC(2026, 0, 1, 1, 0, 9), -180, 'Data: 31/12/2025 22:00:09 -03:00'],
    [Date.UTC(2026, 1, 28, 23, 59, 59), 0, 'Data: 28/02/2026 23:59:59 +00:00'],
    [Date.UTC(2026, 5, 1, 12, 0, 0), -570, 'Data: 01/06/2026 02:30:00 -09:30'],
  ];
  for (const [time, offset, line] of cases) {
    assert.deepEqual(defaultLines('João Conceição', new Date(time), offset),
                     ['Documento assinado digitalmente', 'João Conceição', line, 'Verifique em https://validar.iti.gov.br']);
  }
  // A name from a certificate is never refused: what WinAnsi lacks shows as "?".
  assert.equal(defaultLines('Zoë Ωmega 李', new Date(0), 0)[1], 'Zoë ?mega ?');
  // The runtime's zone by default: the offset it has at that time.
  const time = new Date(Date.UTC(2026, 6, 1, 12));
  const offset = -time.getTimezoneOffset();
  assert.equal(defaultLines('x', time)[2], defaultLines('x', time, offset)[2]);
});

test('the widget\'s /Rect and the form\'s /Matrix: the rectangle as displayed, on rotated and cropped pages', async () => {
  const stamp = await readAppearance({ page: 1, rect: [10, 20, 100, 50], lines: ['Olá'] }, signing);
  const media = [0, 0, 600, 800];
  const cases = [
    [{ mediaBox: media }, [10, 20, 110, 70], [1, 0, 0, 1, 0, 0]],
    [{ mediaBox: media, cropBox: [50, 100, 550, 700] }, [60, 120, 160, 170], [1, 0, 0, 1, 0, 0]],
    // Shown turned clockwise: the displayed bottom-left is the crop box's bottom-right.
    [{ mediaBox: media, rotate: 90 }, [530, 10, 580, 110], [0, 1, -1, 0, 0, 0]],
    [{ mediaBox: media, rotate: 180 }, [490, 730, 590, 780], [-1, 0, 0, -1, 0, 0]],
    [{ mediaBox: media, rotate: 270 }, [20, 690, 70, 790], [0, -1, 1, 0, 0, 0]],
    [{ mediaBox: media, rotate: -90 }, [20, 690, 70, 790], [0, -1, 1, 0, 0, 0]],
    [{ mediaBox: [0, 800, 600, 0], cropBox: [50, 100, 550, 700], rotate: 450 }, [480, 110, 530, 210], [0, 1, -1, 0, 0, 0]],
    // A crop box reaching beyond the media box: only their intersection is shown.
    [{ mediaBox: [0, 0, 300, 300], cropBox: [-100, -100, 200, 200] }, [10, 20, 110, 70], [1, 0, 0, 1, 0, 0]],
  ];
  for (const [geometry, rect, matrix] of cases) {
    let next = 40;
    const out = stampObjects(stamp, geometry, () => next++);
    assert.deepEqual(out.rect.map((n) => n.value), rect, JSON.stringify(geometry));
    const form = text(out.objects.get(out.form));
    assert.ok(form.includes(`/Matrix [${matrix.join(' ')}]`), `${JSON.stringify(geometry)}: ${form}`);
    assert.match(form, /^<<\/Type \/XObject \/Subtype \/Form \/BBox \[0 0 100 50\] /);
    assert.equal(out.objects.size, 2, 'the form and its font');
    assert.match(text(out.objects.get(41)), /\/BaseFont \/Helvetica \/Encoding \/WinAnsiEncoding/);
  }
  const refusals = [
    [{ mediaBox: [0, 0, 100, 100] }, 'invalid_request', /rect: \[10, 20, 100, 50\] leaves page 1, which is 100 × 100 points/],
    [{ mediaBox: [0, 0, 60, 600], rotate: 90 }, 'invalid_request', /600 × 60 points as displayed/],
    [{ mediaBox: [0, 0, 'a', 1] }, 'invalid_document', /no usable \/MediaBox/],
    [{ mediaBox: media, cropBox: [700, 900, 800, 1000] }, 'invalid_document', /CropBox lies outside/],
    [{ mediaBox: media, rotate: 45 }, 'invalid_document', /not a multiple of 90/],
  ];
  for (const [geometry, code, message] of refusals) {
    assert.throws(() => stampObjects(stamp, geometry, () => 1), (e) => e instanceof QuilloryError && e.code === code && message.test(e.message));
  }
});

test('the text: every Portuguese letter in WinAnsi, shrunk to fit the rectangle', async () => {
  const lines = ['ÁÀÂÃÉÊÍÓÔÕÚÇ', 'áàâãéêíóôõúç', 'Verifique em https://validar.iti.gov.br'];
  const shown = (rect) => stampObjects({ page: 1, rect, lines }, { mediaBox: [0, 0, 2000, 2000] }, (n => () => n++)(1)).objects.get(1);
  const content = text(shown([0, 0, 400, 100]));
  assert.ok(content.includes('<c1c0c2c3c9cacdd3d4d5dac7> Tj'));
  assert.ok(content.includes('<e1e0e2e3e9eaedf3f4f5fae7> Tj'));
  const size = (text) => Number(/\/F1 ([\d.]+) Tf/.exec(text)[1]);
  assert.equal(size(content), 12, 'room enough: 12 points');
  // The widest line is 15.895 em (the sum of its letters' widths in Helvetica's AFM): it sets the
  // size in a narrow box, less the padding of 6% of the box's smaller side.
  const narrow = size(text(shown([0, 0, 60, 100])));
  assert.ok(Math.abs(narrow - (60 - 2 * 3.6) / 15.895) < 0.01, `narrow: ${narrow}`);
  // In a low box the three lines set it.
  const low = size(text(shown([0, 0, 400, 12])));
  assert.ok(Math.abs(low - (12 - 2 * 1) / (1.2 * 2 + 0.925)) < 0.01, `low: ${low}`);
});

/** A PNG made here: chunks around rows filtered with each of PNG's five filters in turn. */
function png({ width, height, depth, colourType, rows, palette, transparency, interlace = 0 }) {
  const chunk = (type, data) => {
    const out = Buffer.alloc(12 + data.length);
    out.writeUInt32BE(data.length, 0);
    out.write(type, 4, 'latin1');
    Buffer.from(data).copy(out, 8);
    return out;  // readers here do not check the CRC; zero is left in its place
  };
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header.set([depth, colourType, 0, 0, interlace], 8);
  const bpp = Math.max(1, ({ 0: 1, 2: 3, 3: 1, 4: 2, 6: 4 }[colourType] * depth) >> 3);
  const filtered = rows.map((row, r) => {
    const kind = r % 5;
    const up = r ? rows[r - 1] : Buffer.alloc(row.length);
    const out = [kind];
    for (let i = 0; i < row.length; i++) {
      const left = i >= bpp ? row[i - bpp] : 0;
      const upLeft = i >= bpp ? up[i - bpp] : 0;
      const p = left + up[i] - upLeft;
      const paeth = Math.abs(p - left) <= Math.abs(p - up[i]) && Math.abs(p - left) <= Math.abs(p - upLeft) ? left
        : Math.abs(p - up[i]) <= Math.abs(p - upLeft) ? up[i] : upLeft;
      const predicted = [0, left, up[i], (left + up[i]) >> 1, paeth][kind];
      out.push((row[i] - predicted) & 0xff);
    }
    return Buffer.from(out);
  });
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]), chunk('IHDR', header),
    ...(palette ? [chunk('PLTE', palette)] : []), ...(transparency ? [chunk('tRNS', transparency)] : []),
    chunk('IDAT', deflateSync(Buffer.concat(filtered))), chunk('IEND', []),
  ]);
}

test('PNG: grey, RGB, palette, with alpha, tRNS or none, 1 to 16 bits: 8-bit colour and a soft mask when not opaque', async () => {
  const w = 3;
  const h = 5;
  const grey = [0, 85, 170, 255, 17, 34, 51, 68, 102, 119, 136, 153, 187, 204, 221];
  const cases = {
    'grey 8': { png: { depth: 8, colourType: 0, rows: [0, 1, 2, 3, 4].map((r) => grey.slice(3 * r, 3 * r + 3)) },
                colour: grey, alpha: undefined },
    'grey 2 bits': { png: { depth: 2, colourType: 0, rows: Array(h).fill([0b00011011]) },  // 0 1 2 (the 4th pixel is padding)
                     colour: Array(h).fill([0, 85, 170]).flat(), alpha: undefined },
    'grey 16, tRNS': { png: { depth: 16, colourType: 0, transparency: [0x12, 0x34],
                              rows: Array(h).fill([0x12, 0x34, 0xff, 0x00, 0x80, 0x01]) },
                       colour: Array(h).fill([0x12, 0xff, 0x80]).flat(), alpha: Array(h).fill([0, 255, 255]).flat() },
    'grey and alpha 8': { png: { depth: 8, colourType: 4, rows: Array(h).fill([10, 0, 20, 128, 30, 255]) },
                          colour: Array(h).fill([10, 20, 30]).flat(), alpha: Array(h).fill([0, 128, 255]).flat() },
    'RGB 8': { png: { depth: 8, colourType: 2, rows: Array(h).fill([1, 2, 3, 4, 5, 6, 250, 251, 252]) },
               colour: Array(h).fill([1, 2, 3, 4, 5, 6, 250, 251, 252]).flat(), alpha: undefined },
    'RGB 16, tRNS': { png: { depth: 16, colourType: 2, transparency: [0, 1, 0, 2, 0, 3],
                             rows: Array(h).fill([0, 1, 0, 2, 0, 3, 9, 0, 8, 0, 7, 0, 0, 1, 0, 2, 0, 4]) },
                      colour: Array(h).fill([0, 0, 0, 9, 8, 7, 0, 0, 0]).flat(), alpha: Array(h).fill([0, 255, 255]).flat() },
    'RGBA 8': { png: { depth: 8, colourType: 6, rows: Array(h).fill([9, 8, 7, 0, 6, 5, 4, 100, 3, 2, 1, 255]) },
                colour: Array(h).fill([9, 8, 7, 6, 5, 4, 3, 2, 1]).flat(), alpha: Array(h).fill([0, 100, 255]).flat() },
    'palette 4 bits, tRNS': { png: { depth: 4, colourType: 3, palette: [255, 0, 0, 0, 255, 0, 0, 0, 255], transparency: [255, 0],
                                     rows: Array(h).fill([0x01, 0x20]) },
                              colour: Array(h).fill([255, 0, 0, 0, 255, 0, 0, 0, 255]).flat(), alpha: Array(h).fill([255, 0, 255]).flat() },
    'palette 8, opaque': { png: { depth: 8, colourType: 3, palette: [1, 2, 3, 4, 5, 6], rows: Array(h).fill([1, 0, 1]) },
                           colour: Array(h).fill([4, 5, 6, 1, 2, 3, 4, 5, 6]).flat(), alpha: undefined },
  };
  for (const [name, { png: shape, colour, alpha }] of Object.entries(cases)) {
    const rows = shape.rows.map((r) => Buffer.from(r));
    const { image } = await readAppearance({ page: 1, rect: [0, 0, 10, 10], image: png({ width: w, height: h, ...shape, rows }) }, signing);
    const space = colour.length === w * h ? 'DeviceGray' : 'DeviceRGB';
    assert.match(entries(image), new RegExp(`/Width 3 /Height 5 /ColorSpace /${space} /BitsPerComponent 8 /Filter /FlateDecode`), name);
    assert.deepEqual([...inflateSync(image.data)], colour, `${name}: colour`);
    assert.deepEqual(image.mask && [...inflateSync(image.mask.data)], alpha, `${name}: soft mask`);
  }
  // Written as the appearance's image, with its mask.
  const { image } = await readAppearance({ page: 1, rect: [0, 0, 10, 10], image: png({ width: w, height: h, ...cases['RGBA 8'].png,
                                                                                      rows: cases['RGBA 8'].png.rows.map((r) => Buffer.from(r)) }) }, signing);
  let next = 1;
  const out = stampObjects({ page: 1, rect: [0, 0, 100, 40], lines: [], image }, { mediaBox: [0, 0, 200, 200] }, () => next++);
  assert.deepEqual([...out.objects.keys()].sort(), [1, 2, 3, 4]);
  assert.match(text(out.objects.get(1)), /\/XObject <<\/Im1 3 0 R>>/);
  assert.match(text(out.objects.get(3)), /\/SMask 4 0 R/);
  assert.match(text(out.objects.get(1)), /cm \/Im1 Do/);
});

test('JPEG: passed through, its size and colours read from the frame header', async () => {
  const segment = (marker, body) => Buffer.concat([Buffer.from([0xff, marker, (body.length + 2) >> 8, (body.length + 2) & 255]), Buffer.from(body)]);
  const jpeg = (components, { adobe = false, precision = 8 } = {}) => Buffer.concat([
    Buffer.from([0xff, 0xd8]), segment(0xe0, [...Buffer.from('JFIF\0'), 1, 1, 0, 0, 1, 0, 1, 0, 0]),
    ...(adobe ? [segment(0xee, [...Buffer.from('Adobe'), 0, 100, 0, 0, 0, 0, 2])] : []),
    segment(0xdb, Array(65).fill(1)),
    segment(0xc2, [precision, 0x01, 0x2c, 0x02, 0x58, components, ...Array(3 * components).fill(1)]),  // 600 × 300, progressive
    Buffer.from([0xff, 0xd9]),
  ]);
  for (const [components, adobe, expected] of [[1, false, '/ColorSpace /DeviceGray'], [3, false, '/ColorSpace /DeviceRGB'],
                                              [4, true, '/ColorSpace /DeviceCMYK /BitsPerComponent 8 /Decode [1 0 1 0 1 0 1 0]']]) {
    const bytes = jpeg(components, { adobe });
    const { image } = await readAppearance({ page: 1, rect: [0, 0, 10, 10], image: new Blob([bytes]) }, signing);
    assert.ok(entries(image).includes(`/Width 600 /Height 300 ${expected}`), entries(image));
    assert.match(entries(image), /\/Filter \/DCTDecode$/);
    assert.ok(Buffer.from(image.data).equals(bytes), 'the file as it is');
    assert.equal(image.mask, undefined);
  }
});

test('refusals: invalid_request naming what is wrong', async () => {
  const rows = [Buffer.from([1, 2, 3])];
  const cases = [
    [null, /must be an object/],
    [{ rect: [0, 0, 1, 1] }, /page: must be a page number/],
    [{ page: 0, rect: [0, 0, 1, 1] }, /page: must be a page number/],
    [{ page: 1.5, rect: [0, 0, 1, 1] }, /page: must be a page number/],
    [{ page: 1 }, /rect: must be \[x, y, width, height\]/],
    [{ page: 1, rect: [0, 0, 0, 10] }, /width and height above 0/],
    [{ page: 1, rect: [0, 0, 10, Infinity] }, /rect/],
    [{ page: 1, rect: ['0', 0, 10, 10] }, /rect/],
    [{ page: 1, rect: [0, 0, 10, 10], lines: 'Olá' }, /lines: must be an array/],
    [{ page: 1, rect: [0, 0, 10, 10], lines: ['um\ndois'] }, /lines\[0\]: must be a text of up to 200 characters on one line/],
    [{ page: 1, rect: [0, 0, 10, 10], lines: ['ok', 'x'.repeat(201)] }, /lines\[1\]/],
    [{ page: 1, rect: [0, 0, 10, 10], lines: ['Assinado ✓'] }, /lines\[0\]: "Assinado ✓" has a character the stamp's font \(WinAnsi\) does not have/],
    [{ page: 1, rect: [0, 0, 10, 10], lines: [] }, /would show nothing/],
    [{ page: 1, rect: [0, 0, 10, 10], image: 'logo.png' }, /image: must be a JPEG or PNG/],
    [{ page: 1, rect: [0, 0, 10, 10], image: new Uint8Array([1, 2, 3, 4, 5, 6, 7, 8, 9]) }, /image: not a JPEG or PNG/],
    [{ page: 1, rect: [0, 0, 10, 10], image: png({ width: 3, height: 1, depth: 8, colourType: 0, rows, interlace: 1 }) }, /interlaced/],
    [{ page: 1, rect: [0, 0, 10, 10], image: png({ width: 3, height: 1, depth: 16, colourType: 3, rows, palette: [0, 0, 0] }) },
     /unknown colour type or bit depth/],
    [{ page: 1, rect: [0, 0, 10, 10], image: png({ width: 5000, height: 5000, depth: 8, colourType: 0, rows }) }, /16 megapixels/],
    [{ page: 1, rect: [0, 0, 10, 10], image: png({ width: 3, height: 2, depth: 8, colourType: 0, rows }) }, /cut short/],
    // Data past the rows its header gives is never inflated: a small file cannot ask for a poster's memory.
    [{ page: 1, rect: [0, 0, 10, 10], image: png({ width: 3, height: 1, depth: 8, colourType: 0, rows: [...rows, ...rows] }) },
     /longer than its size/],
    [{ page: 1, rect: [0, 0, 10, 10], image: png({ width: 3, height: 1, depth: 8, colourType: 3, rows: [Buffer.from([0, 1, 5])], palette: [0, 0, 0, 1, 1, 1] }) },
     /outside its palette/],
    [{ page: 1, rect: [0, 0, 10, 10], image: Buffer.from([0xff, 0xd8, 0xff, 0xc0, 0, 11, 12, 0, 1, 0, 1, 1, 0, 0, 0]) }, /8-bit grey, RGB or CMYK/],
    [{ page: 1, rect: [0, 0, 10, 10], image: Buffer.from([0xff, 0xd8, 0xff, 0xd9]) }, /without a frame header/],
  ];
  for (const [appearance, message] of cases) {
    await assert.rejects(readAppearance(appearance, signing),
                         (e) => e instanceof QuilloryError && e.code === 'invalid_request' && /^appearance: /.test(e.message) &&
                                message.test(e.message), String(message));
  }
});
