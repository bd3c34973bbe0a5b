// What ICP-Brasil's policy files say a signature must carry, read from the files themselves
// (RFC 3125 SignaturePolicy with ICP-Brasil's extensions), and the check of a signature against
// them. The files live in shared/icp-brasil/ beside the repository (CI copies shared/ there).
// Used by icp-brasil.test.mjs and documents-validators.mjs.
import assert from 'node:assert/strict';
import { existsSync, readFileSync } from 'node:fs';
import { basename, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import * as asn1js from 'asn1js';

export const policyDirectory = fileURLToPath(new URL('../../../shared/icp-brasil/', import.meta.url));

const oids = {
  signingTime: '1.2.840.113549.1.9.5',
  signaturePolicy: '1.2.840.113549.1.9.16.2.15',
  spUri: '1.2.840.113549.1.9.16.5.1',
  pdfSigDicEntries: '2.16.76.1.8.1',
};

/**
 * @typedef {object} PolicyFile
 * @property {string} oid
 * @property {string} hashAlgorithm  the OID of signPolicyHashAlg
 * @property {string} signPolicyHash  hex, the file's last field
 * @property {Date} notBefore
 * @property {Date} notAfter
 * @property {string[]} signedAttributes  mandatedSignedAttr
 * @property {string[]} unsignedAttributes  mandatedUnsignedAttr
 * @property {Map<string, string | null>} pdfEntries  mandatedPdfSigDicEntries: name, value (null: any)
 */

const children = (e) => e.valueBlock.value;
const isContext = (e, n) => e.idBlock.tagClass === 3 && e.idBlock.tagNumber === n;
const isSequence = (e) => e.idBlock.tagClass === 1 && e.idBlock.tagNumber === 16;
const parse = (bytes) => {
  const parsed = asn1js.fromBER(new Uint8Array(bytes).buffer);
  assert.notEqual(parsed.offset, -1, 'DER');
  return parsed.result;
};

/**
 * The policy file a preset names by its address.
 * @param {{uri: string}} preset
 * @returns {PolicyFile}
 */
export function policyFileOf(preset) {
  const file = join(policyDirectory, basename(new URL(preset.uri).pathname));
  if (!existsSync(file)) {
    throw new Error(`${file} is missing: the ICP-Brasil policy files belong in shared/icp-brasil/ beside the repository`);
  }
  const [hashAlg, info, hash] = children(parse(readFileSync(file)));
  const fields = children(info);
  // signPolicyIdentifier, dateOfIssue, policyIssuerName, fieldOfApplication, signatureValidationPolicy
  const [period, commonRules] = children(fields[4]);
  const signerAndVerifier = children(commonRules).find((e) => isContext(e, 0));
  const signerRules = children(children(children(signerAndVerifier)[0])[0]);
  const [signed, unsigned] = signerRules.filter(isSequence);
  const pdfEntries = new Map();
  const extensions = signerRules.find((e) => isContext(e, 2));
  for (const extension of extensions ? children(children(extensions)[0]) : []) {
    const [id, value] = children(extension);
    if (id.valueBlock.toString() !== oids.pdfSigDicEntries) continue;
    for (const entry of children(parse(value.valueBlock.valueHexView))) {
      const [name, inner] = children(entry);
      pdfEntries.set(name.valueBlock.value, inner ? parse(inner.valueBlock.valueHexView).valueBlock.value : null);
    }
  }
  const [notBefore, notAfter] = children(period).map((t) => t.toDate());
  return {
    oid: fields[0].valueBlock.toString(),
    hashAlgorithm: children(hashAlg)[0].valueBlock.toString(),
    signPolicyHash: Buffer.from(hash.valueBlock.valueHexView).toString('hex'),
    notBefore,
    notAfter,
    signedAttributes: children(signed).map((o) => o.valueBlock.toString()),
    unsignedAttributes: children(unsigned).map((o) => o.valueBlock.toString()),
    pdfEntries,
  };
}

/**
 * A CMS's first signer: its signed and unsigned attributes, by OID.
 * @param {Uint8Array} cms
 */
function attributesOf(cms) {
  const signedData = children(children(parse(cms))[1])[0];
  const signerInfo = children(children(signedData).at(-1))[0];
  const set = (n) => new Map((children(signerInfo).find((e) => isContext(e, n)) ? children(children(signerInfo).find((e) => isContext(e, n))) : [])
    .map((a) => [children(a)[0].valueBlock.toString(), children(children(a)[1])]));
  return { signed: set(0), unsigned: set(1) };
}

/**
 * Checks a signature made under a preset against its policy file: exactly the mandated signed
 * attributes (signing-time besides them in a .p7s), exactly the mandated unsigned ones, the
 * policy identifier with the file's OID and signPolicyHash and one SPuri, and in a PDF every
 * mandated entry of the signature dictionary.
 * @param {{uri: string}} preset
 * @param {Uint8Array} cms
 * @param {string} [dictionary]  the PDF signature dictionary's text, for PAdES
 */
export function checkAgainstPolicy(preset, cms, dictionary) {
  const policy = policyFileOf(preset);
  const name = basename(preset.uri);
  const { signed, unsigned } = attributesOf(cms);
  const allowed = dictionary === undefined ? [...policy.signedAttributes, oids.signingTime] : policy.signedAttributes;
  for (const oid of policy.signedAttributes) assert.ok(signed.has(oid), `${name}: signed attribute ${oid} mandated`);
  for (const oid of signed.keys()) assert.ok(allowed.includes(oid), `${name}: signed attribute ${oid} not allowed`);
  assert.deepEqual([...unsigned.keys()].sort(), [...policy.unsignedAttributes].sort(), `${name}: the unsigned attributes`);
  const [id, hash, qualifiers] = children(signed.get(oids.signaturePolicy)[0]);
  assert.equal(id.valueBlock.toString(), policy.oid, `${name}: sigPolicyId`);
  assert.equal(children(children(hash)[0])[0].valueBlock.toString(), policy.hashAlgorithm, `${name}: sigPolicyHash algorithm`);
  assert.equal(Buffer.from(children(hash)[1].valueBlock.valueHexView).toString('hex'), policy.signPolicyHash,
               `${name}: sigPolicyHash is the file's signPolicyHash`);
  assert.deepEqual(children(qualifiers).map((q) => [children(q)[0].valueBlock.toString(), children(q)[1].valueBlock.value]),
                   [[oids.spUri, preset.uri]], `${name}: one SPuri qualifier`);
  if (dictionary === undefined) {
    assert.equal(policy.pdfEntries.size, 0, `${name} is a PDF policy`);
    return;
  }
  assert.ok(policy.pdfEntries.size > 0, `${name} mandates the signature dictionary's entries`);
  for (const [key, value] of policy.pdfEntries) {
    const pattern = value === null ? new RegExp(`/${key}[\\s/<(\\[]`) : new RegExp(`/${key}\\s*/${value.replace('.', '\\.')}[\\s/>]`);
    assert.match(dictionary, pattern, `${name}: /${key}${value === null ? '' : ` /${value}`} in the signature dictionary`);
  }
}

/**
 * The text of a signed PDF's last signature dictionary, from its object's start to /Contents.
 * @param {Uint8Array} pdf
 * @returns {string}
 */
export function lastSignatureDictionary(pdf) {
  const text = Buffer.from(pdf).toString('latin1');
  const contents = text.lastIndexOf('/Contents <');
  const start = text.lastIndexOf(' obj', contents);
  return text.slice(start, contents + '/Contents <'.length);
}
