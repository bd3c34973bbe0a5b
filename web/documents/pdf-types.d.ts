// The values of the PDF object syntax. An interface breaks the recursion a type alias cannot hold.
import type { Name, PdfString, Real, Ref, StreamObject } from './pdf-objects.js';

export interface PdfDict extends Map<string, PdfValue> {}
export interface PdfArray extends Array<PdfValue> {}
export type PdfValue = null | boolean | number | Real | Name | PdfString | Ref | PdfArray | PdfDict | StreamObject;
