// The PDF object syntax: a lexer and parser over a window of the file's bytes, and the writer of
// the few objects a signature adds or changes. Names are decoded (#xx) as they are read, so every
// comparison sees what a viewer sees; a dictionary or array keeps the source text of each of its
// values, so one written again differs from the original only where it was changed.
import { hex } from './bytes.js';

/** An indirect reference "num gen R". */
export class Ref {
  /**
   * @param {number} num
   * @param {number} gen
   */
  constructor(num, gen) {
    this.num = num;
    this.gen = gen;
  }
}

/** A name, decoded: "/Annot#73" is the name "Annots". Written back normalised. */
export class Name {
  /** @param {string} name  one character per byte */
  constructor(name) {
    this.name = name;
  }
}

/** A string, as its bytes (literal and hexadecimal strings alike). */
export class PdfString {
  /** @param {Uint8Array} bytes */
  constructor(bytes) {
    this.bytes = bytes;
  }
}

/**
 * @typedef {import('./pdf-types.js').PdfValue} PdfValue
 * @typedef {import('./pdf-types.js').PdfDict} PdfDict  keys are the decoded names
 * @typedef {import('./pdf-types.js').PdfArray} PdfArray
 */

/** A parse failure: the caller names the document at fault. */
export class SyntaxFault extends Error {}

/** The data ended inside an object: the reader may retry with a larger window of the file. */
export class EndOfData extends SyntaxFault {}

/** 1: white space, 2: delimiter, 0: regular. */
const kind = new Uint8Array(256);
for (const b of [0, 9, 10, 12, 13, 32]) kind[b] = 1;
for (const b of [0x28, 0x29, 0x3c, 0x3e, 0x5b, 0x5d, 0x7b, 0x7d, 0x2f, 0x25]) kind[b] = 2;

/** @param {number} b */
export const isWhite = (b) => kind[b] === 1;

/** How deep arrays and dictionaries may nest. */
const maxDepth = 32;

/**
 * @typedef {{bytes: Uint8Array, spans: Map<string | number, {value: PdfValue, start: number, end: number}>}} Source
 *   where each value of a parsed dictionary or array was read, and the value it was read as
 */

/**
 * A value still the same object (or number) when written is written as its source text.
 * @type {WeakMap<PdfDict | PdfArray, Source>}
 */
const sources = new WeakMap();

/**
 * A copy of a dictionary to change, that keeps the source text of what it does not change.
 * @param {PdfDict} dict
 * @returns {PdfDict}
 */
export function editDict(dict) {
  /** @type {PdfDict} */
  const copy = new Map(dict);
  const source = sources.get(dict);
  if (source) sources.set(copy, source);
  return copy;
}

/**
 * An array with values appended, that keeps the source text of the values it had.
 * @param {PdfArray} array
 * @param {PdfValue[]} more
 * @returns {PdfArray}
 */
export function appended(array, more) {
  /** @type {PdfArray} */
  const copy = [...array, ...more];
  const source = sources.get(array);
  if (source) sources.set(copy, source);
  return copy;
}

/** Reads objects from a byte array, from a position that moves on. */
export class Lexer {
  /**
   * @param {Uint8Array} bytes
   * @param {number} at
   * @param {boolean} [whole]  bytes end where the data ends (else the end is only the window's)
   */
  constructor(bytes, at, whole = true) {
    this.bytes = bytes;
    this.at = at;
    this.whole = whole;
  }

  /** @param {string} what */
  end(what) {
    return this.whole ? new SyntaxFault(what) : new EndOfData(what);
  }

  /** Skips white space and comments. */
  skip() {
    const b = this.bytes;
    while (this.at < b.length) {
      if (kind[b[this.at]] === 1) this.at++;
      else if (b[this.at] === 0x25) while (this.at < b.length && b[this.at] !== 10 && b[this.at] !== 13) this.at++;
      else break;
    }
  }

  /** @returns {string} the next run of regular characters, or "" */
  word() {
    this.skip();
    const start = this.at;
    const b = this.bytes;
    while (this.at < b.length && kind[b[this.at]] === 0) this.at++;
    if (this.at === b.length && !this.whole) throw new EndOfData('a word runs past the data read');
    return latin1(b.subarray(start, this.at));
  }

  /** @returns {number} a non-negative integer, or -1 when the next word is not one */
  integer() {
    const back = this.at;
    const w = this.word();
    if (!/^\d{1,15}$/.test(w)) {
      this.at = back;
      return -1;
    }
    return Number(w);
  }

  /** @param {string} keyword */
  expect(keyword) {
    const found = this.word();
    if (found !== keyword) throw new SyntaxFault(`expected "${keyword}" at byte ${this.at}, found "${found.slice(0, 20)}"`);
  }

  /**
   * One object; "num gen R" becomes a Ref.
   * @param {number} depth
   * @returns {PdfValue}
   */
  value(depth = 0) {
    if (depth > maxDepth) throw new SyntaxFault('objects nested too deep');
    this.skip();
    const b = this.bytes;
    const c = b[this.at];
    if (c === undefined) throw this.end('unexpected end of data');
    if (c === 0x2f) return this.name();
    if (c === 0x3c && b[this.at + 1] === 0x3c) {
      this.at += 2;
      /** @type {PdfDict} */
      const dict = new Map();
      /** @type {Source} */
      const source = { bytes: b, spans: new Map() };
      for (;;) {
        this.skip();
        if (this.at + 1 >= b.length) throw this.end('unterminated dictionary');
        if (b[this.at] === 0x3e && b[this.at + 1] === 0x3e) {
          this.at += 2;
          sources.set(dict, source);
          return dict;
        }
        if (b[this.at] !== 0x2f) throw new SyntaxFault(`a dictionary key is not a name at byte ${this.at}`);
        const key = this.name().name;
        // Viewers differ on which of two equal keys counts ("/Annots" and "/Annot#73" alike).
        if (dict.has(key)) throw new SyntaxFault(`a dictionary has the key /${key} twice`);
        this.skip();
        const start = this.at;
        const value = this.value(depth + 1);
        dict.set(key, value);
        source.spans.set(key, { value, start, end: this.at });
      }
    }
    if (c === 0x3c) return new PdfString(this.hexString());
    if (c === 0x28) return new PdfString(this.literalString());
    if (c === 0x5b) {
      this.at++;
      /** @type {PdfArray} */
      const array = [];
      /** @type {Source} */
      const source = { bytes: b, spans: new Map() };
      for (;;) {
        this.skip();
        if (this.at >= b.length) throw this.end('unterminated array');
        if (b[this.at] === 0x5d) {
          this.at++;
          sources.set(array, source);
          return array;
        }
        const start = this.at;
        const value = this.value(depth + 1);
        source.spans.set(array.length, { value, start, end: this.at });
        array.push(value);
      }
    }
    const token = this.word();
    if (token === 'true') return true;
    if (token === 'false') return false;
    if (token === 'null') return null;
    if (!/^[+-]?(\d+\.?\d*|\.\d+)$/.test(token)) throw new SyntaxFault(`unexpected "${token.slice(0, 20)}" at byte ${this.at}`);
    const number = Number(token);
    if (/^\d{1,15}$/.test(token)) {
      // Perhaps "num gen R".
      const back = this.at;
      const gen = this.integer();
      if (gen >= 0) {
        const after = this.at;
        if (this.word() === 'R') return new Ref(number, gen);
        this.at = after;
      }
      this.at = back;
    }
    return number;
  }

  /** @returns {Name} the name at "/", its #xx escapes decoded */
  name() {
    const b = this.bytes;
    const start = ++this.at;
    while (this.at < b.length && kind[b[this.at]] === 0) this.at++;
    if (this.at === b.length && !this.whole) throw new EndOfData('a name runs past the data read');
    let text = '';
    for (let i = start; i < this.at; i++) {
      if (b[i] !== 0x23) {
        text += String.fromCharCode(b[i]);
        continue;
      }
      const digits = String.fromCharCode(b[i + 1], b[i + 2]);
      if (i + 2 >= this.at || !/^[0-9a-fA-F]{2}$/.test(digits)) throw new SyntaxFault(`a bad #xx escape in a name at byte ${i}`);
      const code = parseInt(digits, 16);
      if (code === 0) throw new SyntaxFault(`a name holds a zero byte at byte ${i}`);
      text += String.fromCharCode(code);
      i += 2;
    }
    return new Name(text);
  }

  /** @returns {Uint8Array} */
  hexString() {
    const b = this.bytes;
    this.at++;
    const start = this.at;
    const end = b.indexOf(0x3e, start);
    if (end < 0) throw this.end('unterminated hexadecimal string');
    const digits = [];
    for (let i = start; i < end; i++) {
      const c = b[i];
      if (kind[c] === 1) continue;
      const v = c >= 0x30 && c <= 0x39 ? c - 0x30 : (c | 0x20) >= 0x61 && (c | 0x20) <= 0x66 ? (c | 0x20) - 0x57 : -1;
      if (v < 0) throw new SyntaxFault('bad hexadecimal string');
      digits.push(v);
    }
    this.at = end + 1;
    if (digits.length % 2) digits.push(0);
    const out = new Uint8Array(digits.length / 2);
    for (let i = 0; i < out.length; i++) out[i] = digits[2 * i] * 16 + digits[2 * i + 1];
    return out;
  }

  /** @returns {Uint8Array} */
  literalString() {
    const b = this.bytes;
    this.at++;
    const out = [];
    let open = 1;
    for (;;) {
      if (this.at >= b.length) throw this.end('unterminated string');
      const c = b[this.at++];
      if (c === 0x28) open++;
      if (c === 0x29 && --open === 0) break;
      if (c !== 0x5c) {
        out.push(c);
        continue;
      }
      if (this.at >= b.length) throw this.end('unterminated string');
      const e = b[this.at++];
      const simple = { 0x6e: 10, 0x72: 13, 0x74: 9, 0x62: 8, 0x66: 12, 0x28: 0x28, 0x29: 0x29, 0x5c: 0x5c }[e];
      if (simple !== undefined) out.push(simple);
      else if (e >= 0x30 && e <= 0x37) {
        let n = e - 0x30;
        for (let k = 0; k < 2 && b[this.at] >= 0x30 && b[this.at] <= 0x37; k++) n = n * 8 + b[this.at++] - 0x30;
        out.push(n & 0xff);
      } else if (e === 13) {
        if (b[this.at] === 10) this.at++;
      } else if (e !== 10) out.push(e);
    }
    return Uint8Array.from(out);
  }
}

/**
 * @param {Uint8Array} bytes
 * @returns {string}
 */
export function latin1(bytes) {
  let s = '';
  for (let i = 0; i < bytes.length; i += 0x8000) s += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  return s;
}

/**
 * @param {string} text  only code points below 256
 * @returns {Uint8Array}
 */
export function fromLatin1(text) {
  const out = new Uint8Array(text.length);
  for (let i = 0; i < text.length; i++) out[i] = text.charCodeAt(i);
  return out;
}

/**
 * A text string as PDF wants it: PDFDocEncoding when plain ASCII, else UTF-16BE with its mark.
 * @param {string} text
 * @returns {PdfString}
 */
export function textString(text) {
  if (/^[\x20-\x7e]*$/.test(text)) return new PdfString(fromLatin1(text));
  const units = [0xfe, 0xff];
  for (let i = 0; i < text.length; i++) units.push(text.charCodeAt(i) >> 8, text.charCodeAt(i) & 0xff);
  return new PdfString(Uint8Array.from(units));
}

/**
 * A name's text after the slash: bytes outside "!".."~", delimiters and "#" escaped.
 * @param {string} name
 * @returns {string}
 */
function nameText(name) {
  let s = '';
  for (let i = 0; i < name.length; i++) {
    const c = name.charCodeAt(i);
    s += c > 0x20 && c < 0x7f && kind[c] === 0 && c !== 0x23 ? name[i] : `#${c.toString(16).padStart(2, '0')}`;
  }
  return s;
}

/**
 * The PDF text of a value; a value read from the file and left as it was keeps its source text.
 * @param {PdfValue} v
 * @returns {string}
 */
export function serialize(v) {
  if (v === null) return 'null';
  if (typeof v === 'boolean') return String(v);
  if (typeof v === 'number') {
    // Only numbers of our own are written from their value: integers.
    if (!Number.isSafeInteger(v)) throw new RangeError(`no PDF text for the number ${v}`);
    return String(v);
  }
  if (v instanceof Name) return `/${nameText(v.name)}`;
  if (v instanceof Ref) return `${v.num} ${v.gen} R`;
  if (v instanceof PdfString) return `<${hex(v.bytes)}>`;
  const source = sources.get(v);
  /** @param {string | number} key @param {PdfValue} value */
  const text = (key, value) => {
    const was = source?.spans.get(key);
    return source && was && was.value === value ? latin1(source.bytes.subarray(was.start, was.end)) : serialize(value);
  };
  if (Array.isArray(v)) return `[${v.map((x, i) => text(i, x)).join(' ')}]`;
  return `<<${[...v].map(([k, x]) => `/${nameText(k)} ${text(k, x)}`).join(' ')}>>`;
}
