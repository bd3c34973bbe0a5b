// The two built forms, and their packages: the IDs and versions the rest of the product expects,
// and archives that any unzip reads, the same bytes every time.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { test } from 'node:test';

import { admittedIDs, chromiumID, manifests, projectVersion, zip } from '../build.mjs';

const locales = ['en', 'pt_BR'];

test('the forms carry the setup\'s IDs, the tree\'s version and no broad permissions', () => {
  const { chromium, firefox, version } = manifests();
  const { extensionIDs, addonIDs } = admittedIDs();
  assert.equal(extensionIDs[0], chromiumID(chromium.key));
  assert.equal(extensionIDs[0], 'jgpaphegmhgilddfbobgdamfkiellcae');
  assert.equal(firefox.browser_specific_settings.gecko.id, addonIDs[0]);
  assert.equal(addonIDs[0], 'assinatura@quillory.example');
  assert.equal(firefox.key, undefined);
  assert.equal(version, projectVersion());
  const library = JSON.parse(readFileSync(new URL('../../web/package.json', import.meta.url), 'utf8'));
  assert.equal(library.version, version, 'web/package.json has the version of CMakeLists.txt');
  for (const m of [chromium, firefox]) {
    assert.equal(m.manifest_version, 3);
    assert.deepEqual(m.permissions, ['nativeMessaging', 'storage']);
    assert.equal(m.action.default_popup, 'src/popup.html');
    assert.equal(m.host_permissions, undefined);
    assert.deepEqual(m.content_scripts[0].matches, ['https://*/*', 'http://localhost/*', 'http://127.0.0.1/*']);
  }
  assert.deepEqual(chromium.background, { service_worker: 'src/background.js', type: 'module' });
  assert.deepEqual(firefox.background, { scripts: ['src/background.js'], type: 'module' });
  // What leaves the extension is personal data: the certificates a person gives a site.
  assert.deepEqual(firefox.browser_specific_settings.gecko.data_collection_permissions,
    { required: ['personallyIdentifyingInfo'] });
});

test('packages: the developer forms, and the stores\' Chromium zip without key', () => {
  const out = mkdtempSync(join(tmpdir(), 'quillory-build-'));
  try {
    execFileSync('node', [new URL('../build.mjs', import.meta.url).pathname, '--out', out, '--package']);
    const version = projectVersion();
    const manifestOf = (name) => JSON.parse(execFileSync('unzip', ['-p', join(out, `quillory-extension-${version}-${name}`), 'manifest.json'], { encoding: 'utf8' }));
    const developer = manifestOf('chromium.zip');
    const store = manifestOf('chromium-store.zip');
    assert.equal(chromiumID(developer.key), 'jgpaphegmhgilddfbobgdamfkiellcae');
    assert.equal(store.key, undefined);
    assert.deepEqual({ ...store, key: developer.key }, developer);
    assert.equal(manifestOf('firefox.xpi').key, undefined);
    // Every icon a manifest names is in each package.
    for (const name of ['chromium.zip', 'chromium-store.zip', 'firefox.xpi']) {
      const manifest = manifestOf(name);
      const listing = execFileSync('unzip', ['-Z1', join(out, `quillory-extension-${version}-${name}`)], { encoding: 'utf8' }).split('\n');
      const icons = [...Object.values(manifest.icons), ...Object.values(manifest.action.default_icon)];
      assert.deepEqual(Object.keys(manifest.icons), ['16', '32', '48', '128']);
      for (const icon of icons) assert.ok(listing.includes(icon), `${name} lacks ${icon}`);
      // The texts of every language, as written, with the default the manifest names.
      assert.equal(manifest.default_locale, 'pt_BR');
      assert.equal(manifest.name, '__MSG_extensionName__');
      for (const locale of locales) {
        const path = `_locales/${locale}/messages.json`;
        const packed = execFileSync('unzip', ['-p', join(out, `quillory-extension-${version}-${name}`), path]);
        assert.deepEqual(packed, readFileSync(new URL(`../${path}`, import.meta.url)), `${name} lacks ${path}`);
      }
    }
    for (const form of ['chromium', 'firefox']) {
      for (const locale of locales) {
        const path = `_locales/${locale}/messages.json`;
        assert.deepEqual(readFileSync(join(out, form, path)), readFileSync(new URL(`../${path}`, import.meta.url)),
                         `the ${form} folder lacks ${path}`);
      }
    }
  } finally {
    rmSync(out, { recursive: true, force: true });
  }
});

test('Chromium\'s ID of a key', () => {
  // The test extension's key and the ID Chromium gives it (native-app/test/browser).
  const test = JSON.parse(readFileSync(new URL('../../native-app/test/browser/extension/manifest.json', import.meta.url), 'utf8'));
  assert.equal(chromiumID(test.key), 'nipaapkffeofkgimncmhphbdhdmoehje');
});

test('packages: every file intact, the same bytes from every build', () => {
  const files = [['manifest.json', Buffer.from('{}\n')], ['src/a.js', Buffer.from('x'.repeat(1000))], ['src/empty.js', Buffer.alloc(0)]];
  const archive = zip(files, 1700000000);
  assert.deepEqual(zip(files, 1700000000), archive);
  const dir = mkdtempSync(join(tmpdir(), 'quillory-zip-'));
  try {
    writeFileSync(join(dir, 'x.zip'), archive);
    execFileSync('unzip', ['-tq', join(dir, 'x.zip')]);
    const listing = execFileSync('unzip', ['-Z', '-T', join(dir, 'x.zip')], { encoding: 'utf8' });
    assert.match(listing, /-rw-r--r--.* 1000 .* 20231114\.2213\d\d src\/a\.js/);
    assert.equal(execFileSync('unzip', ['-p', join(dir, 'x.zip'), 'src/a.js'], { encoding: 'utf8' }), 'x'.repeat(1000));
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
});
