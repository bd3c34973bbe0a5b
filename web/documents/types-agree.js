// Holds the hand-written quillory-documents.d.ts to the implementation: tsc (scripts/check-format)
// fails here when a function's types there and in index.js part.
import * as declared from '../quillory-documents.js';
import * as implemented from './index.js';

/** @type {typeof declared} */
export const implementedAsDeclared = implemented;
/** @type {Pick<typeof implemented, keyof typeof declared>} */
export const declaredAsImplemented = declared;
