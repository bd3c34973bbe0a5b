// Reads what an incremental update needs of a PDF: the trailer, every cross-reference section
// (classic tables, streams, hybrid files), and the objects asked for, also from object streams.
// It never repairs: a file whose cross-reference does not lead to its objects is refused, since
// an update written over a guessed structure would not say what the signer saw.
import { describe } from './bytes.js';
import { Lexer, Name, Ref, SyntaxFault, latin1 } from './pdf-objects.js';

/**
 * @typedef {import('./pdf-types.js').PdfValue} PdfValue
 * @typedef {import('./pdf-types.js').PdfDict} PdfDict
 * @typedef {{type: 0} | {type: 1, offset: number, gen: number} | {type: 2, stream: number, index: number}} XrefEntry
 * @typedef {{dict: PdfDict, data: Uint8Array}} PdfStream
 */

/** A PDF open for reading. */
export class PdfFile {
  /** @param {Uint8Array} bytes */
  constructor(bytes) {
    this.bytes = bytes;
    /** @type {Map<number, XrefEntry>} */
    this.xref = new Map();
    /** @type {PdfDict} the newest trailer */
    this.trailer = new Map();
    this.startxref = 0;
    /** whether the newest section is a cross-reference stream */
    this.xrefIsStream = false;
    /** @type {Map<number, Map<number, PdfValue>>} */
    this.objectStreams = new Map();
  }

  /**
   * @param {Uint8Array} bytes
   * @returns {Promise<PdfFile>}
   */
  static async open(bytes) {
    const file = new PdfFile(bytes);
    const head = latin1(bytes.subarray(0, 1024));
    if (!/%PDF-\d\.\d/.test(head)) throw new SyntaxFault('not a PDF: no %PDF- header');
    // Some writers leave bytes after the last %%EOF; a reader looks back a little way for it.
    const tail = latin1(bytes.subarray(Math.max(0, bytes.length - 65536)));
    const found = /startxref\s+(\d+)\s+%%EOF/g;
    let match;
    let last;
    while ((match = found.exec(tail))) last = match;
    if (!last) throw new SyntaxFault('damaged cross-reference: no startxref at the end of the file');
    file.startxref = Number(last[1]);
    await file.readSections();
    return file;
  }

  async readSections() {
    const seen = new Set();
    /** @type {number | undefined} */
    let offset = this.startxref;
    let newest = true;
    while (offset !== undefined) {
      if (seen.has(offset) || seen.size > 10000) throw new SyntaxFault('damaged cross-reference: its sections loop');
      seen.add(offset);
      const section = await this.readSection(offset);
      for (const [num, entry] of section.entries) if (!this.xref.has(num)) this.xref.set(num, entry);
      if (newest) {
        this.trailer = section.trailer;
        this.xrefIsStream = section.isStream;
        newest = false;
      }
      const prev = section.trailer.get('Prev');
      offset = typeof prev === 'number' ? prev : undefined;
    }
    if (!(this.trailer.get('Root') instanceof Ref)) throw new SyntaxFault('damaged cross-reference: no /Root');
  }

  /**
   * @param {number} offset
   * @returns {Promise<{entries: Map<number, XrefEntry>, trailer: PdfDict, isStream: boolean}>}
   */
  async readSection(offset) {
    if (!Number.isSafeInteger(offset) || offset < 0 || offset >= this.bytes.length) {
      throw new SyntaxFault(`damaged cross-reference: a section at byte ${offset}, outside the file`);
    }
    const lexer = new Lexer(this.bytes, offset);
    lexer.skip();
    if (latin1(this.bytes.subarray(lexer.at, lexer.at + 4)) === 'xref') {
      lexer.at += 4;
      const entries = this.readTable(lexer);
      const trailer = lexer.value();
      if (!(trailer instanceof Map)) throw new SyntaxFault('damaged cross-reference: no trailer dictionary');
      const hybrid = trailer.get('XRefStm');
      if (typeof hybrid === 'number') {
        // Objects the table lists as free may live in the stream's object streams.
        for (const [num, entry] of (await this.readSection(hybrid)).entries) {
          if (entry.type !== 0 && entries.get(num)?.type !== 1) entries.set(num, entry);
        }
      }
      return { entries, trailer, isStream: false };
    }
    let stream;
    try {
      stream = await this.streamAt(offset);
    } catch (e) {
      throw new SyntaxFault(`damaged cross-reference: no table or stream at byte ${offset} (${describe(e)})`);
    }
    const type = stream.dict.get('Type');
    if (!(type instanceof Name) || type.raw !== 'XRef') {
      throw new SyntaxFault(`damaged cross-reference: the object at byte ${offset} is not a cross-reference stream`);
    }
    return { entries: readXrefStream(stream), trailer: stream.dict, isStream: true };
  }

  /**
   * @param {Lexer} lexer  after "xref"
   * @returns {Map<number, XrefEntry>}
   */
  readTable(lexer) {
    /** @type {Map<number, XrefEntry>} */
    const entries = new Map();
    for (;;) {
      lexer.skip();
      const back = lexer.at;
      const first = lexer.word();
      if (first === 'trailer') return entries;
      const count = lexer.word();
      if (!/^\d+$/.test(first) || !/^\d+$/.test(count)) {
        lexer.at = back;
        throw new SyntaxFault(`damaged cross-reference table at byte ${back}`);
      }
      for (let i = 0; i < Number(count); i++) {
        const offset = lexer.word();
        const gen = lexer.word();
        const kind = lexer.word();
        if (!/^\d{1,10}$/.test(offset) || !/^\d{1,5}$/.test(gen) || (kind !== 'n' && kind !== 'f')) {
          throw new SyntaxFault(`damaged cross-reference table entry near byte ${lexer.at}`);
        }
        const num = Number(first) + i;
        if (entries.has(num)) continue;
        entries.set(num, kind === 'n' ? { type: 1, offset: Number(offset), gen: Number(gen) } : { type: 0 });
      }
    }
  }

  /**
   * The indirect object "num gen obj ... endobj" at an offset; a stream gives its undecoded data too.
   * @param {number} offset
   * @param {number} [num]  the number it must carry
   * @returns {{value: PdfValue, streamStart: number, lexer: Lexer}}
   */
  objectAt(offset, num) {
    const lexer = new Lexer(this.bytes, offset);
    const n = lexer.word();
    const g = lexer.word();
    lexer.expect('obj');
    if (!/^\d+$/.test(n) || !/^\d+$/.test(g) || (num !== undefined && Number(n) !== num)) {
      throw new SyntaxFault(`damaged cross-reference: object ${num} is not at byte ${offset}`);
    }
    const value = lexer.value();
    lexer.skip();
    let streamStart = -1;
    if (latin1(this.bytes.subarray(lexer.at, lexer.at + 6)) === 'stream') {
      let at = lexer.at + 6;
      if (this.bytes[at] === 13) at++;
      if (this.bytes[at] === 10) at++;
      streamStart = at;
    }
    return { value, streamStart, lexer };
  }

  /**
   * @param {number} offset
   * @returns {Promise<PdfStream>} the decoded stream at an offset
   */
  async streamAt(offset) {
    const { value, streamStart } = this.objectAt(offset);
    if (!(value instanceof Map) || streamStart < 0) throw new SyntaxFault(`no stream at byte ${offset}`);
    const length = this.resolve(value.get('Length'));
    if (typeof length !== 'number' || streamStart + length > this.bytes.length) {
      throw new SyntaxFault(`a stream at byte ${offset} has no usable /Length`);
    }
    return { dict: value, data: await decode(value, this.bytes.subarray(streamStart, streamStart + length)) };
  }

  /**
   * An object by number, without its stream data; undefined when free or missing.
   * @param {number} num
   * @returns {PdfValue | undefined}
   */
  object(num) {
    const entry = this.xref.get(num);
    if (!entry || entry.type === 0) return undefined;
    if (entry.type === 1) return this.objectAt(entry.offset, num).value;
    const members = this.objectStreams.get(entry.stream);
    if (!members) throw new SyntaxFault(`object stream ${entry.stream} was not loaded`);
    return members.get(num);
  }

  /**
   * Loads the object stream that holds an object, if any (object() is synchronous).
   * @param {Ref | PdfValue | undefined} value
   */
  async load(value) {
    if (!(value instanceof Ref)) return;
    const entry = this.xref.get(value.num);
    if (entry?.type !== 2 || this.objectStreams.has(entry.stream)) return;
    const holder = this.xref.get(entry.stream);
    if (holder?.type !== 1) throw new SyntaxFault(`damaged cross-reference: object stream ${entry.stream} not found`);
    const { dict, data } = await this.streamAt(holder.offset);
    const count = dict.get('N');
    const first = dict.get('First');
    if (typeof count !== 'number' || typeof first !== 'number') throw new SyntaxFault('object stream without /N or /First');
    const header = new Lexer(data, 0);
    /** @type {Map<number, PdfValue>} */
    const members = new Map();
    const pairs = [];
    for (let i = 0; i < count; i++) pairs.push([Number(header.word()), Number(header.word())]);
    for (const [num, at] of pairs) members.set(num, new Lexer(data, first + at).value());
    this.objectStreams.set(entry.stream, members);
  }

  /**
   * A value with its reference followed (after load()).
   * @param {PdfValue | undefined} value
   * @returns {PdfValue | undefined}
   */
  resolve(value) {
    return value instanceof Ref ? this.object(value.num) : value;
  }

  /**
   * Loads and follows a reference.
   * @param {PdfValue | undefined} value
   * @returns {Promise<PdfValue | undefined>}
   */
  async get(value) {
    await this.load(value);
    return this.resolve(value);
  }

  /** @returns {number} the generation an object is rewritten with */
  generationOf(/** @type {number} */ num) {
    const entry = this.xref.get(num);
    return entry?.type === 1 ? entry.gen : 0;
  }
}

/**
 * @param {PdfStream} stream
 * @returns {Map<number, XrefEntry>}
 */
function readXrefStream({ dict, data }) {
  const widths = dict.get('W');
  const size = dict.get('Size');
  if (!Array.isArray(widths) || widths.length !== 3 || !widths.every((w) => typeof w === 'number' && w >= 0 && w <= 8) ||
      typeof size !== 'number') {
    throw new SyntaxFault('damaged cross-reference stream: bad /W or /Size');
  }
  const w = /** @type {number[]} */ (widths);
  const index = dict.get('Index') ?? [0, size];
  if (!Array.isArray(index) || index.length % 2 || !index.every((x) => typeof x === 'number')) {
    throw new SyntaxFault('damaged cross-reference stream: bad /Index');
  }
  const row = w[0] + w[1] + w[2];
  /** @type {Map<number, XrefEntry>} */
  const entries = new Map();
  let at = 0;
  /** @param {number} width @param {number} fallback */
  const field = (width, fallback) => {
    if (width === 0) return fallback;
    let v = 0;
    for (let i = 0; i < width; i++) v = v * 256 + data[at++];
    return v;
  };
  for (let k = 0; k < index.length; k += 2) {
    const start = /** @type {number} */ (index[k]);
    const count = /** @type {number} */ (index[k + 1]);
    for (let i = 0; i < count; i++) {
      if (at + row > data.length) throw new SyntaxFault('damaged cross-reference stream: cut short');
      const type = field(w[0], 1);
      const a = field(w[1], 0);
      const b = field(w[2], 0);
      const num = start + i;
      if (entries.has(num)) continue;
      if (type === 1) entries.set(num, { type: 1, offset: a, gen: b });
      else if (type === 2) entries.set(num, { type: 2, stream: a, index: b });
      else entries.set(num, { type: 0 });
    }
  }
  return entries;
}

/**
 * Undoes a stream's filters: none, or FlateDecode with an optional PNG or TIFF predictor.
 * @param {PdfDict} dict
 * @param {Uint8Array} raw
 * @returns {Promise<Uint8Array>}
 */
async function decode(dict, raw) {
  const filter = dict.get('Filter');
  const filters = Array.isArray(filter) ? filter : filter === undefined ? [] : [filter];
  if (filters.length === 0) return raw;
  if (filters.length > 1 || !(filters[0] instanceof Name) || filters[0].raw !== 'FlateDecode') {
    throw new SyntaxFault('a cross-reference or object stream with a filter other than FlateDecode');
  }
  const inflated = await inflate(raw);
  const parms = Array.isArray(dict.get('DecodeParms')) ? /** @type {PdfValue[]} */ (dict.get('DecodeParms'))[0] : dict.get('DecodeParms');
  if (!(parms instanceof Map)) return inflated;
  const predictor = parms.get('Predictor');
  if (typeof predictor !== 'number' || predictor < 10) {
    if (typeof predictor === 'number' && predictor > 1) throw new SyntaxFault('TIFF predictor in a structure stream');
    return inflated;
  }
  const columns = parms.get('Columns');
  return unpredictPng(inflated, typeof columns === 'number' ? columns : 1);
}

/**
 * @param {Uint8Array} data
 * @param {number} columns  bytes per row (one byte per component in structure streams)
 * @returns {Uint8Array}
 */
function unpredictPng(data, columns) {
  const rows = Math.floor(data.length / (columns + 1));
  const out = new Uint8Array(rows * columns);
  for (let r = 0; r < rows; r++) {
    const kind = data[r * (columns + 1)];
    const src = data.subarray(r * (columns + 1) + 1, (r + 1) * (columns + 1));
    const row = r * columns;
    for (let i = 0; i < columns; i++) {
      const left = i > 0 ? out[row + i - 1] : 0;
      const up = r > 0 ? out[row - columns + i] : 0;
      const upLeft = r > 0 && i > 0 ? out[row - columns + i - 1] : 0;
      let v = src[i];
      if (kind === 1) v += left;
      else if (kind === 2) v += up;
      else if (kind === 3) v += (left + up) >> 1;
      else if (kind === 4) {
        const p = left + up - upLeft;
        const pa = Math.abs(p - left);
        const pb = Math.abs(p - up);
        const pc = Math.abs(p - upLeft);
        v += pa <= pb && pa <= pc ? left : pb <= pc ? up : upLeft;
      } else if (kind !== 0) throw new SyntaxFault('unknown PNG predictor');
      out[row + i] = v & 0xff;
    }
  }
  return out;
}

/**
 * zlib data inflated with the runtime's DecompressionStream (browsers and node alike).
 * @param {Uint8Array} raw
 * @returns {Promise<Uint8Array>}
 */
async function inflate(raw) {
  const stream = new Blob([/** @type {BlobPart} */ (raw)]).stream().pipeThrough(new DecompressionStream('deflate'));
  try {
    return new Uint8Array(await new Response(stream).arrayBuffer());
  } catch (e) {
    throw new SyntaxFault(`a compressed structure stream cannot be read (${describe(e)})`);
  }
}

