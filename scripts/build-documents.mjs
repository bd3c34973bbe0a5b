// Bundles web/documents/ and its libraries (pkijs, asn1js) into the one ES module that pages load
// without a bundler: web/quillory-documents.js. The core module stays a separate import, so that
// both entries share one QuilloryError class and one transport.
//   node scripts/build-documents.mjs [output]
import { build } from 'esbuild';
import { fileURLToPath } from 'node:url';

const web = fileURLToPath(new URL('../web/', import.meta.url));
await build({
  entryPoints: [`${web}documents/index.js`],
  outfile: process.argv[2] ?? `${web}quillory-documents.js`,
  bundle: true,
  format: 'esm',
  platform: 'neutral',
  mainFields: ['module', 'main'],
  target: 'es2022',
  minify: true,
  legalComments: 'eof',
  banner: { js: '// quillory/documents: PAdES and CAdES signatures in the page. Built from web/documents/ by scripts/build-documents.mjs.' },
  plugins: [{
    name: 'core-module-external',
    setup(b) {
      b.onResolve({ filter: /\/quillory\.js$/ }, () => ({ path: './quillory.js', external: true }));
    },
  }],
  logLevel: 'warning',
});
