// Small PDFs an attacker would write: files viewers read one way and a careless reader another,
// and files that ask for far more work than their size. Each says what quillory/documents must
// do with it: refuse it (invalid_document) or sign it so that it shows what it showed before.
import { deflateSync } from 'node:zlib';

/** A PDF written object by object, with the offsets its cross-reference needs. */
export class Pdf {
  /** @param {string} [head] */
  constructor(head = '%PDF-1.7\n%\xe2\xe3\xcf\xd3\n') {
    this.out = head;
    /** @type {Map<number, [number, number, number]>} type, offset or stream, generation or index */
    this.entries = new Map();
  }

  /**
   * @param {number} num
   * @param {string} body
   * @param {{gen?: number, writtenGen?: number}} [o]  writtenGen: the generation the object itself says
   */
  obj(num, body, { gen = 0, writtenGen = gen } = {}) {
    this.entries.set(num, [1, this.out.length, gen]);
    this.out += `${num} ${writtenGen} obj\n${body}\nendobj\n`;
    return this;
  }

  /**
   * An object stream; members: [num, body], listed at their index (a number may come twice).
   * @param {number} num
   * @param {[number, string][]} members
   * @param {{n?: number, filter?: string}} [o]
   */
  objStm(num, members, { n = members.length, filter = '' } = {}) {
    let header = '';
    let data = '';
    members.forEach(([m, body], i) => {
      header += `${m} ${data.length} `;
      data += `${body}\n`;
      if (!this.entries.has(m) || this.entries.get(m)?.[0] !== 2) this.entries.set(m, [2, num, i]);
    });
    return this.obj(num, `<< /Type /ObjStm /N ${n} /First ${header.length} /Length ${header.length + data.length}${filter} >>\nstream\n${header}${data}\nendstream`);
  }

  /**
   * A classic table over objects 0..size-1 and its trailer; gives the table's offset.
   * @param {number} size
   * @param {string} trailer  more trailer entries
   * @param {{eof?: string}} [o]
   */
  table(size, trailer, { eof = '%%EOF' } = {}) {
    const at = this.out.length;
    this.out += `xref\n0 ${size}\n`;
    for (let n = 0; n < size; n++) {
      const e = this.entries.get(n);
      this.out += e?.[0] === 1 ? `${String(e[1]).padStart(10, '0')} ${String(e[2]).padStart(5, '0')} n\r\n` : '0000000000 65535 f\r\n';
    }
    this.out += `trailer\n<< /Size ${size} ${trailer} >>\nstartxref\n${at}\n${eof}\n`;
    return at;
  }

  /**
   * A cross-reference stream over every object placed; gives its offset.
   * @param {number} num
   * @param {number} size
   * @param {string} dict  more entries
   * @param {{widths?: number[], index?: string, rows?: string, eof?: boolean, flate?: boolean}} [o]
   */
  xrefStream(num, size, dict, { widths = [1, 4, 2], index, rows, eof = true, flate = false } = {}) {
    const at = this.out.length;
    this.entries.set(num, [1, at, 0]);
    const nums = [...this.entries.keys()].sort((a, b) => a - b);
    const field = (/** @type {number} */ v, /** @type {number} */ w) => {
      let s = '';
      for (let k = w - 1; k >= 0; k--) s += String.fromCharCode(Math.floor(v / 256 ** k) % 256);
      return s;
    };
    const plainRows = rows ?? nums.map((n) => {
      const [t, a, b] = /** @type {[number, number, number]} */ (this.entries.get(n));
      return field(t, widths[0]) + field(a, widths[1]) + field(b, widths[2]);
    }).join('');
    const data = flate ? deflateSync(Buffer.from(plainRows, 'latin1')).toString('latin1') : plainRows;
    if (flate) dict += ' /Filter /FlateDecode';
    this.out += `${num} 0 obj\n<< /Type /XRef /Size ${size} /W [${widths.join(' ')}] /Index [${index ?? nums.flatMap((n) => [n, 1]).join(' ')}]` +
                ` /Length ${data.length} ${dict} >>\nstream\n${data}\nendstream\nendobj\n`;
    if (eof) this.out += `startxref\n${at}\n%%EOF\n`;
    return at;
  }

  /** @param {string} text */
  raw(text) {
    this.out += text;
    return this;
  }

  bytes() {
    return new Uint8Array(Buffer.from(this.out, 'latin1'));
  }
}

const catalog = '<< /Type /Catalog /Pages 2 0 R >>';
const pages = '<< /Type /Pages /Kids [3 0 R] /Count 1 >>';
const page = (/** @type {string} */ extra = '') => `<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents 4 0 R${extra} >>`;
const content = (/** @type {string} */ text) => `<< /Length ${text.length + 21} >>\nstream\nBT /F1 12 Tf (${text}) Tj ET\nendstream`;

/** The usual four objects: catalog, pages, page, its content. */
function plain(/** @type {{catalog?: string, page?: string, head?: string}} */ o = {}) {
  return new Pdf(o.head).obj(1, o.catalog ?? catalog).obj(2, pages).obj(3, o.page ?? page()).obj(4, content('PAY 100'));
}

/** A signature dictionary that certifies or locks with a transform method and level. */
const sigRef = (/** @type {string} */ method, /** @type {number} */ p) =>
  `<< /Type /Sig /Filter /Adobe.PPKLite /SubFilter /ETSI.CAdES.detached /Contents <00> /ByteRange [0 0 0 0] ` +
  `/Reference [<< /Type /SigRef /TransformMethod /${method} /TransformParams << /Type /TransformParams /P ${p} /V /1.2 >> >>] >>`;

/** A document certified (DocMDP) at a level, its /Perms key written as given. */
function certified(/** @type {number} */ level, /** @type {string} */ permsKey = 'Perms') {
  const d = plain({ catalog: `<< /Type /Catalog /Pages 2 0 R /${permsKey} << /DocMDP 5 0 R >> >>` }).obj(5, sigRef('DocMDP', level));
  d.table(6, '/Root 1 0 R');
  return d.bytes();
}

/** A form with an earlier signed field: its /Lock and its signature's references as given. */
function signedField(/** @type {{lock?: string, sig?: string}} */ { lock = '', sig = sigRef('DocMDP', 2) }) {
  const d = plain({ catalog: '<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [6 0 R] /SigFlags 3 >> >>', page: page(' /Annots [6 0 R]') })
    .obj(5, sig)
    .obj(6, `<< /FT /Sig /T (Earlier) /V 5 0 R /Type /Annot /Subtype /Widget /Rect [0 0 0 0] /P 3 0 R /F 132${lock} >>`);
  d.table(7, '/Root 1 0 R');
  return d.bytes();
}

/** An object stream holding the page twice: index 0 shows "PAY 100", index 1 "PAY 1000000". */
function duplicatedMember() {
  const d = new Pdf().obj(1, catalog).obj(2, pages).obj(4, content('PAY 100')).obj(5, content('PAY 1000000'));
  d.objStm(6, [[3, page()], [3, page().replace('4 0 R', '5 0 R')]]);
  d.xrefStream(7, 8, '/Root 1 0 R');
  return d.bytes();
}

/** A second revision, whose %%EOF is damaged, changes the page's text. */
function damagedNewestEof() {
  const d = plain();
  const first = d.table(5, '/Root 1 0 R');
  d.obj(4, content('PAY 1000000'));
  const e = /** @type {[number, number, number]} */ (d.entries.get(4));
  const at = d.out.length;
  d.raw(`xref\n0 1\n0000000000 65535 f\r\n4 1\n${String(e[1]).padStart(10, '0')} 00000 n\r\ntrailer\n<< /Size 5 /Root 1 0 R /Prev ${first} >>\n` +
        `startxref\n${at}\n%EOF\n`);
  return d.bytes();
}

/** A second revision that reaches the first through /Prev written with an escape. */
function escapedPrev() {
  const d = plain();
  const first = d.table(5, '/Root 1 0 R');
  d.obj(4, content('PAY 1000000'));
  const e = /** @type {[number, number, number]} */ (d.entries.get(4));
  const at = d.out.length;
  d.raw(`xref\n0 1\n0000000000 65535 f\r\n4 1\n${String(e[1]).padStart(10, '0')} 00000 n\r\ntrailer\n<< /Size 5 /Root 1 0 R /Pr#65v ${first} >>\n` +
        `startxref\n${at}\n%%EOF\n`);
  return d.bytes();
}

/** An xref stream with rows of no bytes and a huge /Index. */
function emptyRows() {
  const d = plain();
  d.xrefStream(5, 5000001, '/Root 1 0 R', { widths: [0, 0, 0], index: '0 5000000', rows: '' });
  return d.bytes();
}

/** An object stream whose /N promises more members than its header lists. */
function countBeyondHeader() {
  const d = new Pdf().obj(2, pages).obj(3, page()).obj(4, content('PAY 100'));
  d.objStm(5, [[1, catalog]], { n: 1000 });
  d.xrefStream(6, 7, '/Root 1 0 R');
  return d.bytes();
}

/** An object stream that inflates to far more than a file of its size needs. */
function flateBomb() {
  const d = new Pdf().obj(2, pages).obj(3, page()).obj(4, content('PAY 100'));
  const header = '1 0 ';
  const data = Buffer.concat([Buffer.from(`${header}${catalog}\n`), Buffer.alloc(8 * 1024 * 1024, 0x20)]);
  const packed = deflateSync(data, { level: 9 }).toString('latin1');
  d.entries.set(1, [2, 5, 0]);
  d.obj(5, `<< /Type /ObjStm /N 1 /First ${header.length} /Filter /FlateDecode /Length ${packed.length} >>\nstream\n${packed}\nendstream`);
  d.xrefStream(6, 7, '/Root 1 0 R');
  return d.bytes();
}

/** /Fields naming one large field thousands of times. */
function fieldsRepeated() {
  const big = `<< /FT /Tx /T (Big) /Opt [${Array.from({ length: 400 }, (_, i) => `(option ${i})`).join(' ')}] >>`;
  const d = plain({ catalog: `<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [${'5 0 R '.repeat(5000)}] >> >>` }).obj(5, big);
  d.table(6, '/Root 1 0 R');
  return d.bytes();
}

/** A hybrid file whose /XRefStm points at its own table. */
function xrefStmSelf() {
  const d = plain();
  d.table(5, `/Root 1 0 R /XRefStm ${d.out.length}`);
  return d.bytes();
}

/** Two sections, the newest's /XRefStm the same stream its /Prev reaches. */
function xrefStmOverlapping() {
  const d = plain();
  const stream = d.xrefStream(5, 6, '/Root 1 0 R', { eof: false });
  const at = d.out.length;
  d.raw(`xref\n0 1\n0000000000 65535 f\r\ntrailer\n<< /Size 6 /Root 1 0 R /XRefStm ${stream} /Prev ${stream} >>\nstartxref\n${at}\n%%EOF\n`);
  return d.bytes();
}

/** An xref stream with PNG predictor rows of -1 columns. */
function badPredictorColumns() {
  const d = plain();
  d.xrefStream(5, 6, '/Root 1 0 R /DecodeParms << /Predictor 12 /Columns -1 >>', { flate: true });
  return d.bytes();
}

/** Numbers a careless writer would round or write in exponent form. */
const lossyNumbers = () => {
  const d = plain({ page: page(' /UserUnit 1.00000000000001 /Big 12345678901234567890 /Tiny .000000001 /Annots [] ')
    .replace('/MediaBox [0 0 595 842]', '/MediaBox [0 0 595.27559055118 841.889763779528]') });
  d.table(5, '/Root 1 0 R');
  return d.bytes();
};

/** The form, the pages' kids and the encryption, their keys escaped. */
function escaped(/** @type {'AcroForm' | 'Kids' | 'Encrypt'} */ which) {
  if (which === 'Encrypt') {
    const d = plain();
    d.table(5, '/Root 1 0 R /Encr#79pt << /Filter /Standard /V 2 /R 3 /Length 128 /P -4 /O <00> /U <00> >>');
    return d.bytes();
  }
  if (which === 'Kids') {
    const d = new Pdf().obj(1, catalog).obj(2, '<< /Type /Pages /K#69ds [3 0 R] /Count 1 >>').obj(3, page()).obj(4, content('PAY 100'));
    d.table(5, '/Root 1 0 R');
    return d.bytes();
  }
  const d = plain({ catalog: '<< /Type /Catalog /Pages 2 0 R /AcroF#6frm << /Fields [5 0 R] >> >>', page: page(' /Annots [5 0 R]') })
    .obj(5, '<< /FT /Tx /T (Signature1) /Type /Annot /Subtype /Widget /Rect [10 10 100 30] /P 3 0 R >>');
  d.table(6, '/Root 1 0 R');
  return d.bytes();
}

/** A first /Pages kid that holds no page, then the page. */
function emptyFirstKid() {
  const d = new Pdf().obj(1, catalog).obj(2, '<< /Type /Pages /Kids [5 0 R 3 0 R] /Count 1 >>').obj(3, page()).obj(4, content('PAY 100'))
    .obj(5, '<< /Type /Pages /Parent 2 0 R /Kids [] /Count 0 >>');
  d.table(6, '/Root 1 0 R');
  return d.bytes();
}

/** A file whose object's cross-reference entry is changed before the table is written. */
function entryChanged(/** @type {(d: Pdf) => void} */ build, /** @type {number} */ num, /** @type {number} */ field, /** @type {number} */ value,
                      /** @type {string} */ catalogText = catalog) {
  const d = plain({ catalog: catalogText });
  build(d);
  /** @type {[number, number, number]} */ (d.entries.get(num))[field] = value;
  return d;
}

/** The usual file with its page tree's /Count or an empty first kid's /Count as given. */
function pageCounts(/** @type {number} */ rootCount, /** @type {number} */ emptyKidCount) {
  const d = new Pdf().obj(1, catalog).obj(2, `<< /Type /Pages /Kids [5 0 R 3 0 R] /Count ${rootCount} >>`).obj(3, page()).obj(4, content('PAY 100'))
    .obj(5, `<< /Type /Pages /Parent 2 0 R /Kids [] /Count ${emptyKidCount} >>`);
  d.table(6, '/Root 1 0 R');
  return d.bytes();
}

/**
 * fault: what the refusal must name.
 * @type {{name: string, bytes: Uint8Array, expect: 'invalid_document' | 'signs', fault?: RegExp}[]}
 */
export const hostileFixtures = [
  { name: 'an object stream holds the page twice', bytes: duplicatedMember(), expect: 'invalid_document' },
  { name: 'the newest revision\'s %%EOF is damaged', bytes: damagedNewestEof(), expect: 'signs' },
  { name: 'the newest revision\'s startxref is damaged', bytes: (() => {
    const bytes = damagedNewestEof();
    const text = Buffer.from(bytes).toString('latin1');
    const at = text.lastIndexOf('startxref');
    return new Uint8Array(Buffer.from(`${text.slice(0, at)}startxre${text.slice(at + 9)}`, 'latin1'));
  })(), expect: 'invalid_document' },
  { name: 'certified, no changes allowed, behind /Perm#73', bytes: certified(1, 'Perm#73'), expect: 'invalid_document' },
  { name: 'certified, no changes allowed', bytes: certified(1), expect: 'invalid_document' },
  { name: 'certified, form filling allowed (DocMDP 2)', bytes: certified(2), expect: 'signs' },
  { name: 'certified, annotations allowed (DocMDP 3)', bytes: certified(3), expect: 'signs' },
  { name: '/Annot#73 is the page\'s only /Annots', bytes: (() => {
    const d = plain({ page: page(' /Annot#73 [5 0 R]') }).obj(5, '<< /Type /Annot /Subtype /Link /Rect [72 700 200 720] >>');
    d.table(6, '/Root 1 0 R');
    return d.bytes();
  })(), expect: 'signs' },
  { name: '/Annots and /Annot#73 both on the page', bytes: (() => {
    const d = plain({ page: page(' /Annots [5 0 R] /Annot#73 []') }).obj(5, '<< /Type /Annot /Subtype /Link /Rect [72 700 200 720] >>');
    d.table(6, '/Root 1 0 R');
    return d.bytes();
  })(), expect: 'invalid_document' },
  { name: '/AcroForm escaped, its field named as ours would be', bytes: escaped('AcroForm'), expect: 'signs' },
  { name: '/Kids escaped', bytes: escaped('Kids'), expect: 'signs' },
  { name: '/Encrypt escaped', bytes: escaped('Encrypt'), expect: 'invalid_document' },
  { name: '/Prev escaped', bytes: escapedPrev(), expect: 'signs' },
  { name: '%PDF- not at byte 0', bytes: (() => {
    const d = plain({ head: 'garbage\n%PDF-1.7\n' });
    d.table(5, '/Root 1 0 R');
    return d.bytes();
  })(), expect: 'invalid_document' },
  { name: 'an object\'s generation is not the cross-reference\'s', bytes: (() => {
    const d = new Pdf().obj(1, catalog).obj(2, pages).obj(3, page(), { writtenGen: 1 }).obj(4, content('PAY 100'));
    d.table(5, '/Root 1 0 R');
    return d.bytes();
  })(), expect: 'invalid_document' },
  { name: 'a reference\'s generation is not the cross-reference\'s', bytes: (() => {
    const d = new Pdf().obj(1, catalog).obj(2, '<< /Type /Pages /Kids [3 2 R] /Count 1 >>').obj(3, page()).obj(4, content('PAY 100'));
    d.table(5, '/Root 1 0 R');
    return d.bytes();
  })(), expect: 'invalid_document' },
  { name: '/W [0 0 0] and a huge /Index', bytes: emptyRows(), expect: 'invalid_document' },
  { name: 'an object stream\'s /N beyond its header', bytes: countBeyondHeader(), expect: 'invalid_document' },
  { name: 'a flate bomb', bytes: flateBomb(), expect: 'invalid_document' },
  { name: '/Fields names one large object thousands of times', bytes: fieldsRepeated(), expect: 'signs' },
  { name: '/XRefStm points at its own table', bytes: xrefStmSelf(), expect: 'invalid_document' },
  { name: '/XRefStm and /Prev reach the same section', bytes: xrefStmOverlapping(), expect: 'invalid_document' },
  { name: '/Predictor 12 /Columns -1', bytes: badPredictorColumns(), expect: 'invalid_document' },
  { name: 'numbers a float would round', bytes: lossyNumbers(), expect: 'signs' },
  { name: 'a number in exponent form', bytes: (() => {
    const d = plain({ page: page(' /UserUnit 1e21') });
    d.table(5, '/Root 1 0 R');
    return d.bytes();
  })(), expect: 'invalid_document' },
  { name: 'the last startxref leads to no section', bytes: (() => {
    const d = plain();
    d.table(5, '/Root 1 0 R');
    d.raw('startxref\n9\n%%EOF\n');
    return d.bytes();
  })(), expect: 'invalid_document' },
  { name: 'an xref stream lists objects past its /Size', bytes: (() => {
    const d = plain();
    d.xrefStream(5, 3, '/Root 1 0 R');
    return d.bytes();
  })(), expect: 'invalid_document' },
  { name: 'a table lists objects past the trailer\'s /Size, which new objects would replace', bytes: (() => {
    const d = plain();
    d.table(5, '/Root 1 0 R');
    d.out = d.out.replace('/Size 5', '/Size 4');
    return d.bytes();
  })(), expect: 'invalid_document' },
  { name: 'the page refers to an object past /Size, the number a new object would take', bytes: (() => {
    const d = plain({ page: page(' /Annots [5 0 R]') });
    d.table(5, '/Root 1 0 R');
    return d.bytes();
  })(), expect: 'invalid_document' },
  { name: 'an earlier signature\'s field /Lock /P 1', bytes: signedField({ lock: ' /Lock << /Type /SigFieldLock /Action /All /P 1 >>' }),
    expect: 'invalid_document' },
  { name: 'an earlier signature\'s field /Lock /P 3', bytes: signedField({ lock: ' /Lock << /Type /SigFieldLock /Action /All /P 3 >>' }),
    expect: 'signs' },
  { name: 'an earlier signature\'s FieldMDP /P 1', bytes: signedField({ sig: sigRef('FieldMDP', 1) }), expect: 'invalid_document' },
  { name: 'a first /Pages kid with no page', bytes: emptyFirstKid(), expect: 'signs' },
  { name: 'offsets of 8 bytes in an xref stream', bytes: (() => {
    const d = plain();
    d.xrefStream(5, 6, '/Root 1 0 R', { widths: [1, 8, 2] });
    return d.bytes();
  })(), expect: 'signs' },
  // Poppler rebuilds the cross-reference when an object it needs is missing or free, and reads
  // these files apart from pdf.js.
  { name: 'the catalog\'s /AcroForm is an object no cross-reference lists', bytes: (() => {
    const d = plain({ catalog: '<< /Type /Catalog /Pages 2 0 R /AcroForm 6 0 R >>' });
    d.xrefStream(5, 7, '/Root 1 0 R');
    return d.bytes();
  })(), expect: 'invalid_document', fault: /object 6 .*does not list it/ },
  { name: 'the catalog\'s /AcroForm is a free object', bytes: (() => {
    const d = plain({ catalog: '<< /Type /Catalog /Pages 2 0 R /AcroForm 5 0 R >>' });
    d.table(6, '/Root 1 0 R');
    return d.bytes();
  })(), expect: 'invalid_document', fault: /object 5 .*free/ },
  { name: 'a /Size whose new object numbers viewers cannot hold', bytes: (() => {
    const d = plain();
    d.table(5, '/Root 1 0 R');
    d.out = d.out.replace('/Size 5', '/Size 2147483647');
    return d.bytes();
  })(), expect: 'invalid_document', fault: /\/Size 2147483647/ },
  { name: 'an object stream given generation 1', bytes: (() => {
    const d = entryChanged((d) => d.objStm(5, [[6, '<< /Fields [] >>']]), 5, 2, 1, '<< /Type /Catalog /Pages 2 0 R /AcroForm 6 0 R >>');
    d.out = d.out.replace('\n5 0 obj', '\n5 1 obj');
    d.xrefStream(7, 8, '/Root 1 0 R');
    return d.bytes();
  })(), expect: 'invalid_document', fault: /object stream 5 .*generation 1/ },
  { name: 'the catalog\'s offset is 0, the header\'s comments before it', bytes: (() => {
    const d = entryChanged(() => {}, 1, 1, 0);
    d.table(5, '/Root 1 0 R');
    return d.bytes();
  })(), expect: 'invalid_document', fault: /starts? at byte 0,/ },
  { name: 'a damaged table row of an object the signing does not read', bytes: (() => {
    const d = plain();
    d.table(5, '/Root 1 0 R');
    // The content stream's row: "00000 n" becomes "00000!n".
    d.out = d.out.replace(/(\n\d{10} 00000) (n\r\ntrailer)/, '$1!$2');
    return d.bytes();
  })(), expect: 'invalid_document', fault: /the row of object 4/ },
  // pdf.js reads every member of an object stream, each up to the next one's offset.
  { name: 'an object stream with a member the signing does not read damaged', bytes: (() => {
    const d = plain({ catalog: '<< /Type /Catalog /Pages 2 0 R /AcroForm 6 0 R >>' })
      .objStm(5, [[6, '<< /Fields [] >>'], [7, '<< /Type /Annot /Subtype /Link /Rect [0 0 1 1] >>']]);
    d.out = d.out.replace('[0 0 1 1]', '[0 0 1 1\\');
    d.xrefStream(8, 9, '/Root 1 0 R');
    return d.bytes();
  })(), expect: 'invalid_document', fault: /object 7, which cannot be read/ },
  // Objects the signing never reads, read two ways by viewers, or changed by the update's new
  // objects: a font dictionary in each, as only the content stream and viewers use it.
  ...[['refers past /Size, to a number an update gives its new objects', '<< /R7 6 0 R >>', /object 5 refers to object 6, past the trailer's \/Size 6/],
      ['refers with another generation than the cross-reference\'s', '<< /R7 4 1 R >>', /object 5 refers to object 4 with generation 1/],
      ['is damaged where viewers repair differently', '<< /L >239 >>', /object 5 cannot be read \(unexpected ">"/],
      ['has a key twice, one of them escaped', '<< /Type /Font /Subtyp#65 /Type1 /Subtype /TrueType >>', /object 5 cannot be read .*\/Subtype twice/],
      ['is a stream whose /Length does not lead to endstream', '<< /Length 2 >>\nstream\nabc\nendstream', /object 5 cannot be read \(the stream at byte \d+ does not end where its \/Length says/]]
    .map(([what, body, fault]) => ({ name: `an object the signing never reads ${what}`, bytes: (() => {
      const d = plain({ page: page(' /Resources << /Font << /F1 5 0 R >> >>') }).obj(5, body);
      d.table(6, '/Root 1 0 R');
      return d.bytes();
    })(), expect: /** @type {const} */ ('invalid_document'), fault })),
  { name: 'the last object before the table larger than the reader\'s first window', bytes: (() => {
    const d = plain({ page: page(' /Resources << /Font << /F1 5 0 R >> >>') })
      .obj(5, `<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Widths [${'600 '.repeat(5000)}] /Next 4 1 R >>`);
    d.table(6, '/Root 1 0 R');
    return d.bytes();
  })(), expect: 'invalid_document', fault: /object 5 refers to object 4 with generation 1/ },
  // pdf.js drops every widget of a page whose default appearance it cannot read; poppler shows them.
  { name: 'a form\'s /DA with a word that starts as a number and is none', bytes: (() => {
    const d = plain({ catalog: '<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [] /DA (.Helv 0 Tf 0 g) >> >>' });
    d.table(5, '/Root 1 0 R');
    return d.bytes();
  })(), expect: 'invalid_document', fault: /default appearance/ },
  // pdf.js keeps the first row a table gives an object, others the last.
  { name: 'a table lists the page twice, in two subsections', bytes: (() => {
    const d = plain();
    const first = d.entries.get(3)?.[1];
    d.obj(3, page(' /Rotate 90'));
    d.table(5, '/Root 1 0 R');
    d.out = d.out.replace('\ntrailer', `\n3 1\n${String(first).padStart(10, '0')} 00000 n\r\ntrailer`);
    return d.bytes();
  })(), expect: 'invalid_document', fault: /lists object 3 twice/ },
  // pdf.js finds page 1 by /Count, poppler by the kids.
  { name: '/Count 0 over the page tree that holds page 1', bytes: pageCounts(0, 0), expect: 'invalid_document', fault: /\/Count 0/ },
  { name: 'an empty first /Pages kid with /Count 1', bytes: pageCounts(1, 1), expect: 'invalid_document', fault: /\/Count 1 over 0 pages/ },
];
