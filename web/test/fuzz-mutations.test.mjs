// The fuzz targets' mutations do what they are named for: a target whose mutations changed nothing
// (or broke every file the same way) would run clean and prove nothing.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { mutate } from '../fuzz/mutations.mjs';
import { textPdf } from './pdf-build.mjs';

const original = textPdf('PAY 100');
const text = original.toString('latin1');
const after = (/** @type {any[]} */ mutations, others = [original]) => mutate(original, mutations, others).toString('latin1');

test('mutations: each changes the file as named, and positions wrap around what exists', () => {
  const cases = [
    ['a bit flipped', [{ kind: 'flip', at: 0, bit: 0 }], (t) => t === `$${text.slice(1)}`],
    ['positions wrap', [{ kind: 'flip', at: original.length, bit: 0 }], (t) => t === `$${text.slice(1)}`],
    ['truncated', [{ kind: 'truncate', at: 9 }], (t) => t === '%PDF-1.7\n'],
    ['bytes deleted', [{ kind: 'delete', at: 1, length: 4 }], (t) => t.startsWith('%1.7\n')],
    ['bytes spliced in from another file', [{ kind: 'splice', from: 0, start: 0, length: 8, at: 0 }], (t) => t.startsWith('%PDF-1.7%PDF-1.7')],
    // Integers only: the version's 1.7 is not one.
    ['a number changed', [{ kind: 'number', which: 0, value: '2147483648' }], (t) => t.includes('\n2147483648 0 obj')],
    ['a number moved by a delta', [{ kind: 'number', which: 1, value: { delta: -1 } }], (t) => t.includes('\n1 -1 obj')],
    ['a cross-reference row moved', [{ kind: 'xref-row', which: 1, value: { delta: 3 } }],
     (t) => t.includes('\n0000000018 00000 n') && !t.includes('\n0000000015 00000 n')],
    ['a generation changed', [{ kind: 'xref-row', which: 1, value: { delta: 0, generation: 1 } }], (t) => t.includes('\n0000000015 00001 n')],
    ['an object duplicated', [{ kind: 'duplicate', object: 0, before: 1 }], (t) => t.match(/^1 0 obj/gm)?.length === 2],
    ['two objects swapped', [{ kind: 'swap', a: 0, b: 1 }], (t) => t.indexOf('2 0 obj') < t.indexOf('1 0 obj') && t.length === text.length],
    ['a name escaped', [{ kind: 'escape', which: 0, char: 1 }], (t) => t.includes('/T#79pe /Catalog')],
    ['text inserted', [{ kind: 'text', at: 0, text: '%EOF' }], (t) => t === `%EOF${text}`],
  ];
  for (const [name, mutations, holds] of cases) assert.ok(holds(after(mutations)), name);
  assert.equal(Buffer.compare(Buffer.from(text, 'latin1'), original), 0, 'the seed itself is left as it was');
});
