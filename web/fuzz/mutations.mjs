// fast-check arbitraries that damage files the way an attacker or a broken writer would: bits
// flipped, bytes spliced in from another file, truncations, whole objects duplicated or swapped,
// numbers changed (cross-reference rows, /Length, /Size, /Index, object-stream headers...), names
// written with #xx escapes. A mutation is plain data, so a failure shrinks to few, small ones.
import fc from 'fast-check';

/** @typedef {{kind: string, [key: string]: any}} Mutation */

/** Numbers that are edges for a reader: zero, negatives, 32-bit limits, beyond 2^53, not PDF syntax. */
const edgeNumbers = ['0', '1', '-1', '2', '7', '255', '65535', '2147483647', '2147483648', '4294967296', '5000000',
                     '12345678901234567890', '1e21', '-0', '3.5'];

/** The mutations of any bytes. */
const byteMutations = [
  fc.record({ kind: fc.constant('flip'), at: fc.nat(), bit: fc.nat(7) }),
  fc.record({ kind: fc.constant('byte'), at: fc.nat(), value: fc.constantFrom(0x00, 0x0a, 0x0d, 0x20, 0x25, 0x2f, 0x7f, 0x80, 0x81, 0x82, 0x84, 0xff) }),
  fc.record({ kind: fc.constant('truncate'), at: fc.nat() }),
  fc.record({ kind: fc.constant('delete'), at: fc.nat(), length: fc.integer({ min: 1, max: 64 }) }),
  fc.record({ kind: fc.constant('splice'), from: fc.nat(), start: fc.nat(), length: fc.integer({ min: 1, max: 256 }), at: fc.nat() }),
];

/** The mutations that know PDF syntax. */
const pdfMutations = [
  fc.record({ kind: fc.constant('number'), which: fc.nat(),
              value: fc.oneof(fc.constantFrom(...edgeNumbers), fc.integer({ min: -16, max: 16 }).map((d) => ({ delta: d }))) }),
  fc.record({ kind: fc.constant('xref-row'), which: fc.nat(), value: fc.oneof(fc.integer({ min: -64, max: 64 }).map((d) => ({ delta: d })),
                                                                             fc.constant({ delta: 0, generation: 1 })) }),
  fc.record({ kind: fc.constant('duplicate'), object: fc.nat(), before: fc.nat() }),
  fc.record({ kind: fc.constant('swap'), a: fc.nat(), b: fc.nat() }),
  fc.record({ kind: fc.constant('escape'), which: fc.nat(), char: fc.nat() }),
  fc.record({ kind: fc.constant('text'), at: fc.nat(),
              text: fc.constantFrom('%%EOF\n', '%EOF', 'startxref\n0\n', 'endobj\n', 'endstream\n', ' 0 R', '<<', '>>', '[', ']',
                                    '/Annots [] ', '/Prev 0 ', '/XRefStm 9 ', '%PDF-1.7\n', '/Filter /FlateDecode ',
                                    '/DecodeParms << /Predictor 12 /Columns -1 >> ') }),
];

/** @param {number} seeds how many files the 'splice' mutation may take bytes from */
export const anyBytesMutation = () => fc.oneof(...byteMutations);
export const pdfMutation = () => fc.oneof(...byteMutations, ...pdfMutations, ...pdfMutations);

/**
 * Spans [start, end) of every match's group 1 (or the whole match) in the latin1 text.
 * @param {string} text
 * @param {RegExp} re  global, with group 1 optional
 */
function spans(text, re) {
  return [...text.matchAll(re)].map((m) => {
    const start = m.index + (m[1] === undefined ? 0 : m[0].indexOf(m[1]));
    return [start, start + (m[1] ?? m[0]).length];
  });
}

/**
 * `bytes` with `mutations` applied in turn; positions and choices wrap around what exists.
 * @param {Uint8Array} bytes
 * @param {Mutation[]} mutations
 * @param {Uint8Array[]} others  files to splice from
 * @returns {Buffer}
 */
export function mutate(bytes, mutations, others) {
  let b = Buffer.from(bytes);
  const put = (/** @type {number} */ start, /** @type {number} */ end, /** @type {Buffer | string} */ what) => {
    b = Buffer.concat([b.subarray(0, start), Buffer.isBuffer(what) ? what : Buffer.from(what, 'latin1'), b.subarray(end)]);
  };
  for (const m of mutations) {
    const n = b.length;
    const text = b.toString('latin1');
    const pick = (/** @type {number[][]} */ list, /** @type {number} */ i) => (list.length ? list[i % list.length] : undefined);
    switch (m.kind) {
      case 'flip': if (n) b[m.at % n] ^= 1 << m.bit; break;
      case 'byte': if (n) b[m.at % n] = m.value; break;
      case 'truncate': b = b.subarray(0, m.at % (n + 1)); break;
      case 'delete': if (n) put(m.at % n, Math.min(n, (m.at % n) + m.length), ''); break;
      case 'splice': {
        const from = others.length ? others[m.from % others.length] : b;
        const start = from.length ? m.start % from.length : 0;
        put(m.at % (n + 1), m.at % (n + 1), Buffer.from(from.subarray(start, start + m.length)));
        break;
      }
      case 'number': {
        const span = pick(spans(text, /(?<![\w.#])-?\d+(?![\w.])/g), m.which);
        if (span) put(span[0], span[1], typeof m.value === 'string' ? m.value : String(Number(text.slice(span[0], span[1])) + m.value.delta));
        break;
      }
      case 'xref-row': {
        const span = pick(spans(text, /^\d{10} \d{5} [nf]/gm), m.which);
        if (span) {
          const offset = Math.max(0, Number(text.slice(span[0], span[0] + 10)) + m.value.delta);
          put(span[0], span[0] + 16, `${String(offset).padStart(10, '0').slice(-10)} ${String(m.value.generation ?? 0).padStart(5, '0')}`);
        }
        break;
      }
      case 'duplicate': case 'swap': {
        const objects = spans(text, /\d+ \d+ obj\b[^]*?endobj\s/g);
        if (objects.length < 1) break;
        if (m.kind === 'duplicate') {
          const [s, e] = objects[m.object % objects.length];
          const at = objects[m.before % objects.length][0];
          put(at, at, Buffer.from(b.subarray(s, e)));
        } else {
          const [x, y] = [objects[m.a % objects.length], objects[m.b % objects.length]].sort((p, q) => p[0] - q[0]);
          if (x === y) break;
          put(x[0], y[1], Buffer.concat([b.subarray(y[0], y[1]), b.subarray(x[1], y[0]), b.subarray(x[0], x[1])]));
        }
        break;
      }
      case 'escape': {
        // A name with one of its characters written as #xx: the same name to a viewer.
        const span = pick(spans(text, /\/([A-Za-z][A-Za-z0-9]*)/g), m.which);
        if (span) {
          const i = span[0] + (m.char % (span[1] - span[0]));
          put(i, i + 1, `#${b[i].toString(16).padStart(2, '0')}`);
        }
        break;
      }
      case 'text': put(m.at % (n + 1), m.at % (n + 1), m.text); break;
      default: throw new Error(`unknown mutation ${m.kind}`);
    }
  }
  return b;
}
