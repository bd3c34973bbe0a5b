#!/usr/bin/env node
// Writes the extension in the two forms the browsers take, from the one source here:
//   node extension/build.mjs --out DIR [--package]
//   DIR/chromium/  Manifest V3 with a module service worker and the fixed key (stable ID)
//   DIR/firefox/   Manifest V3 with module background scripts and the add-on ID
// Every form carries _locales/ (the texts in Portuguese, the default, and English).
// With --package also DIR/quillory-extension-<version>-chromium.zip and -firefox.xpi (the
// developer forms: the unpacked folder's files, the .xpi unsigned), and -chromium-store.zip, the
// Chromium form without `key`, which the Chrome Web Store and Edge Add-ons take (they give the
// extension an ID of their own). Their files come in a fixed order and time (SOURCE_DATE_EPOCH,
// else 1980-01-01), stored uncompressed so that any node gives the same bytes. The version and the IDs come from the CMake files, where
// the host and the setup take them too: our key's ID (the first the setup admits) and the first
// add-on ID. Needs nothing but node.
import { createHash } from 'node:crypto';
import { mkdirSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const root = resolve(here, '..');

/** The items of a CMake list set in a file, `set(NAME "a;b")`. */
function cmakeList(file, name) {
  const text = readFileSync(join(root, file), 'utf8');
  const match = new RegExp(`set\\(${name} "([^"]*)"\\)`).exec(text);
  if (!match) throw new Error(`${file}: no value for ${name}`);
  return match[1].split(';');
}

/** The IDs a default release admits (the setup's defaults): our key's first, then the stores'. */
export function admittedIDs() {
  const setup = 'native-app/cmd/quillory-setup/CMakeLists.txt';
  return {
    extensionIDs: cmakeList(setup, 'QUILLORY_DEFAULT_EXTENSION_IDS'),
    addonIDs: cmakeList(setup, 'QUILLORY_DEFAULT_FIREFOX_ADDON_IDS'),
  };
}

export function projectVersion() {
  const text = readFileSync(join(root, 'CMakeLists.txt'), 'utf8');
  const match = /project\(quillory VERSION (\d+\.\d+\.\d+)/.exec(text);
  if (!match) throw new Error('CMakeLists.txt: no project version');
  return match[1];
}

/** Chromium's ID for a key: SHA-256 of the DER public key, 32 hex digits written a to p. */
export function chromiumID(keyBase64) {
  const digest = createHash('sha256').update(Buffer.from(keyBase64, 'base64')).digest('hex');
  return [...digest.slice(0, 32)].map((c) => String.fromCharCode(97 + parseInt(c, 16))).join('');
}

export function manifests() {
  const source = JSON.parse(readFileSync(join(here, 'manifest.json'), 'utf8'));
  const version = projectVersion();
  const { extensionIDs: [extensionID], addonIDs: [addonID] } = admittedIDs();
  if (chromiumID(source.key) !== extensionID) {
    throw new Error(`the key gives the ID ${chromiumID(source.key)}, the setup admits first ${extensionID}`);
  }
  const { manifest_version: manifestVersion, name, description, key,
          minimum_chrome_version: chrome, background, ...rest } = source;
  const head = { manifest_version: manifestVersion, name, version, description };
  const chromium = { ...head, key, minimum_chrome_version: chrome, background, ...rest };
  const firefox = {
    ...head,
    background: { scripts: [background.service_worker], type: 'module' },
    ...rest,
    browser_specific_settings: {
      gecko: {
        id: addonID,
        strict_min_version: '140.0',
        // What leaves the extension: the certificates (a person's name and often an ID number)
        // and signatures a person chooses to give a site, to that site only (docs/privacy.md).
        data_collection_permissions: { required: ['personallyIdentifyingInfo'] },
      },
    },
  };
  // The stores give the extension an ID of their own and refuse a manifest with `key`.
  const { key: _, ...store } = chromium;
  return { chromium, firefox, store, version };
}

/**
 * The files of the extension besides its manifest (icons, each locale's texts, scripts and
 * pages), relative to here, sorted.
 */
function sources() {
  const folder = (dir, ending) => readdirSync(join(here, dir)).filter((name) => ending.test(name))
    .sort().map((name) => `${dir}/${name}`);
  const locales = readdirSync(join(here, '_locales')).sort().map((locale) => `_locales/${locale}/messages.json`);
  return [...locales, ...folder('icons', /\.png$/), ...folder('src', /\.(js|html|css)$/)];
}

/** A form's files: its manifest, then the sources, each with its path in the form. */
function formFiles(manifest) {
  /** @type {[string, Buffer][]} */
  const files = [['manifest.json', Buffer.from(JSON.stringify(manifest, null, 2) + '\n')]];
  for (const path of sources()) files.push([path, readFileSync(join(here, path))]);
  return files;
}

function writeForm(dir, files) {
  rmSync(dir, { recursive: true, force: true });
  for (const [path, data] of files) {
    mkdirSync(dirname(join(dir, path)), { recursive: true });
    writeFileSync(join(dir, path), data);
  }
}

const crcTable = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});

function crc32(data) {
  let c = 0xffffffff;
  for (const byte of data) c = crcTable[(c ^ byte) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

/** MS-DOS date and time of the zip headers (local time fields, taken here as UTC). */
function dosTime(seconds) {
  const d = new Date(Math.max(seconds, 315532800) * 1000);  // not before 1980
  return {
    time: (d.getUTCHours() << 11) | (d.getUTCMinutes() << 5) | (d.getUTCSeconds() >> 1),
    date: ((d.getUTCFullYear() - 1980) << 9) | ((d.getUTCMonth() + 1) << 5) | d.getUTCDate(),
  };
}

/** A zip archive of the files, stored, in the given order, every entry with the same time. */
export function zip(files, seconds) {
  const { time, date } = dosTime(seconds);
  const locals = [];
  const centrals = [];
  let offset = 0;
  for (const [path, data] of files) {
    const name = Buffer.from(path, 'utf8');
    const crc = crc32(data);
    const local = Buffer.alloc(30);
    local.writeUInt32LE(0x04034b50, 0);
    local.writeUInt16LE(20, 4);  // version needed
    local.writeUInt16LE(0x0800, 6);  // names in UTF-8
    local.writeUInt16LE(0, 8);  // stored
    local.writeUInt16LE(time, 10);
    local.writeUInt16LE(date, 12);
    local.writeUInt32LE(crc, 14);
    local.writeUInt32LE(data.length, 18);
    local.writeUInt32LE(data.length, 22);
    local.writeUInt16LE(name.length, 26);
    local.writeUInt16LE(0, 28);
    const central = Buffer.alloc(46);
    central.writeUInt32LE(0x02014b50, 0);
    central.writeUInt16LE((3 << 8) | 20, 4);  // made by Unix, so the mode below is read
    central.writeUInt16LE(20, 6);
    central.writeUInt16LE(0x0800, 8);
    central.writeUInt16LE(0, 10);
    central.writeUInt16LE(time, 12);
    central.writeUInt16LE(date, 14);
    central.writeUInt32LE(crc, 16);
    central.writeUInt32LE(data.length, 20);
    central.writeUInt32LE(data.length, 24);
    central.writeUInt16LE(name.length, 28);
    central.writeUInt32LE(((0o100644 << 16) >>> 0), 38);  // a regular file, rw-r--r--
    central.writeUInt32LE(offset, 42);
    locals.push(local, name, data);
    centrals.push(central, name);
    offset += local.length + name.length + data.length;
  }
  const directory = Buffer.concat(centrals);
  const end = Buffer.alloc(22);
  end.writeUInt32LE(0x06054b50, 0);
  end.writeUInt16LE(files.length, 8);
  end.writeUInt16LE(files.length, 10);
  end.writeUInt32LE(directory.length, 12);
  end.writeUInt32LE(offset, 16);
  return Buffer.concat([...locals, directory, end]);
}

function main(args) {
  let out = null;
  let pack = false;
  for (let i = 0; i < args.length; i++) {
    if (args[i] === '--out' && i + 1 < args.length) out = resolve(args[++i]);
    else if (args[i] === '--package') pack = true;
    else out = null, i = args.length;
  }
  if (out === null) {
    console.error('usage: node extension/build.mjs --out DIR [--package]');
    process.exit(2);
  }
  const { chromium, firefox, store, version } = manifests();
  const seconds = Number(process.env.SOURCE_DATE_EPOCH ?? 0) || 0;
  const pkg = (name, files) => writeFileSync(join(out, `quillory-extension-${version}-${name}`), zip(files, seconds));
  for (const [form, manifest, ext] of [['chromium', chromium, 'zip'], ['firefox', firefox, 'xpi']]) {
    const files = formFiles(manifest);
    writeForm(join(out, form), files);
    if (pack) pkg(`${form}.${ext}`, files);
  }
  if (pack) pkg('chromium-store.zip', formFiles(store));
}

if (process.argv[1] && resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  main(process.argv.slice(2));
}
