// Small PDFs written byte by byte, for the structures the corpus programs do not make: hybrid
// cross-references, forms and annotation arrays direct or indirect, certification, encryption,
// page boxes and rotation set on the page or inherited from the page tree.

/**
 * @param {{xref?: 'table' | 'stream' | 'hybrid', form?: 'none' | 'direct' | 'indirect' | 'indirect-fields',
 *   annots?: 'none' | 'direct' | 'indirect', docMdp?: number, encrypted?: boolean,
 *   boxes?: string, inherited?: boolean, signatureField?: 'merged' | 'escaped' | 'kids' | 'signed'}} shape
 *   boxes: the page's /MediaBox, /CropBox, /Rotate; inherited: those on the /Pages node instead of
 *   the page; signatureField: the form's own signature field "Assinatura do locador" at [300 100 500 160],
 *   its widget merged with it (its names written with #xx escapes when 'escaped'), or apart (a kid
 *   without /P: refused), or merged and signed
 * @returns {Buffer}
 */
export function pdfFixture({ xref = 'table', form = 'indirect', annots = 'direct', docMdp, encrypted = false,
                             boxes = '/MediaBox [0 0 595 842]', inherited = false, signatureField } = {}) {
  const hasField = form !== 'none';
  const fields = signatureField ? '[5 0 R 13 0 R]' : '[5 0 R]';
  const ownWidget = signatureField ? { merged: '13 0 R ', escaped: '13 0 R ', signed: '13 0 R ', kids: '14 0 R ' }[signatureField] : '';
  const formDict = form === 'indirect-fields' ? '<< /Fields 9 0 R /DA (/Helv 0 Tf 0 g) >>' : `<< /Fields ${fields} /DA (/Helv 0 Tf 0 g) >>`;
  const catalog = ['/Type /Catalog /Pages 2 0 R'];
  if (form === 'direct') catalog.push(`/AcroForm ${formDict}`);
  else if (hasField) catalog.push('/AcroForm 6 0 R');
  if (docMdp !== undefined) catalog.push('/Perms << /DocMDP 8 0 R >>');
  const page = [`/Type /Page /Parent 2 0 R${inherited ? '' : ` ${boxes}`} /Contents 4 0 R /Resources << >>`];
  if (annots === 'direct') page.push(`/Annots [${hasField ? '5 0 R ' : ''}${ownWidget}10 0 R]`);
  if (annots === 'indirect') page.push('/Annots 7 0 R');
  const content = 'BT 72 720 Td ET';
  /** @type {[number, string][]} */
  const objects = [
    [1, `<< ${catalog.join(' ')} >>`],
    [2, `<< /Type /Pages /Kids [3 0 R] /Count 1${inherited ? ` ${boxes}` : ''} >>`],
    [3, `<< ${page.join(' ')} >>`],
    [4, `<< /Length ${content.length} >>\nstream\n${content}\nendstream`],
    [10, '<< /Type /Annot /Subtype /Link /Rect [72 700 200 720] /Border [0 0 0] >>'],
  ];
  // A text field already named as the first signature field would be: the new one must differ.
  if (hasField) objects.push([5, '<< /Type /Annot /Subtype /Widget /FT /Tx /T (Signature1) /Rect [72 600 272 620] /P 3 0 R /F 4 >>']);
  if (form === 'indirect' || form === 'indirect-fields') objects.push([6, formDict]);
  if (form === 'indirect-fields') objects.push([9, fields]);
  if (annots === 'indirect') objects.push([7, `[${hasField ? '5 0 R ' : ''}${ownWidget}10 0 R]`]);
  const widget = '/Type /Annot /Subtype /Widget /Rect [300 100 500 160] /F 4';
  if (signatureField === 'merged') objects.push([13, `<< /FT /Sig /T (Assinatura do locador) ${widget} /P 3 0 R >>`]);
  if (signatureField === 'escaped') objects.push([13, `<< /F#54 /S#69g /#54 (Assinatura do locador) ${widget} /P 3 0 R >>`]);
  if (signatureField === 'signed') {
    objects.push([13, `<< /FT /Sig /T (Assinatura do locador) ${widget} /P 3 0 R /V << /Type /Sig /Filter /Adobe.PPKLite >> >>`]);
  }
  if (signatureField === 'kids') {
    objects.push([13, '<< /FT /Sig /T (Assinatura do locador) /Kids [14 0 R] >>'], [14, `<< ${widget} /Parent 13 0 R >>`]);
  }
  if (docMdp !== undefined) {
    objects.push([8, `<< /Type /Sig /Filter /Adobe.PPKLite /SubFilter /ETSI.CAdES.detached /Reference [<< /Type /SigRef ` +
      `/TransformMethod /DocMDP /TransformParams << /Type /TransformParams /P ${docMdp} /V /1.2 >> >>] >>`]);
  }
  // In the stream forms, the dictionaries without streams go into an object stream.
  const compressed = xref === 'table' ? [] : objects.filter(([n, body]) => !body.includes('stream') && n !== 4).map(([n]) => n);
  const size = signatureField ? 15 : 13;
  let out = '%PDF-1.7\n%\xe2\xe3\xcf\xd3\n';
  /** @type {Map<number, [number, number, number]>} */
  const entries = new Map();
  const place = (/** @type {number} */ num, /** @type {string} */ body) => {
    entries.set(num, [1, out.length, 0]);
    out += `${num} 0 obj\n${body}\nendobj\n`;
  };
  for (const [num, body] of objects) if (!compressed.includes(num)) place(num, body);
  if (compressed.length) {
    let header = '';
    let data = '';
    compressed.forEach((num, i) => {
      header += `${num} ${data.length} `;
      data += `${objects.find(([n]) => n === num)?.[1]}\n`;
      entries.set(num, [2, 11, i]);
    });
    place(11, `<< /Type /ObjStm /N ${compressed.length} /First ${header.length} /Length ${header.length + data.length} >>\n` +
              `stream\n${header}${data}\nendstream`);
  }
  const trailerExtra = `${encrypted ? ' /Encrypt << /Filter /Standard /V 2 /R 3 /Length 128 /P -4 /O <00> /U <00> >>' : ''}` +
    ' /ID [<0102030405060708090a0b0c0d0e0f10> <0102030405060708090a0b0c0d0e0f10>]';
  const streamOf = (/** @type {number[]} */ nums) => {
    const rows = nums.map((n) => {
      const [type, a, b] = /** @type {[number, number, number]} */ (entries.get(n));
      return String.fromCharCode(type, (a >>> 24) & 255, (a >>> 16) & 255, (a >>> 8) & 255, a & 255, b >> 8, b & 255);
    }).join('');
    return { index: nums.flatMap((n) => [n, 1]).join(' '), rows };
  };
  let startxref;
  if (xref === 'table') {
    startxref = out.length;
    out += `xref\n0 ${size}\n`;
    for (let n = 0; n < size; n++) {
      const e = entries.get(n);
      out += e ? `${String(e[1]).padStart(10, '0')} 00000 n\r\n` : '0000000000 65535 f\r\n';
    }
    out += `trailer\n<< /Size ${size} /Root 1 0 R${trailerExtra} >>\n`;
  } else if (xref === 'stream') {
    startxref = out.length;
    entries.set(12, [1, startxref, 0]);
    const { index, rows } = streamOf([...entries.keys()].sort((a, b) => a - b));
    out += `12 0 obj\n<< /Type /XRef /Size ${size} /Root 1 0 R${trailerExtra} /W [1 4 2] /Index [${index}] /Length ${rows.length} >>\n` +
           `stream\n${rows}\nendstream\nendobj\n`;
  } else {
    // Hybrid: a classic table for readers of PDF 1.4, the compressed objects in a stream it points to.
    const xrefStm = out.length;
    const { index, rows } = streamOf(compressed);
    out += `12 0 obj\n<< /Type /XRef /Size ${size} /W [1 4 2] /Index [${index}] /Length ${rows.length} >>\n` +
           `stream\n${rows}\nendstream\nendobj\n`;
    entries.set(12, [1, xrefStm, 0]);
    startxref = out.length;
    // The table leaves the compressed objects out; readers find them through /XRefStm.
    out += 'xref\n0 1\n0000000000 65535 f\r\n';
    for (const [n, e] of [...entries].sort((a, b) => a[0] - b[0])) {
      if (e[0] === 1) out += `${n} 1\n${String(e[1]).padStart(10, '0')} 00000 n\r\n`;
    }
    out += `trailer\n<< /Size ${size} /Root 1 0 R /XRefStm ${xrefStm}${trailerExtra} >>\n`;
  }
  out += `startxref\n${startxref}\n%%EOF\n`;
  return Buffer.from(out, 'latin1');
}
