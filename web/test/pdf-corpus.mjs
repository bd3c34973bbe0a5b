// The corpus of PDFs made by other programs (ghostscript, cairo, img2pdf, reportlab, qpdf), plus the
// structures they do not make written by hand. Shared by the validators' test, the viewers'
// property test and the fuzz targets. Needs ps2pdf, rsvg-convert, img2pdf, qpdf and
// python3-reportlab (scripts/deps installs them).
import { execFileSync } from 'node:child_process';
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { pdfFixture } from './pdf-fixtures.mjs';

/**
 * Writes the corpus into `dir`.
 * @param {string} dir
 * @returns {string[]} the files' names, in a fixed order
 */
export function makeCorpus(dir) {
  const run = (program, args) => execFileSync(program, args, { cwd: dir, stdio: ['ignore', 'pipe', 'pipe'] });
  const at = (name) => join(dir, name);
  writeFileSync(at('page.ps'), '%!PS\n/Helvetica findfont 24 scalefont setfont 72 720 moveto (Contrato) show showpage\n' +
    '72 720 moveto (Anexo) show showpage\n');
  run('ps2pdf', ['page.ps', 'ghostscript.pdf']);
  writeFileSync(at('drawing.svg'), '<svg xmlns="http://www.w3.org/2000/svg" width="200" height="100">' +
    '<rect width="200" height="100" fill="#3a6"/><text x="10" y="50">Receita</text></svg>');
  run('rsvg-convert', ['-f', 'pdf', '-o', 'cairo.pdf', 'drawing.svg']);
  run('rsvg-convert', ['-f', 'png', '-o', 'drawing.png', 'drawing.svg']);
  run('img2pdf', ['drawing.png', '-o', 'img2pdf.pdf']);
  run('/usr/bin/python3', ['-c', `
from reportlab.pdfgen import canvas
c = canvas.Canvas('reportlab-form.pdf')
c.drawString(72, 760, 'Petição')
c.linkURL('https://example.org', (72, 700, 200, 720))
c.acroForm.textfield(name='nome', x=72, y=600, width=200, height=20)
c.acroForm.checkbox(name='aceite', x=72, y=560)
c.showPage()
c.drawString(72, 760, 'Segunda página')
c.save()
`]);
  run('qpdf', ['--object-streams=generate', 'reportlab-form.pdf', 'object-streams.pdf']);
  run('qpdf', ['--linearize', 'ghostscript.pdf', 'linearized.pdf']);
  run('qpdf', ['--linearize', '--object-streams=generate', 'reportlab-form.pdf', 'linearized-object-streams.pdf']);
  // Structures those programs do not make, written by hand.
  const handmade = {
    'hybrid-direct-form.pdf': { xref: 'hybrid', form: 'direct', annots: 'direct' },
    'stream-indirect-fields-and-annots.pdf': { xref: 'stream', form: 'indirect-fields', annots: 'indirect' },
    'no-form.pdf': { xref: 'table', form: 'none', annots: 'none' },
    'certified-form-filling.pdf': { docMdp: 2 },
  };
  for (const [name, shape] of Object.entries(handmade)) writeFileSync(at(name), pdfFixture(shape));
  return ['ghostscript.pdf', 'cairo.pdf', 'img2pdf.pdf', 'reportlab-form.pdf', 'object-streams.pdf', 'linearized.pdf',
          'linearized-object-streams.pdf', ...Object.keys(handmade)];
}
