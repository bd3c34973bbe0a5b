// Reads a PDF as viewers read it: the newest trailer, the cross-reference sections (classic
// tables, streams, hybrid files), every object they list checked (its dictionary, not its
// stream's data), and the objects an incremental update needs parsed, also from object streams.
// A Blob is read in slices (the tail, the sections, the objects), or once whole where its objects
// fill it. Where viewers would repair or could read the file two ways, it is refused rather than
// guessed, since an update written over a guess would not say what the signer saw. Every step is
// counted against a budget (budget.js).
import { Budget, tooMuchWork } from './budget.js';
import { describe, readWithRoom } from './bytes.js';
import { inflate, unfilterPng } from './flate.js';
import { EndOfData, Lexer, Name, Ref, StreamObject, SyntaxFault, bytesAre, isRegular, isWhite, latin1 } from './pdf-objects.js';

/**
 * @typedef {import('./pdf-types.js').PdfValue} PdfValue
 * @typedef {import('./pdf-types.js').PdfDict} PdfDict
 * @typedef {{type: 0} | {type: 1, offset: number, gen: number} | {type: 2, stream: number, index: number}} XrefEntry
 * @typedef {{first: number, count: number, at: number}} Run  entries first..first+count-1, their rows from `at`
 * @typedef {{kind: 'table', runs: Run[], rows: Uint8Array[], hybrid?: Section} |
 *   {kind: 'stream', runs: Run[], data: Uint8Array, widths: number[]}} Section
 * @typedef {{data: Uint8Array, first: number, members: number[]}} ObjectStream  members: number, offset, number, offset...
 * @typedef {{offsets: Float64Array, nums: Uint32Array, gens: Uint32Array, order: Uint32Array, count: number, objectStreams: Set<number>}} ListedObjects
 * @typedef {{num: number, offset: number, streamStart: number, length: PdfValue | undefined}} PendingStream
 */

/** Room after a Blob read whole for the update, so that the hash reads both in one buffer. */
const updateRoom = 4 * 1024 * 1024;

/** A document's bytes, whole or as a Blob read in slices. */
export class Source {
  /** @param {Uint8Array | Blob} data */
  constructor(data) {
    this.data = data;
    this.length = data instanceof Uint8Array ? data.length : data.size;
    /** @type {Uint8Array | undefined} a Blob's bytes, once read whole, and room after them */
    this.loaded = undefined;
  }

  /**
   * @param {number} start
   * @param {number} end
   * @returns {Promise<Uint8Array>}
   */
  async read(start, end) {
    end = Math.min(end, this.length);
    if (this.data instanceof Uint8Array) return this.data.subarray(start, end);
    if (this.loaded) return this.loaded.subarray(start, end);
    return new Uint8Array(await this.data.slice(start, end).arrayBuffer());
  }

  /**
   * Reads a Blob whole, once: for a file that is read through anyway, as one of many small
   * objects is, one read costs a browser less than many slices, and the hash then needs no read
   * of its own.
   */
  async readWhole() {
    if (!(this.data instanceof Uint8Array) && !this.loaded) this.loaded = await readWithRoom(this.data, updateRoom);
  }
}

/** Indirect objects a PDF may have, as readers' implementation limits give it. */
const maxObjects = 8388607;

/** The bytes after a stream's data in which its "endstream" must be. */
const endWindow = 32;

/** The bytes read at first for an object or a section; doubled while an object runs past them. */
const window = 4096;

/** A PDF open for reading. */
export class PdfReader {
  /**
   * @param {Source} source
   * @param {Budget} budget
   */
  constructor(source, budget) {
    this.source = source;
    this.budget = budget;
    /** @type {Section[]} newest first */
    this.sections = [];
    /** @type {PdfDict} the newest trailer */
    this.trailer = new Map();
    this.startxref = 0;
    /** the newest trailer's /Size: every object number is below it */
    this.objectCount = 0;
    /** whether the newest section is a cross-reference stream */
    this.xrefIsStream = false;
    /** @type {Map<number, PdfValue | undefined>} */
    this.objects = new Map();
    /** @type {Map<number, ObjectStream>} */
    this.objectStreams = new Map();
    /** @type {[number, number][]} the byte ranges of the sections read */
    this.spans = [];
  }

  /**
   * @param {Uint8Array | Blob} data
   * @param {AbortSignal} [signal]
   * @returns {Promise<PdfReader>}
   */
  static async open(data, signal) {
    const source = new Source(data);
    const reader = new PdfReader(source, new Budget(source.length, signal));
    const head = latin1(await source.read(0, 1024));
    if (!head.startsWith('%PDF-')) {
      // Viewers would take offsets from a header further in; ours are from byte 0.
      throw new SyntaxFault(head.includes('%PDF-') ? 'the %PDF- header is not at byte 0' : 'not a PDF: no %PDF- header');
    }
    const tailStart = Math.max(0, source.length - 2048);
    const tail = latin1(await source.read(tailStart, source.length));
    const at = tail.lastIndexOf('startxref');
    if (at < 0) throw new SyntaxFault('damaged cross-reference: no startxref at the end of the file');
    // PDF's white space, which is not JavaScript's (a vertical tab is none).
    const offset = /^startxref[\0\t\n\f\r ]+(\d{1,15})[\0\t\n\f\r ]/.exec(tail.slice(at, at + 40));
    if (!offset) throw new SyntaxFault('damaged cross-reference: the last startxref has no offset');
    // After it, only its %%EOF (or a damaged one), comments and padding: anything else may be a
    // newer revision whose own startxref is damaged, which viewers would reconstruct.
    const rest = tail.slice(at + offset[0].length);
    for (let i = 0; i < rest.length; i++) {
      if (rest[i] === '%') while (i < rest.length && rest[i] !== '\n' && rest[i] !== '\r') i++;
      else if (!/[\0\t\n\f\r ]/.test(rest[i])) throw new SyntaxFault('damaged cross-reference: bytes after the last startxref that are not its %%EOF');
    }
    reader.startxref = Number(offset[1]);
    await reader.readSections();
    return reader;
  }

  async readSections() {
    /** @type {number | undefined} */
    let offset = this.startxref;
    while (offset !== undefined) {
      const { section, trailer } = await this.readSection(offset);
      if (this.sections.length === 0) {
        this.trailer = trailer;
        this.xrefIsStream = section.kind === 'stream';
        const size = trailer.get('Size');
        if (typeof size !== 'number' || !Number.isSafeInteger(size) || size < 1) {
          throw new SyntaxFault('damaged cross-reference: the trailer has no usable /Size');
        }
        // New objects are numbered from /Size on; past this limit of PDF readers they would be
        // numbers some viewers cannot hold (qpdf and poppler stop at 2^31).
        if (size > maxObjects) throw new SyntaxFault(`damaged cross-reference: the trailer's /Size ${size} is past the ${maxObjects} objects a PDF may have`);
        this.objectCount = size;
      }
      this.sections.push(section);
      const prev = trailer.get('Prev');
      if (prev !== undefined && typeof prev !== 'number') throw new SyntaxFault('damaged cross-reference: a /Prev that is not an offset');
      offset = prev;
      await this.budget.pause();
    }
    if (!(this.trailer.get('Root') instanceof Ref)) throw new SyntaxFault('damaged cross-reference: no /Root');
    // New objects are numbered from /Size on: one listed there already would be replaced.
    for (const section of this.sections) {
      for (const s of section.kind === 'table' && section.hybrid ? [section, section.hybrid] : [section]) {
        for (const run of s.runs) {
          if (run.first + run.count > this.objectCount) {
            throw new SyntaxFault(`damaged cross-reference: it lists object ${run.first + run.count - 1}, past the trailer's /Size ${this.objectCount}`);
          }
        }
      }
    }
    await this.checkObjects();
  }

  /**
   * Every object the cross-reference lists in use, also those the signing never reads: it starts
   * where the cross-reference says, it can be read, and each reference in it names an object
   * below /Size with the generation the cross-reference gives. Viewers rebuild the
   * cross-reference of a file where an object is not where it says, and read a damaged object or
   * a reference of another generation each their own way: such a file is read two ways before
   * any signature, and a reference at or past /Size would lead to one of the update's new objects
   * after it. The objects are read in few slices, and only their dictionaries, not their streams.
   */
  async checkObjects() {
    for (const [key, value] of this.trailer) if (value instanceof Ref) this.checkReference(value.num, value.gen, `the trailer's /${key}`);
    const list = this.listedObjects();
    const { offsets, order, count } = list;
    // A slice holds objects that follow each other within a MiB, and a window past the last: few
    // reads of a Blob (a browser pays a round trip for each, as long as reading a MiB), none
    // over a large stream's data.
    const gap = 1 << 20;
    const slice = 4 << 20;
    /** Where each slice's objects end in `order` */
    const slices = [];
    let sliced = 0;
    for (let i = 0; i < count;) {
      const start = offsets[order[i]];
      let j = i + 1;
      while (j < count && offsets[order[j]] - offsets[order[j - 1]] < gap && offsets[order[j]] - start < slice) j++;
      slices.push(j);
      sliced += offsets[order[j - 1]] + window - start;
      i = j;
    }
    if (sliced > this.source.length / 2) await this.source.readWhole();
    /** @type {PendingStream[]} */
    const streams = [];
    for (let i = 0, s = 0; i < count; s++) {
      const j = slices[s];
      // From the byte before the first: no object may start inside a word.
      const start = Math.max(0, offsets[order[i]] - 1);
      const bytes = await this.source.read(start, offsets[order[j - 1]] + window);
      const lexer = new Lexer(bytes, 0, start + bytes.length >= this.source.length);
      while (i < j) {
        // A thousand objects between pauses.
        const to = Math.min(j, i + 1024);
        i = this.checkListed(list, i, to, lexer, start, streams);
        if (i < to) {
          // An object larger than the slice: read on its own, in growing windows.
          const alone = i++;
          await this.parseAt(offsets[order[alone]], (own) => this.checkListed(list, alone, alone + 1, own, offsets[order[alone]], streams, true));
        }
        await this.budget.pause();
      }
    }
    for (const { num, offset, streamStart, length } of streams) {
      try {
        await this.streamEnd(offset, streamStart, await this.get(length));
      } catch (e) {
        throw unreadable(e, `object ${num}`);
      }
      await this.budget.pause();
    }
    for (const num of [...list.objectStreams].sort((x, y) => x - y)) {
      const stream = await this.objectStream(num);
      for (let i = 0; i < stream.members.length / 2; i++) {
        const member = stream.members[2 * i];
        const lexer = memberLexer(stream, i);
        try {
          lexer.skipValue((n, g) => this.checkReference(n, g, member));
        } catch (e) {
          throw unreadable(e, `object stream ${num} holds object ${member}, which`);
        }
        this.budget.work(lexer.at);
      }
      await this.budget.pause();
    }
  }

  /**
   * The objects the cross-reference lists: each number once (an older section's entry is behind
   * the newer one's), those at an offset in typed arrays (files of hundreds of thousands of
   * objects pass through here) and in the order of their offsets, and the object streams that
   * hold the others.
   * @returns {ListedObjects}
   */
  listedObjects() {
    const seen = new Uint8Array(this.objectCount);
    let listed = 0;
    for (const section of this.sections) {
      for (const s of section.kind === 'table' && section.hybrid ? [section, section.hybrid] : [section]) {
        for (const run of s.runs) listed += run.count;
      }
    }
    const offsets = new Float64Array(Math.min(listed, this.objectCount));
    const nums = new Uint32Array(offsets.length);
    const gens = new Uint32Array(offsets.length);
    let count = 0;
    let sorted = true;
    /** @type {Set<number>} */
    const objectStreams = new Set();
    for (const section of this.sections) {
      const plainTable = section.kind === 'table' && !section.hybrid;
      for (const s of section.kind === 'table' && section.hybrid ? [section, section.hybrid] : [section]) {
        for (const run of s.runs) {
          this.budget.work(run.count);
          for (let n = run.first; n < run.first + run.count; n++) {
            if (seen[n]) continue;
            seen[n] = 1;
            // A plain table's row is its entry (its runs are apart): no search for it.
            const e = plainTable && s.kind === 'table' ? tableRow(s.rows[run.at], n - run.first, n) : this.entry(n);
            if (e?.type === 2) objectStreams.add(e.stream);
            if (e?.type !== 1) continue;
            if (count > 0 && e.offset < offsets[count - 1]) sorted = false;
            offsets[count] = e.offset;
            nums[count] = n;
            gens[count] = e.gen;
            count++;
          }
        }
      }
    }
    const order = new Uint32Array(count);
    for (let i = 0; i < count; i++) order[i] = i;
    if (!sorted) order.sort((x, y) => offsets[x] - offsets[y]);
    return { offsets, nums, gens, order, count, objectStreams };
  }

  /**
   * Checks listed objects order[from..to) in the lexer's bytes; gives where it stopped: `to`, or
   * the first object that runs past the bytes (when `alone`, that throws EndOfData instead, for
   * parseAt to read more).
   * @param {ListedObjects} list
   * @param {number} from
   * @param {number} to
   * @param {Lexer} lexer
   * @param {number} base  the offset of the lexer's first byte
   * @param {PendingStream[]} streams  streams found, whose end is checked after
   * @param {boolean} [alone]  one object, in a window of its own
   * @returns {number}
   */
  checkListed({ offsets, nums, gens, order }, from, to, lexer, base, streams, alone = false) {
    let num = 0;
    const onReference = (/** @type {number} */ n, /** @type {number} */ g) => this.checkReference(n, g, num);
    let i = from;
    for (; i < to; i++) {
      const k = order[i];
      num = nums[k];
      try {
        lexer.at = offsets[k] - base;
        lexer.at = objectStart(lexer, num, gens[k]);
        if (lexer.at < 0) {
          throw new SyntaxFault(`damaged cross-reference: object ${num} ${gens[k]} does not start at byte ${offsets[k]}, where the cross-reference puts it`);
        }
        const valueStart = lexer.at;
        lexer.skipValue(onReference);
        const data = streamData(lexer);
        if (data >= 0) {
          // A stream: its dictionary is read for its /Length (streams are few beside other objects).
          const dict = new Lexer(lexer.bytes, valueStart).value();
          if (!(dict instanceof Map)) throw new SyntaxFault('a stream without a dictionary');
          const length = dict.get('Length');
          // Its end checked here when the slice holds it, else after the slices.
          const end = data + (typeof length === 'number' ? length : 0) + endWindow;
          if (typeof length === 'number' && (end <= lexer.bytes.length || base + lexer.bytes.length >= this.source.length)) {
            this.streamEndIn(lexer.bytes, base, offsets[k], base + data, length);
          } else {
            streams.push({ num, offset: offsets[k], streamStart: base + data, length });
          }
        }
        this.budget.work(lexer.at + base - offsets[k]);
      } catch (e) {
        if (e instanceof EndOfData) {
          if (alone) throw e;
          break;
        }
        throw unreadable(e, `object ${num}`);
      }
    }
    return i;
  }

  /**
   * @param {number} num
   * @param {number} gen
   * @param {number | string} holder  the object that refers to it
   */
  checkReference(num, gen, holder) {
    const from = typeof holder === 'number' ? `object ${holder}` : holder;
    if (num >= this.objectCount) {
      throw new SyntaxFault(`damaged cross-reference: ${from} refers to object ${num}, past the trailer's /Size ${this.objectCount}`);
    }
    const e = this.entry(num);
    const expected = e?.type === 1 ? e.gen : e?.type === 2 ? 0 : gen;
    if (gen !== expected) {
      throw new SyntaxFault(`${from} refers to object ${num} with generation ${gen}, the cross-reference gives ${expected}`);
    }
  }

  /**
   * Marks a section's bytes as read: each section is read once, and none overlaps another.
   * @param {number} start
   * @param {number} end
   */
  claim(start, end) {
    this.budget.work(this.spans.length);
    for (const [a, b] of this.spans) {
      if (start < b && a < end) throw new SyntaxFault(`damaged cross-reference: the section at byte ${start} overlaps another or is read twice`);
    }
    this.spans.push([start, end]);
  }

  /**
   * @param {number} offset
   * @returns {Promise<{section: Section, trailer: PdfDict}>}
   */
  async readSection(offset) {
    if (!Number.isSafeInteger(offset) || offset < 0 || offset >= this.source.length) {
      throw new SyntaxFault(`damaged cross-reference: a section at byte ${offset}, outside the file`);
    }
    if (offset > 0 && isRegular((await this.source.read(offset - 1, offset))[0])) {
      // Viewers read on from there, and then differ on which object that is.
      throw new SyntaxFault(`damaged cross-reference: a section at byte ${offset}, inside a word`);
    }
    const start = new Lexer(await this.source.read(offset, offset + 64), 0);
    // White space only before it, and "xref" alone on its line: qpdf finds no table after a
    // comment or at "xref%", pdf.js reads one.
    while (isWhite(start.bytes[start.at])) start.at++;
    if (bytesAre(start.bytes, start.at, 'xref') && isWhite(start.bytes[start.at + 4])) return this.readTable(offset, offset + start.at + 4);
    let stream;
    try {
      stream = await this.streamAt(offset);
    } catch (e) {
      if (e instanceof SyntaxFault && e.message === tooMuchWork) throw e;
      throw new SyntaxFault(`damaged cross-reference: no table or stream at byte ${offset} (${describe(e)})`);
    }
    const type = stream.dict.get('Type');
    if (!(type instanceof Name) || type.name !== 'XRef') {
      throw new SyntaxFault(`damaged cross-reference: the object at byte ${offset} is not a cross-reference stream`);
    }
    this.claim(offset, stream.end);
    return { section: this.xrefStream(stream.dict, stream.data), trailer: stream.dict };
  }

  /**
   * A classic table: its rows stay bytes, 20 to an entry, read when an object is looked up.
   * @param {number} offset  where the section starts
   * @param {number} at  after "xref"
   * @returns {Promise<{section: Section, trailer: PdfDict}>}
   */
  async readTable(offset, at) {
    /** @type {Run[]} */
    const runs = [];
    /** @type {Uint8Array[]} */
    const rows = [];
    // Headers and rows come from blocks read ahead, growing: a table of many subsections costs
    // few reads of a Blob.
    /** @type {Uint8Array} */
    let block = new Uint8Array(0);
    let blockStart = 0;
    let ahead = window;
    const bytesAt = async (/** @type {number} */ start, /** @type {number} */ end) => {
      end = Math.min(end, this.source.length);
      if (start < blockStart || end > blockStart + block.length) {
        ahead = Math.min(2 * ahead, 4 << 20);
        block = await this.source.read(start, Math.max(end, start + ahead));
        blockStart = start;
      }
      return block.subarray(start - blockStart, end - blockStart);
    };
    for (;;) {
      const header = (/** @type {Lexer} */ lexer) => {
        lexer.skip();
        if (lexer.word() === 'trailer') return { first: -1, count: 0, rowsAt: at + lexer.at };
        lexer.at = 0;
        const first = lexer.integer();
        const count = lexer.integer();
        if (first < 0 || count < 0) throw new SyntaxFault(`damaged cross-reference table at byte ${at}`);
        lexer.skip();
        if (lexer.at >= lexer.bytes.length && !lexer.whole) throw new EndOfData('a table header runs past the data read');
        return { first, count, rowsAt: at + lexer.at };
      };
      const near = await bytesAt(at, at + 64);
      let parsed;
      try {
        parsed = header(new Lexer(near, 0, at + near.length >= this.source.length));
      } catch (e) {
        if (!(e instanceof EndOfData)) throw e;
        parsed = (await this.parseAt(at, header)).result;
      }
      this.budget.work(parsed.rowsAt - at);
      const { first, count, rowsAt } = parsed;
      if (first < 0) {
        at = rowsAt;
        break;
      }
      if (rowsAt + 20 * count > this.source.length) throw new SyntaxFault(`damaged cross-reference table: its rows at byte ${rowsAt} run past the file`);
      runs.push({ first, count, at: rows.length });
      const run = await bytesAt(rowsAt, rowsAt + 20 * count);
      // Every row, not just those looked up: viewers rebuild a table with a damaged row, which
      // may then give other objects than the rows we read.
      this.budget.work(run.length);
      for (let i = 0; i < count; i++) tableRow(run, i, first + i);
      rows.push(run);
      at = rowsAt + 20 * count;
      await this.budget.pause();
    }
    const { value: trailer, end } = await this.valueAt(at);
    if (!(trailer instanceof Map)) throw new SyntaxFault('damaged cross-reference: no trailer dictionary');
    // Then startxref: a trailer followed by "stream" is a stream to pdf.js and poppler.
    const { result: next } = await this.parseAt(end, (lexer) => lexer.word());
    if (next !== 'startxref') throw new SyntaxFault(`damaged cross-reference: the trailer at byte ${at} is followed by "${next.slice(0, 20)}", not startxref`);
    this.claim(offset, end);
    /** @type {Section} */
    const section = { kind: 'table', runs: ordered(runs), rows };
    const hybrid = trailer.get('XRefStm');
    if (hybrid !== undefined) {
      if (typeof hybrid !== 'number') throw new SyntaxFault('damaged cross-reference: an /XRefStm that is not an offset');
      section.hybrid = (await this.readSection(hybrid)).section;
      if (section.hybrid.kind !== 'stream') throw new SyntaxFault('damaged cross-reference: /XRefStm leads to a table');
    }
    return { section, trailer };
  }

  /**
   * @param {PdfDict} dict
   * @param {Uint8Array} data
   * @returns {Section}
   */
  xrefStream(dict, data) {
    const widths = dict.get('W');
    const size = dict.get('Size');
    if (!Array.isArray(widths) || widths.length !== 3 || !widths.every((w) => typeof w === 'number' && Number.isInteger(w) && w >= 0 && w <= 8) ||
        typeof size !== 'number' || !Number.isSafeInteger(size)) {
      throw new SyntaxFault('damaged cross-reference stream: bad /W or /Size');
    }
    const w = /** @type {number[]} */ (widths);
    const rowWidth = w[0] + w[1] + w[2];
    if (rowWidth < 1) throw new SyntaxFault('damaged cross-reference stream: /W gives rows of no bytes');
    const index = dict.get('Index') ?? [0, size];
    if (!Array.isArray(index) || index.length % 2 || !index.every((x) => typeof x === 'number' && Number.isSafeInteger(x) && x >= 0)) {
      throw new SyntaxFault('damaged cross-reference stream: bad /Index');
    }
    this.budget.work(index.length);
    /** @type {Run[]} */
    const runs = [];
    let rows = 0;
    for (let k = 0; k < index.length; k += 2) {
      const first = /** @type {number} */ (index[k]);
      const count = /** @type {number} */ (index[k + 1]);
      if (first + count > size) throw new SyntaxFault('damaged cross-reference stream: /Index goes past /Size');
      runs.push({ first, count, at: rows });
      rows += count;
      if (rows > Math.floor(data.length / rowWidth)) throw new SyntaxFault('damaged cross-reference stream: more rows than its data holds');
    }
    return { kind: 'stream', runs: ordered(runs), data, widths: w };
  }

  /**
   * The entry of an object in one section, if it has one.
   * @param {Section} section
   * @param {number} num
   * @returns {XrefEntry | undefined}
   */
  entryIn(section, num) {
    // Runs are ordered and apart (ordered()): the one that may list the object is found by halves.
    const runs = section.runs;
    let low = 0;
    let high = runs.length - 1;
    while (low < high) {
      const middle = (low + high + 1) >> 1;
      if (runs[middle].first <= num) low = middle;
      else high = middle - 1;
    }
    this.budget.work(1);
    const run = runs[low];
    if (run && num >= run.first && num < run.first + run.count) {
      if (section.kind === 'table') return tableRow(section.rows[run.at], num - run.first, num);
      const [w0, w1, w2] = section.widths;
      let at = (run.at + num - run.first) * (w0 + w1 + w2);
      const data = section.data;
      /** @param {number} width */
      const field = (width) => {
        let v = 0;
        for (let i = 0; i < width; i++) v = v * 256 + data[at++];
        if (!Number.isSafeInteger(v)) throw new SyntaxFault('damaged cross-reference stream: a number past 2^53');
        return v;
      };
      const type = w0 === 0 ? 1 : field(w0);
      const a = field(w1);
      const b = field(w2);
      if (type === 1) return { type: 1, offset: a, gen: b };
      if (type === 2) return { type: 2, stream: a, index: b };
      // pdf.js rebuilds the cross-reference over an entry of another type, others take null.
      if (type !== 0) throw new SyntaxFault(`damaged cross-reference stream: object ${num} has an entry of type ${type}`);
      return { type: 0 };
    }
    return undefined;
  }

  /**
   * @param {number} num
   * @returns {XrefEntry | undefined}
   */
  entry(num) {
    if (num >= this.objectCount) throw new SyntaxFault(`object ${num} is past the cross-reference's /Size ${this.objectCount}`);
    for (const section of this.sections) {
      const own = this.entryIn(section, num);
      const hybrid = section.kind === 'table' ? section.hybrid : undefined;
      if (own?.type === 1 || (own && !hybrid)) return own;
      if (hybrid) {
        // Objects the table leaves out may live in the stream's object streams; one the table
        // gives as free is free for pdf.js, which reads the table first, and in use for others.
        const inStream = this.entryIn(hybrid, num);
        if (own && inStream && inStream.type !== 0) {
          throw new SyntaxFault(`damaged cross-reference: the table gives object ${num} as free, its /XRefStm stream in use`);
        }
        if (own ?? inStream) return own ?? inStream;
      }
    }
    return undefined;
  }

  /**
   * The bytes from an offset, as many as an object there needs.
   * @template T
   * @param {number} offset
   * @param {(lexer: Lexer) => T} parse
   * @returns {Promise<{result: T, bytes: Uint8Array, lexer: Lexer}>}
   */
  async parseAt(offset, parse) {
    for (let size = window; ; size *= 2) {
      const bytes = await this.source.read(offset, offset + size);
      const lexer = new Lexer(bytes, 0, offset + bytes.length >= this.source.length);
      try {
        const result = parse(lexer);
        this.budget.work(lexer.at);
        return { result, bytes, lexer };
      } catch (e) {
        this.budget.work(bytes.length);
        if (!(e instanceof EndOfData)) throw e;
      }
      await this.budget.pause();
    }
  }

  /**
   * @param {number} offset
   * @returns {Promise<{value: PdfValue, end: number}>}
   */
  async valueAt(offset) {
    const { result, lexer } = await this.parseAt(offset, (lexer) => lexer.value());
    return { value: result, end: offset + lexer.at };
  }

  /**
   * The indirect object "num gen obj ..." at an offset; where a stream's data starts, if it is one.
   * @param {number} offset
   * @returns {Promise<{num: number, gen: number, value: PdfValue, streamStart: number}>}
   */
  async objectAt(offset) {
    if (!Number.isSafeInteger(offset) || offset < 0 || offset >= this.source.length) {
      throw new SyntaxFault(`an object at byte ${offset}, outside the file`);
    }
    const { result } = await this.parseAt(offset, (lexer) => {
      // The object starts at its offset: viewers differ on what they skip before it (qpdf takes
      // an offset of 0 as no object at all, others skip the header's comments).
      while (isWhite(lexer.bytes[lexer.at])) lexer.at++;
      if (!(lexer.bytes[lexer.at] >= 0x30 && lexer.bytes[lexer.at] <= 0x39)) {
        if (lexer.at >= lexer.bytes.length && !lexer.whole) throw new EndOfData('white space runs past the data read');
        throw new SyntaxFault(`damaged cross-reference: no object starts at byte ${offset}`);
      }
      const num = lexer.integer();
      const gen = lexer.integer();
      lexer.expect('obj');
      if (num < 0 || gen < 0) throw new SyntaxFault(`no object at byte ${offset}`);
      const value = lexer.value();
      const data = streamData(lexer);
      return { num, gen, value, streamStart: data < 0 ? -1 : offset + data };
    });
    return result;
  }

  /**
   * The decoded stream at an offset.
   * @param {number} offset
   * @returns {Promise<{num: number, gen: number, dict: PdfDict, data: Uint8Array, end: number}>}
   */
  async streamAt(offset) {
    const { num, gen, value, streamStart } = await this.objectAt(offset);
    if (!(value instanceof Map) || streamStart < 0) throw new SyntaxFault(`no stream at byte ${offset}`);
    const length = await this.get(value.get('Length'));
    const end = await this.streamEnd(offset, streamStart, length);
    const data = await decode(value, await this.source.read(streamStart, streamStart + /** @type {number} */ (length)), this.budget);
    return { num, gen, dict: value, data, end };
  }

  /**
   * Where the stream at an offset ends: "endstream" must follow its data, as long as /Length
   * says, after white space only. Viewers look for "endstream" where /Length does not lead to
   * it, and may find another end.
   * @param {number} offset  of the object
   * @param {number} streamStart  of its data
   * @param {PdfValue | undefined} length  /Length, followed
   * @returns {Promise<number>}
   */
  async streamEnd(offset, streamStart, length) {
    const end = streamStart + (typeof length === 'number' ? length : 0);
    return this.streamEndIn(await this.source.read(end, end + endWindow), end, offset, streamStart, length);
  }

  /**
   * streamEnd() over bytes read already, which hold endWindow bytes from the data's end (or up
   * to the file's).
   * @param {Uint8Array} bytes
   * @param {number} base  the offset of bytes[0]
   * @param {number} offset
   * @param {number} streamStart
   * @param {PdfValue | undefined} length
   * @returns {number}
   */
  streamEndIn(bytes, base, offset, streamStart, length) {
    if (typeof length !== 'number' || !Number.isSafeInteger(length) || length < 0 || streamStart + length > this.source.length) {
      throw new SyntaxFault(`the stream at byte ${offset} has no usable /Length`);
    }
    const after = new Lexer(bytes, streamStart + length - base);
    after.skip();
    if (!bytesAre(bytes, after.at, 'endstream') || isRegular(bytes[after.at + 9])) {
      throw new SyntaxFault(`the stream at byte ${offset} does not end where its /Length says`);
    }
    this.budget.work(after.at + 9 - (streamStart + length - base));
    return base + after.at + 9;
  }

  /**
   * An object by number, read once; undefined when free or missing.
   * @param {number} num
   * @param {number} gen  the generation the reference names
   * @returns {Promise<PdfValue | undefined>}
   */
  async object(num, gen) {
    const entry = this.entry(num);
    // Poppler rebuilds the cross-reference from the objects it finds when one it needs is free or
    // missing, pdf.js takes null: the two may read the file apart.
    if (!entry || entry.type === 0) {
      throw new SyntaxFault(`damaged cross-reference: object ${num} is referred to, but the cross-reference ${entry ? 'gives it as free' : 'does not list it'}`);
    }
    const expected = entry.type === 1 ? entry.gen : 0;
    if (gen !== expected) {
      throw new SyntaxFault(`object ${num} is referred to with generation ${gen}, the cross-reference gives ${expected}`);
    }
    if (this.objects.has(num)) return this.objects.get(num);
    await this.budget.pause();
    /** @type {PdfValue | undefined} */
    let value;
    if (entry.type === 1) {
      const found = await this.objectAt(entry.offset);
      if (found.num !== num) throw new SyntaxFault(`damaged cross-reference: object ${num} is not at byte ${entry.offset}`);
      if (found.gen !== entry.gen) {
        throw new SyntaxFault(`object ${num} has generation ${found.gen} at byte ${entry.offset}, the cross-reference gives ${entry.gen}`);
      }
      value = found.streamStart >= 0 && found.value instanceof Map ? new StreamObject(found.value) : found.value;
    } else {
      value = await this.member(entry.stream, entry.index, num);
    }
    this.objects.set(num, value);
    return value;
  }

  /**
   * An object stream, read once; its header and its members' bounds checked.
   * @param {number} streamNum
   * @returns {Promise<ObjectStream>}
   */
  async objectStream(streamNum) {
    let stream = this.objectStreams.get(streamNum);
    if (!stream) {
      const holder = this.entry(streamNum);
      if (holder?.type !== 1) throw new SyntaxFault(`damaged cross-reference: object stream ${streamNum} not found`);
      // Members are reached through generation 0 of their stream.
      if (holder.gen !== 0) throw new SyntaxFault(`damaged cross-reference: object stream ${streamNum} is given generation ${holder.gen}`);
      const found = await this.streamAt(holder.offset);
      if (found.num !== streamNum || found.gen !== 0) throw new SyntaxFault(`damaged cross-reference: object stream ${streamNum} is not at byte ${holder.offset}`);
      stream = objectStream(streamNum, found.dict, found.data, this.budget);
      this.objectStreams.set(streamNum, stream);
    }
    return stream;
  }

  /**
   * An object held in an object stream, taken at the index the cross-reference gives.
   * @param {number} streamNum
   * @param {number} index
   * @param {number} num
   * @returns {Promise<PdfValue>}
   */
  async member(streamNum, index, num) {
    const stream = await this.objectStream(streamNum);
    if (index >= stream.members.length / 2 || stream.members[2 * index] !== num) {
      throw new SyntaxFault(`object stream ${streamNum} does not hold object ${num} at index ${index}`);
    }
    const lexer = memberLexer(stream, index);
    const value = lexer.value();
    this.budget.work(lexer.at);
    return value;
  }

  /**
   * Follows a reference (a value that is not one is given back as it is).
   * @param {PdfValue | undefined} value
   * @returns {Promise<PdfValue | undefined>}
   */
  async get(value) {
    return value instanceof Ref ? this.object(value.num, value.gen) : value;
  }

  /** @returns {number} the generation an object is rewritten with */
  generationOf(/** @type {number} */ num) {
    const entry = this.entry(num);
    return entry?.type === 1 ? entry.gen : 0;
  }
}

/**
 * Where the value of "num gen obj" at the lexer's position starts (after white space only), or
 * -1 when another object or none is there.
 * @param {Lexer} lexer
 * @param {number} num
 * @param {number} gen
 */
function objectStart({ bytes, at, whole }, num, gen) {
  if (at > 0 && isRegular(bytes[at - 1])) return -1;
  while (isWhite(bytes[at])) at++;
  if (at + 40 > bytes.length && !whole) throw new EndOfData('an object header runs past the data read');
  for (let field = 0; field < 2; field++) {
    const expected = field === 0 ? num : gen;
    const from = at;
    let value = 0;
    while (bytes[at] >= 0x30 && bytes[at] <= 0x39 && at - from < 12) value = value * 10 + bytes[at++] - 0x30;
    if (at === from || value !== expected || !isWhite(bytes[at])) return -1;
    while (isWhite(bytes[at])) at++;
  }
  return bytesAre(bytes, at, 'obj') && !isRegular(bytes[at + 3]) ? at + 3 : -1;
}

/**
 * After an object's value: where its stream's data starts, if "stream" follows, else -1 when
 * "endobj" does. Anything else is a fault: viewers skip it or take it for the object's end, each
 * their own way.
 * @param {Lexer} lexer
 * @returns {number}
 */
function streamData(lexer) {
  lexer.skip();
  const b = lexer.bytes;
  if (lexer.at + 8 > b.length && !lexer.whole) throw new EndOfData('an object runs past the data read');
  if (bytesAre(b, lexer.at, 'endobj') && !isRegular(b[lexer.at + 6])) return -1;
  if (!bytesAre(b, lexer.at, 'stream') || isRegular(b[lexer.at + 6])) throw new SyntaxFault(`an object's value is followed by neither endobj nor stream`);
  let at = lexer.at + 6;
  if (b[at] === 13) at++;
  if (b[at] === 10) at++;
  return at;
}

/**
 * A section's runs in the order of their first object, the empty ones left out; a fault when two
 * list the same object, since viewers differ on which of them counts.
 * @param {Run[]} runs
 * @returns {Run[]}
 */
function ordered(runs) {
  const sorted = runs.filter((run) => run.count > 0).sort((a, b) => a.first - b.first);
  for (let i = 1; i < sorted.length; i++) {
    const before = sorted[i - 1];
    if (sorted[i].first < before.first + before.count) throw new SyntaxFault(`damaged cross-reference: a section lists object ${sorted[i].first} twice`);
  }
  return sorted;
}

/**
 * A classic table's row, checked: 10 digits, space, 5 digits, space, n or f, a two-byte end of line.
 * @param {Uint8Array} rows
 * @param {number} i
 * @param {number} num
 * @returns {XrefEntry}
 */
function tableRow(rows, i, num) {
  const at = i * 20;
  let offset = 0;
  let gen = 0;
  let ok = rows[at + 10] === 0x20 && rows[at + 16] === 0x20;
  for (let k = 0; k < 10; k++) {
    const d = rows[at + k] - 0x30;
    ok &&= d >= 0 && d <= 9;
    offset = offset * 10 + d;
  }
  for (let k = 11; k < 16; k++) {
    const d = rows[at + k] - 0x30;
    ok &&= d >= 0 && d <= 9;
    gen = gen * 10 + d;
  }
  const e1 = rows[at + 18];
  const e2 = rows[at + 19];
  ok &&= (e1 === 0x20 && (e2 === 13 || e2 === 10)) || (e1 === 13 && e2 === 10);
  const kind = rows[at + 17];
  if (!ok || (kind !== 0x6e && kind !== 0x66)) throw new SyntaxFault(`damaged cross-reference table: the row of object ${num}`);
  return kind === 0x6e ? { type: 1, offset, gen } : { type: 0 };
}

/**
 * An object stream's header, checked: /N pairs of number and offset, no number twice.
 * @param {number} num
 * @param {PdfDict} dict
 * @param {Uint8Array} data
 * @param {Budget} budget
 * @returns {ObjectStream}
 */
function objectStream(num, dict, data, budget) {
  const count = dict.get('N');
  const first = dict.get('First');
  if (typeof count !== 'number' || !Number.isSafeInteger(count) || count < 0 ||
      typeof first !== 'number' || !Number.isSafeInteger(first) || first < 0 || first > data.length) {
    throw new SyntaxFault(`object stream ${num} without a usable /N or /First`);
  }
  // Each pair takes at least four bytes of the header ("1 0 ").
  if (count > first / 3) throw new SyntaxFault(`object stream ${num} has a /N beyond its header`);
  const header = new Lexer(data.subarray(0, first), 0);
  budget.work(first);
  const members = [];
  const seen = new Set();
  for (let i = 0; i < count; i++) {
    const member = header.integer();
    const offset = header.integer();
    if (member < 0 || offset < 0) throw new SyntaxFault(`object stream ${num} has a /N beyond its header`);
    if (seen.has(member)) throw new SyntaxFault(`object stream ${num} holds object ${member} twice`);
    seen.add(member);
    members.push(member, offset);
  }
  for (let i = 1; i < count; i++) {
    if (members[2 * i + 1] < members[2 * i - 1]) throw new SyntaxFault(`object stream ${num} lists its members' offsets out of order`);
  }
  if (count && first + members[2 * count - 1] > data.length) throw new SyntaxFault(`object stream ${num} puts a member past its data`);
  return { data, first, members };
}

/**
 * A lexer over one member of an object stream: from its offset to the next member's.
 * @param {ObjectStream} stream
 * @param {number} index
 */
function memberLexer({ data, first, members }, index) {
  const end = 2 * index + 3 < members.length ? first + members[2 * index + 3] : data.length;
  return new Lexer(data.subarray(0, end), first + members[2 * index + 1]);
}

/**
 * A fault of reading an object, named: its own message when it is about the file's structure
 * or its size.
 * @param {unknown} e
 * @param {string} what  "object 12", or how an object stream holds one
 */
function unreadable(e, what) {
  if (!(e instanceof SyntaxFault) || e.message === tooMuchWork || e.message.startsWith('damaged cross-reference') || / refers to object /.test(e.message)) return e;
  return new SyntaxFault(`${what} cannot be read (${e.message})`);
}

/**
 * Undoes a structure stream's filters: none, or FlateDecode with an optional PNG predictor.
 * @param {PdfDict} dict
 * @param {Uint8Array} raw
 * @param {Budget} budget
 * @returns {Promise<Uint8Array>}
 */
async function decode(dict, raw, budget) {
  const filter = dict.get('Filter');
  const filters = Array.isArray(filter) ? filter : filter === undefined ? [] : [filter];
  if (filters.length === 0) return raw;
  if (filters.length > 1 || !(filters[0] instanceof Name) || filters[0].name !== 'FlateDecode') {
    throw new SyntaxFault('a cross-reference or object stream with a filter other than FlateDecode');
  }
  const inflated = await inflate(raw, budget);
  const parmsValue = dict.get('DecodeParms');
  const parms = Array.isArray(parmsValue) ? parmsValue[0] : parmsValue;
  if (!(parms instanceof Map)) return inflated;
  const predictor = parms.get('Predictor') ?? 1;
  if (predictor === 1) return inflated;
  if (typeof predictor !== 'number' || predictor < 10 || predictor > 15) {
    throw new SyntaxFault('a structure stream with a predictor other than PNG');
  }
  const columns = parms.get('Columns') ?? 1;
  const colors = parms.get('Colors') ?? 1;
  const bits = parms.get('BitsPerComponent') ?? 8;
  if (typeof columns !== 'number' || !Number.isInteger(columns) || columns < 1 || columns > 65536 || colors !== 1 || bits !== 8) {
    throw new SyntaxFault('a structure stream with bad /DecodeParms');
  }
  budget.work(inflated.length);
  return unfilterPng(inflated, columns, Math.floor(inflated.length / (columns + 1)), 1);
}
