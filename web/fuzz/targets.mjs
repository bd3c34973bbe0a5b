// The JavaScript fuzz targets of scripts/fuzz: their seed files and the arbitraries that turn
// seeds into inputs. What counts as a finding is decided in worker.mjs.
import './fixed-random.mjs';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import * as asn1js from 'asn1js';
import fc from 'fast-check';
import * as pkijs from 'pkijs';
import { prepareDetached } from '../documents/index.js';
import { stream, textPdf, withSection } from '../test/pdf-build.mjs';
import { makeCorpus } from '../test/pdf-corpus.mjs';
import { pdfFixture } from '../test/pdf-fixtures.mjs';
import { hostile } from '../test/pdf-hostile.mjs';
import { anyBytesMutation, mutate, pdfMutation } from './mutations.mjs';

/** Objects an update may bring: each a way a file has been read two ways. */
const updateObjects = [
  [4, stream('<<', 'BT /F1 24 Tf 72 720 Td (PAY 1000000) Tj ET')],
  [3, '<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents 4 0 R /Resources << /Font << /F1 7 0 R >> >> /Annot#73 [5 0 R] >>'],
  [3, '<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595.27559055118 842] /Contents [4 0 R 4 0 R] /Resources << /Font << /F1 7 0 R >> >> >>'],
  [2, '<< /Type /Pages /Kids [3 0 R 3 0 R] /Count 2 >>'],
  [2, '<< /Type /Pages /Kids [8 0 R 3 0 R] /Count 1 >>'],
  [8, '<< /Type /Pages /Kids [] /Count 0 >>'],
  [1, '<< /Type /Catalog /Pages 2 0 R /AcroForm 9 0 R >>'],
  [1, '<< /Type /Catalog /Pages 2 0 R /Perms << /DocMDP 10 0 R >> >>'],
  [9, '<< /Fields [6 0 R 6 0 R 6 0 R] /DA (/Helv 0 Tf 0 g) /SigFlags 3 >>'],
  [10, '<< /Type /Sig /Reference [<< /Type /SigRef /TransformMethod /DocMDP /TransformParams << /P 1 /V /1.2 >> >>] >>'],
  [11, stream('<< /Type /ObjStm /N 2 /First 8', '4 0 4 40 << /Length 0 >> << /Length 1 >>')],
  [12, stream('<< /Filter /FlateDecode /DecodeParms << /Predictor 12 /Columns 4 >>', 'x')],
  [6, '<< /Type /Annot /Subtype /Widget /FT /Tx /T (nome) /V (Jo#e3o) /Rect [72 600 1e21 620] /P 3 0 R /Lock << /Action /All >> >>'],
];

/** A PDF from its structure: one of the fixture shapes or a text page, with updates over it. */
const structured = fc.record({
  base: fc.oneof(
    fc.record({ xref: fc.constantFrom('table', 'stream', 'hybrid'), form: fc.constantFrom('none', 'direct', 'indirect', 'indirect-fields'),
                annots: fc.constantFrom('none', 'direct', 'indirect'), docMdp: fc.option(fc.integer({ min: 1, max: 3 }), { nil: undefined }) }),
    fc.stringMatching(/^[A-Z0-9 ]{0,12}$/),
  ),
  updates: fc.array(fc.array(fc.nat(updateObjects.length - 1), { minLength: 1, maxLength: 3 }), { maxLength: 2 }),
  mutations: fc.array(pdfMutation(), { maxLength: 2 }),
});

/** @param {any} s */
function structuredPdf(s) {
  let bytes = typeof s.base === 'string' ? textPdf(s.base) : pdfFixture(s.base);
  for (const update of s.updates) bytes = withSection(bytes, update.map((i) => updateObjects[i]), '/Root 1 0 R');
  return mutate(bytes, s.mutations, []);
}

/**
 * @typedef {object} Target
 * @property {string} extension  of the files that keep its findings
 * @property {() => Promise<{name: string, bytes: Uint8Array}[]>} seeds
 * @property {(seeds: Uint8Array[]) => fc.Arbitrary<any>} inputs  plain data, shrinkable
 * @property {(input: any, seeds: Uint8Array[]) => Uint8Array} bytesOf
 */

/** @type {Record<string, Target>} */
export const targets = {
  pdf_reader: {
    extension: 'pdf',
    async seeds() {
      // The small ones first: a failure shrinks towards the first seeds.
      const seeds = [{ name: 'text page', bytes: textPdf('PAY 100') },
                     ...['table', 'stream', 'hybrid'].map((xref) => ({ name: `fixture, ${xref}`, bytes: pdfFixture({ xref }) })),
                     ...hostile.map(({ name, bytes }) => ({ name: `hostile: ${name}`, bytes }))];
      const dir = mkdtempSync(join(tmpdir(), 'quillory-fuzz-corpus-'));
      try {
        for (const file of makeCorpus(dir)) seeds.push({ name: `corpus: ${file}`, bytes: new Uint8Array(readFileSync(join(dir, file))) });
      } finally {
        rmSync(dir, { recursive: true, force: true });
      }
      return seeds;
    },
    inputs: (seeds) => fc.oneof(
      { weight: 3, arbitrary: fc.record({ seed: fc.nat(seeds.length - 1), mutations: fc.array(pdfMutation(), { minLength: 1, maxLength: 4 }) }) },
      { weight: 1, arbitrary: fc.record({ structure: structured }) },
    ),
    bytesOf: (input, seeds) => (input.structure ? structuredPdf(input.structure) : mutate(seeds[input.seed], input.mutations, seeds)),
  },
  timestamp_response: {
    extension: 'der',
    async seeds() {
      // The request quillory/documents sends (fixed, as randomness is fixed here), and answers to it.
      let request;
      const prepared = await prepareDetached(new Uint8Array([1]), {
        certificate: (await import('../test/pdf-property.mjs')).standInSigner(),
        timestamp: async (r) => { request = r; throw new Error('captured'); },
      });
      await prepared.finish(new Uint8Array(72).fill(0x30)).catch(() => {});
      const query = pkijs.TimeStampReq.fromBER(new Uint8Array(/** @type {Uint8Array} */ (request)).buffer);
      const token = (/** @type {boolean} */ withNonce) => {
        const info = new pkijs.TSTInfo({
          version: 1, policy: '1.2.3.4.1', messageImprint: query.messageImprint, serialNumber: new asn1js.Integer({ value: 7 }),
          genTime: new Date(Date.UTC(2026, 0, 1)), accuracy: new pkijs.Accuracy({ seconds: 1 }), ...(withNonce && { nonce: query.nonce }),
        });
        const signed = new pkijs.SignedData({
          version: 3,
          encapContentInfo: new pkijs.EncapsulatedContentInfo({
            eContentType: '1.2.840.113549.1.9.16.1.4', eContent: new asn1js.OctetString({ valueHex: info.toSchema().toBER() }),
          }),
          signerInfos: [],
        });
        return new pkijs.ContentInfo({ contentType: '1.2.840.113549.1.7.2', content: signed.toSchema(true) });
      };
      const answer = (/** @type {number} */ status, /** @type {any} */ timeStampToken) =>
        new Uint8Array(new pkijs.TimeStampResp({ status: new pkijs.PKIStatusInfo({ status }), ...(timeStampToken && { timeStampToken }) })
          .toSchema().toBER());
      return [{ name: 'granted', bytes: answer(0, token(true)) }, { name: 'granted, no nonce', bytes: answer(0, token(false)) },
              { name: 'granted with mods', bytes: answer(1, token(true)) }, { name: 'refused', bytes: answer(2, undefined) }];
    },
    inputs: (seeds) => fc.record({ seed: fc.nat(seeds.length - 1), mutations: fc.array(anyBytesMutation(), { minLength: 1, maxLength: 4 }) }),
    bytesOf: (input, seeds) => mutate(seeds[input.seed], input.mutations, seeds),
  },
};
