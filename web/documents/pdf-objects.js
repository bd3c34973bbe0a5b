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
 * A stream reached through a reference, its dictionary kept apart from a plain dictionary's:
 * where a dictionary is wanted, a stream is not one (the update would rewrite it without its data).
 */
export class StreamObject {
  /** @param {import('./pdf-types.js').PdfDict} dict */
  constructor(dict) {
    this.dict = dict;
  }
}

/** A number of ours with a fraction (a stamp's /Rect): written with at most three decimals. */
export class Real {
  /** @param {number} value */
  constructor(value) {
    if (!Number.isFinite(value) || Math.abs(value) >= 1e9) throw new RangeError(`no PDF text for the number ${value}`);
    this.value = Math.round(value * 1000) / 1000;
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

/** @param {number} b  @returns {boolean} whether a byte continues a word (undefined, past the end, does not) */
export const isRegular = (b) => kind[b] === 0;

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

  /**
   * Where the run of regular characters from the position ends.
   * @returns {number}
   */
  wordEnd() {
    const b = this.bytes;
    let end = this.at;
    while (end < b.length && kind[b[end]] === 0) end++;
    if (end === b.length && !this.whole) throw new EndOfData('a word runs past the data read');
    return end;
  }

  /** @returns {string} the next run of regular characters, or "" */
  word() {
    this.skip();
    const start = this.at;
    this.at = this.wordEnd();
    return latin1(this.bytes.subarray(start, this.at));
  }

  /** @returns {number} a non-negative integer, or -1 when the next word is not one */
  integer() {
    const back = this.at;
    this.skip();
    const start = this.at;
    this.at = this.wordEnd();
    if (numberKind(this.bytes, start, this.at) !== integerToken) {
      this.at = back;
      return -1;
    }
    return digitsValue(this.bytes, start, this.at);
  }

  /** @param {string} keyword */
  expect(keyword) {
    const found = this.word();
    if (found !== keyword) throw new SyntaxFault(`expected "${keyword}" at byte ${this.at}, found "${found.slice(0, 20)}"`);
  }

  /**
   * After an integer: the generation of "num gen R" when the generation and R follow, else -1
   * with the position where it was.
   * @returns {number}
   */
  referenceGeneration() {
    const back = this.at;
    const gen = this.integer();
    if (gen >= 0) {
      this.skip();
      const start = this.at;
      const end = this.wordEnd();
      if (end === start + 1 && this.bytes[start] === 0x52) {
        this.at = end;
        return gen;
      }
    }
    this.at = back;
    return -1;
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
        if (this.dictionaryEnds()) {
          sources.set(dict, source);
          return dict;
        }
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
      while (!this.arrayEnds()) {
        const start = this.at;
        const value = this.value(depth + 1);
        source.spans.set(array.length, { value, start, end: this.at });
        array.push(value);
      }
      sources.set(array, source);
      return array;
    }
    const start = this.at;
    const token = this.token();
    if (token === integerToken) {
      const number = digitsValue(b, start, this.at);
      const gen = this.referenceGeneration();
      return gen >= 0 ? new Ref(number, gen) : number;
    }
    if (token === numberToken) return Number(latin1(b.subarray(start, this.at)));
    return token === trueToken ? true : token === falseToken ? false : null;
  }

  /**
   * Reads past one object as value() reads it, with the same faults, building nothing: for the
   * objects a reading only checks. Each reference in it goes to `onReference`.
   * @param {(num: number, gen: number) => void} onReference
   * @param {number} depth
   */
  skipValue(onReference, depth = 0) {
    if (depth > maxDepth) throw new SyntaxFault('objects nested too deep');
    this.skip();
    const b = this.bytes;
    const c = b[this.at];
    if (c === undefined) throw this.end('unexpected end of data');
    if (c === 0x2f) {
      this.at = this.nameEnd();
    } else if (c === 0x3c && b[this.at + 1] === 0x3c) {
      this.at += 2;
      /** @type {number[]} the keys' hashes, and where each key starts */
      const keys = [];
      while (!this.dictionaryEnds()) {
        const start = this.at;
        this.at = this.nameEnd();
        const hash = nameHash(b, start + 1, this.at);
        for (let k = 0; k < keys.length; k += 2) {
          if (keys[k] !== hash) continue;
          const key = decodedName(b, start + 1, this.at);
          if (decodedName(b, keys[k + 1] + 1, this.nameEnd(keys[k + 1])) === key) {
            throw new SyntaxFault(`a dictionary has the key /${key} twice`);
          }
        }
        keys.push(hash, start);
        this.skipValue(onReference, depth + 1);
      }
    } else if (c === 0x3c) {
      this.at = this.hexStringEnd();
    } else if (c === 0x28) {
      this.at = this.literalStringEnd();
    } else if (c === 0x5b) {
      this.at++;
      while (!this.arrayEnds()) this.skipValue(onReference, depth + 1);
    } else {
      const start = this.at;
      if (this.token() === integerToken) {
        const end = this.at;
        const gen = this.referenceGeneration();
        if (gen >= 0) onReference(digitsValue(b, start, end), gen);
      }
    }
  }

  /**
   * Inside a dictionary: whether ">>" comes next (and then past it); else a key must.
   * @returns {boolean}
   */
  dictionaryEnds() {
    this.skip();
    const b = this.bytes;
    if (this.at + 1 >= b.length) throw this.end('unterminated dictionary');
    if (b[this.at] === 0x3e && b[this.at + 1] === 0x3e) {
      this.at += 2;
      return true;
    }
    if (b[this.at] !== 0x2f) throw new SyntaxFault(`a dictionary key is not a name at byte ${this.at}`);
    return false;
  }

  /**
   * Inside an array: whether "]" comes next (and then past it).
   * @returns {boolean}
   */
  arrayEnds() {
    this.skip();
    if (this.at >= this.bytes.length) throw this.end('unterminated array');
    if (this.bytes[this.at] !== 0x5d) return false;
    this.at++;
    return true;
  }

  /**
   * A number or keyword, read past: which of them, or a fault when it is neither.
   * @returns {number}  integerToken, numberToken, trueToken, falseToken or nullToken
   */
  token() {
    const b = this.bytes;
    const start = this.at;
    this.at = this.wordEnd();
    const number = numberKind(b, start, this.at);
    if (number) return number;
    const length = this.at - start;
    if (length === 4 && b[start] === 0x74 && b[start + 1] === 0x72 && b[start + 2] === 0x75 && b[start + 3] === 0x65) return trueToken;
    if (length === 5 && b[start] === 0x66 && b[start + 1] === 0x61 && b[start + 2] === 0x6c && b[start + 3] === 0x73 && b[start + 4] === 0x65) return falseToken;
    if (length === 4 && b[start] === 0x6e && b[start + 1] === 0x75 && b[start + 2] === 0x6c && b[start + 3] === 0x6c) return nullToken;
    // A delimiter where a value should start ends no word: it is what is shown then.
    throw new SyntaxFault(`unexpected "${latin1(b.subarray(start, Math.min(Math.max(this.at, start + 1), start + 20)))}" at byte ${start}`);
  }

  /**
   * Where the name at "/" (at `from`, else the position) ends; a fault when an #xx escape in it is
   * bad or gives a zero byte.
   * @param {number} [from]
   * @returns {number}
   */
  nameEnd(from = this.at) {
    const b = this.bytes;
    let end = from + 1;
    while (end < b.length && kind[b[end]] === 0) end++;
    if (end === b.length && !this.whole) throw new EndOfData('a name runs past the data read');
    for (let i = from + 1; i < end; i++) {
      if (b[i] !== 0x23) continue;
      const high = i + 2 < end ? hexDigit(b[i + 1]) : -1;
      const low = i + 2 < end ? hexDigit(b[i + 2]) : -1;
      if (high < 0 || low < 0) throw new SyntaxFault(`a bad #xx escape in a name at byte ${i}`);
      if (high === 0 && low === 0) throw new SyntaxFault(`a name holds a zero byte at byte ${i}`);
      i += 2;
    }
    return end;
  }

  /** @returns {Name} the name at "/", its #xx escapes decoded */
  name() {
    const start = this.at + 1;
    this.at = this.nameEnd();
    return new Name(decodedName(this.bytes, start, this.at));
  }

  /**
   * Where the hexadecimal string at "<" ends; a fault when it holds other than digits and white space.
   * @returns {number}
   */
  hexStringEnd() {
    const b = this.bytes;
    const end = b.indexOf(0x3e, this.at + 1);
    if (end < 0) throw this.end('unterminated hexadecimal string');
    for (let i = this.at + 1; i < end; i++) {
      if (kind[b[i]] !== 1 && hexDigit(b[i]) < 0) throw new SyntaxFault('bad hexadecimal string');
    }
    return end + 1;
  }

  /** @returns {Uint8Array} */
  hexString() {
    const b = this.bytes;
    const start = this.at + 1;
    this.at = this.hexStringEnd();
    const digits = [];
    for (let i = start; i < this.at - 1; i++) if (kind[b[i]] !== 1) digits.push(hexDigit(b[i]));
    if (digits.length % 2) digits.push(0);
    const out = new Uint8Array(digits.length / 2);
    for (let i = 0; i < out.length; i++) out[i] = digits[2 * i] * 16 + digits[2 * i + 1];
    return out;
  }

  /**
   * Where the literal string at "(" ends: its parentheses balanced, a backslash escaping the byte after it.
   * @returns {number}
   */
  literalStringEnd() {
    const b = this.bytes;
    let at = this.at + 1;
    for (let open = 1; ;) {
      if (at >= b.length) throw this.end('unterminated string');
      const c = b[at++];
      if (c === 0x28) open++;
      else if (c === 0x29 && --open === 0) return at;
      else if (c === 0x5c && at++ >= b.length) throw this.end('unterminated string');
    }
  }

  /** @returns {Uint8Array} */
  literalString() {
    const b = this.bytes;
    const end = this.literalStringEnd() - 1;
    const out = [];
    for (let at = this.at + 1; at < end;) {
      const c = b[at++];
      if (c !== 0x5c) {
        out.push(c);
        continue;
      }
      const e = b[at++];
      const simple = { 0x6e: 10, 0x72: 13, 0x74: 9, 0x62: 8, 0x66: 12, 0x28: 0x28, 0x29: 0x29, 0x5c: 0x5c }[e];
      if (simple !== undefined) out.push(simple);
      else if (e >= 0x30 && e <= 0x37) {
        let n = e - 0x30;
        for (let k = 0; k < 2 && at < end && b[at] >= 0x30 && b[at] <= 0x37; k++) n = n * 8 + b[at++] - 0x30;
        out.push(n & 0xff);
      } else if (e === 13) {
        if (b[at] === 10 && at < end) at++;
      } else if (e !== 10) out.push(e);
    }
    this.at = end + 1;
    return Uint8Array.from(out);
  }
}

/**
 * Whether bytes are content-stream syntax as a form's default appearance (/DA) holds it:
 * operands and operators, a word that starts as a number being one. pdf.js drops every widget of
 * a page whose /DA it cannot read, other viewers show them.
 * @param {Uint8Array} bytes
 * @returns {boolean}
 */
export function isContentSyntax(bytes) {
  const lexer = new Lexer(bytes, 0);
  try {
    for (;;) {
      lexer.skip();
      const c = bytes[lexer.at];
      if (c === undefined) return true;
      if (c === 0x2f) lexer.at = lexer.nameEnd();
      else if (c === 0x28) lexer.at = lexer.literalStringEnd();
      else if (c === 0x3c) lexer.at = lexer.hexStringEnd();
      else if (c === 0x5b || c === 0x5d) lexer.at++;
      else {
        const start = lexer.at;
        lexer.at = lexer.wordEnd();
        if (lexer.at === start) return false;
        const first = bytes[start];
        if (((first >= 0x30 && first <= 0x39) || first === 0x2b || first === 0x2d || first === 0x2e) && !numberKind(bytes, start, lexer.at)) return false;
      }
    }
  } catch (e) {
    if (e instanceof SyntaxFault) return false;
    throw e;
  }
}

/** What a word is: token() gives one of these, numberKind() the first two or 0. */
const integerToken = 1;
const numberToken = 2;
const trueToken = 3;
const falseToken = 4;
const nullToken = 5;

/**
 * Whether bytes start..end are a number: an integer of up to 15 digits (a reference's num or
 * gen may be one), another number (a sign, a fraction), or 0 when not a number.
 * @param {Uint8Array} b
 * @param {number} start
 * @param {number} end
 * @returns {number}
 */
function numberKind(b, start, end) {
  let i = start;
  if (b[i] === 0x2b || b[i] === 0x2d) i++;
  const digits = i;
  while (i < end && b[i] >= 0x30 && b[i] <= 0x39) i++;
  const whole = i - digits;
  if (i === end) return whole === 0 ? 0 : digits === start && whole <= 15 ? integerToken : numberToken;
  if (b[i] !== 0x2e) return 0;
  const fraction = ++i;
  while (i < end && b[i] >= 0x30 && b[i] <= 0x39) i++;
  return i === end && (whole > 0 || i > fraction) ? numberToken : 0;
}

/**
 * @param {Uint8Array} b
 * @param {number} start
 * @param {number} end  at most 15 digits after start
 */
function digitsValue(b, start, end) {
  let value = 0;
  for (let i = start; i < end; i++) value = value * 10 + b[i] - 0x30;
  return value;
}

/** @param {number} c  @returns {number} the value of a hexadecimal digit, or -1 */
function hexDigit(c) {
  if (c >= 0x30 && c <= 0x39) return c - 0x30;
  const lower = c | 0x20;
  return lower >= 0x61 && lower <= 0x66 ? lower - 0x57 : -1;
}

/**
 * A name's text from the bytes after its "/", its #xx escapes (checked by nameEnd) decoded.
 * @param {Uint8Array} b
 * @param {number} start
 * @param {number} end
 */
function decodedName(b, start, end) {
  let text = '';
  for (let i = start; i < end; i++) {
    if (b[i] === 0x23) {
      text += String.fromCharCode(hexDigit(b[i + 1]) * 16 + hexDigit(b[i + 2]));
      i += 2;
    } else {
      text += String.fromCharCode(b[i]);
    }
  }
  return text;
}

/**
 * A hash of a name's decoded bytes (FNV-1a), so that equal keys are found without building strings.
 * @param {Uint8Array} b
 * @param {number} start
 * @param {number} end
 */
function nameHash(b, start, end) {
  let hash = 0x811c9dc5;
  for (let i = start; i < end; i++) {
    let c = b[i];
    if (c === 0x23) {
      c = hexDigit(b[i + 1]) * 16 + hexDigit(b[i + 2]);
      i += 2;
    }
    hash = Math.imul(hash ^ c, 0x01000193);
  }
  return hash;
}

/**
 * Whether `text` (ASCII) is written at a position.
 * @param {Uint8Array} bytes
 * @param {number} at
 * @param {string} text
 */
export function bytesAre(bytes, at, text) {
  for (let i = 0; i < text.length; i++) if (bytes[at + i] !== text.charCodeAt(i)) return false;
  return true;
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
  if (v instanceof Real) return Number.isInteger(v.value) ? String(v.value) : v.value.toFixed(3).replace(/0+$/, '');
  if (v instanceof Name) return `/${nameText(v.name)}`;
  if (v instanceof Ref) return `${v.num} ${v.gen} R`;
  if (v instanceof PdfString) return `<${hex(v.bytes)}>`;
  if (v instanceof StreamObject) throw new RangeError('a stream is written with its data, not as a value');
  const source = sources.get(v);
  /** @param {string | number} key @param {PdfValue} value */
  const text = (key, value) => {
    const was = source?.spans.get(key);
    return source && was && was.value === value ? latin1(source.bytes.subarray(was.start, was.end)) : serialize(value);
  };
  if (Array.isArray(v)) return `[${v.map((x, i) => text(i, x)).join(' ')}]`;
  return `<<${[...v].map(([k, x]) => `/${nameText(k)} ${text(k, x)}`).join(' ')}>>`;
}
