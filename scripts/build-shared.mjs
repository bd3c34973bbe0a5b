// Writes extension/src/shared.js, the part of the page library that the extension shares (the
// codes, the protocol number, base64, the reading of a certificate's holder), so that both are
// built from one text while the library stays one file a page loads as it is.
//   node scripts/build-shared.mjs [output]
import { readFileSync, writeFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';

const library = fileURLToPath(new URL('../web/quillory.js', import.meta.url));
const start = '// Shared with the extension:';
const end = '// End of the part shared with the extension.';

const text = readFileSync(library, 'utf8');
const from = text.indexOf(start);
const to = text.indexOf(end);
if (from < 0 || to < from) throw new Error(`web/quillory.js: no part between "${start}" and "${end}"`);
const part = text.slice(from, to + end.length);
writeFileSync(process.argv[2] ?? fileURLToPath(new URL('../extension/src/shared.js', import.meta.url)),
              `// Made from web/quillory.js by scripts/build-shared.mjs: change it there.\n\n${part}\n`);
