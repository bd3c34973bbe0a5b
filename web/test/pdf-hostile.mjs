// Hostile PDFs, each with what it must give: refused as invalid_document, or signed and shown the
// same by other readers (pdf-property.mjs). The viewers' property test and the fuzz target of the
// reader both take them from here, with the reader's own table of hostile fixtures.
import { textPdf, withSection } from './pdf-build.mjs';
import { pdfFixture } from './pdf-fixtures.mjs';
import { hostileFixtures } from './pdf-hostile-fixtures.mjs';

/** @type {{name: string, bytes: Uint8Array, expect: 'invalid_document' | 'signs'}[]} */
export const hostile = [
  { name: 'encrypted', bytes: pdfFixture({ encrypted: true }), expect: 'invalid_document' },
  { name: 'certified, no changes allowed', bytes: pdfFixture({ docMdp: 1 }), expect: 'invalid_document' },
  { name: 'certified, form filling allowed', bytes: pdfFixture({ docMdp: 2 }), expect: 'signs' },
  { name: 'an update that empties the page', bytes: withSection(textPdf('PAY 100'), [[4, '<< /Length 0 >>\nstream\n\nendstream']], '/Root 1 0 R'),
    expect: 'signs' },
  { name: 'startxref beyond the end', bytes: Buffer.from(textPdf('PAY 100').toString('latin1').replace(/startxref\n\d+/, 'startxref\n999999'), 'latin1'),
    expect: 'invalid_document' },
  ...hostileFixtures,
];
