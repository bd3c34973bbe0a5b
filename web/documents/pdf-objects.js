// The PDF object syntax: a lexer and parser over the file's bytes, and the writer of the few
// objects a signature adds or changes. Only what a signature needs: no content streams, no fonts.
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

/** A name, kept as written after the slash (#xx escapes included) so it is written back as it was. */
export class Name {
  /** @param {string} raw */
  constructor(raw) {
    this.raw = raw;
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
 * @typedef {import('./pdf-types.js').PdfDict} PdfDict  keys are the names' raw text
 */

/** A parse failure: the caller names the document at fault. */
export class SyntaxFault extends Error {}

const whitespace = new Set([0, 9, 10, 12, 13, 32]);
const delimiters = new Set([0x28, 0x29, 0x3c, 0x3e, 0x5b, 0x5d, 0x7b, 0x7d, 0x2f, 0x25]);

/** @param {number} b */
export const isWhite = (b) => whitespace.has(b);
/** @param {number} b */
const isRegular = (b) => !whitespace.has(b) && !delimiters.has(b);

/** Reads objects from a byte array, from a position that moves on. */
export class Lexer {
  /**
   * @param {Uint8Array} bytes
   * @param {number} at
   */
  constructor(bytes, at) {
    this.bytes = bytes;
    this.at = at;
  }

  /** Skips white space and comments. */
  skip() {
    const b = this.bytes;
    while (this.at < b.length) {
      if (whitespace.has(b[this.at])) this.at++;
      else if (b[this.at] === 0x25) while (this.at < b.length && b[this.at] !== 10 && b[this.at] !== 13) this.at++;
      else break;
    }
  }

  /** @returns {string} the next run of regular characters, or "" */
  word() {
    this.skip();
    const start = this.at;
    while (this.at < this.bytes.length && isRegular(this.bytes[this.at])) this.at++;
    return latin1(this.bytes.subarray(start, this.at));
  }

  /** @param {string} keyword */
  expect(keyword) {
    const found = this.word();
    if (found !== keyword) throw new SyntaxFault(`expected "${keyword}" at byte ${this.at}, found "${found}"`);
  }

  /**
   * One object; "num gen R" becomes a Ref.
   * @param {number} depth
   * @returns {PdfValue}
   */
  value(depth = 0) {
    if (depth > 64) throw new SyntaxFault('objects nested too deep');
    this.skip();
    const b = this.bytes;
    const c = b[this.at];
    if (c === undefined) throw new SyntaxFault('unexpected end of data');
    if (c === 0x2f) {
      const start = ++this.at;
      while (this.at < b.length && isRegular(b[this.at])) this.at++;
      return new Name(latin1(b.subarray(start, this.at)));
    }
    if (c === 0x3c && b[this.at + 1] === 0x3c) {
      this.at += 2;
      /** @type {PdfDict} */
      const dict = new Map();
      for (;;) {
        this.skip();
        if (b[this.at] === 0x3e && b[this.at + 1] === 0x3e) {
          this.at += 2;
          return dict;
        }
        const key = this.value(depth + 1);
        if (!(key instanceof Name)) throw new SyntaxFault(`a dictionary key is not a name at byte ${this.at}`);
        dict.set(key.raw, this.value(depth + 1));
      }
    }
    if (c === 0x3c) return new PdfString(this.hexString());
    if (c === 0x28) return new PdfString(this.literalString());
    if (c === 0x5b) {
      this.at++;
      /** @type {PdfValue[]} */
      const array = [];
      for (;;) {
        this.skip();
        if (b[this.at] === 0x5d) {
          this.at++;
          return array;
        }
        if (this.at >= b.length) throw new SyntaxFault('unterminated array');
        array.push(this.value(depth + 1));
      }
    }
    const token = this.word();
    if (token === 'true') return true;
    if (token === 'false') return false;
    if (token === 'null') return null;
    if (!/^[+-]?(\d+\.?\d*|\.\d+)$/.test(token)) throw new SyntaxFault(`unexpected "${token}" at byte ${this.at}`);
    const number = Number(token);
    if (/^\d+$/.test(token)) {
      // Perhaps "num gen R".
      const back = this.at;
      const gen = this.word();
      if (/^\d+$/.test(gen) && this.word() === 'R') return new Ref(number, Number(gen));
      this.at = back;
    }
    return number;
  }

  /** @returns {Uint8Array} */
  hexString() {
    const b = this.bytes;
    this.at++;
    const digits = [];
    while (this.at < b.length && b[this.at] !== 0x3e) {
      if (!whitespace.has(b[this.at])) digits.push(b[this.at]);
      this.at++;
    }
    if (this.at >= b.length) throw new SyntaxFault('unterminated hexadecimal string');
    this.at++;
    if (digits.length % 2) digits.push(0x30);
    const out = new Uint8Array(digits.length / 2);
    for (let i = 0; i < out.length; i++) {
      const pair = String.fromCharCode(digits[2 * i], digits[2 * i + 1]);
      if (!/^[0-9a-fA-F]{2}$/.test(pair)) throw new SyntaxFault('bad hexadecimal string');
      out[i] = parseInt(pair, 16);
    }
    return out;
  }

  /** @returns {Uint8Array} */
  literalString() {
    const b = this.bytes;
    this.at++;
    const out = [];
    let open = 1;
    for (;;) {
      if (this.at >= b.length) throw new SyntaxFault('unterminated string');
      const c = b[this.at++];
      if (c === 0x28) open++;
      if (c === 0x29 && --open === 0) break;
      if (c !== 0x5c) {
        out.push(c);
        continue;
      }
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
 * The PDF text of a value.
 * @param {PdfValue} v
 * @returns {string}
 */
export function serialize(v) {
  if (v === null) return 'null';
  if (typeof v === 'boolean') return String(v);
  if (typeof v === 'number') {
    if (Number.isInteger(v)) return String(v);
    return v.toFixed(6).replace(/0+$/, '').replace(/\.$/, '');
  }
  if (v instanceof Name) return `/${v.raw}`;
  if (v instanceof Ref) return `${v.num} ${v.gen} R`;
  if (v instanceof PdfString) return `<${hex(v.bytes)}>`;
  if (Array.isArray(v)) return `[${v.map(serialize).join(' ')}]`;
  return `<<${[...v].map(([k, x]) => `/${k} ${serialize(x)}`).join(' ')}>>`;
}
