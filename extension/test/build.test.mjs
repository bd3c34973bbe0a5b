// The two built forms, and their packages: the IDs and versions the rest of the product expects,
// and archives that any unzip reads, the same bytes every time.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { test } from 'node:test';

import { chromiumID, manifests, projectVersion, zip } from '../build.mjs';

test('the forms carry the setup\'s IDs, the tree\'s version and no broad permissions', () => {
  const { chromium, firefox, version } = manifests();
  const setup = readFileSync(new URL('../../native-app/cmd/quillory-setup/CMakeLists.txt', import.meta.url), 'utf8');
  assert.ok(setup.includes(`set(QUILLORY_EXTENSION_ID "${chromiumID(chromium.key)}"`));
  assert.equal(firefox.browser_specific_settings.gecko.id, 'assinatura@quillory.example');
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
