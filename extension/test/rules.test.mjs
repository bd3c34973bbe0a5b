// The small decisions: browser error texts, versions, base64, the sender's origin.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { disconnectFailure } from '../src/errors.js';
import { senderOrigin } from '../src/origin.js';
import { fromBase64, toBase64 } from '../src/shared.js';
import { compareVersions, isOutdated, parseVersion } from '../src/version.js';

test('the browsers\' reasons for a port\'s end map to codes', () => {
  const cases = [
    ['Specified native messaging host not found.', 'host_missing'],
    ['No such native application com.quillory.host', 'host_missing'],
    ['Access to the specified native messaging host is forbidden.', 'host_forbidden'],
    ['Native host has exited.', 'host_failed'],
    ['Error when communicating with the native messaging host.', 'host_failed'],
    [undefined, 'host_failed'],
    ['', 'host_failed'],
  ];
  for (const [reason, code] of cases) {
    const f = disconnectFailure(reason);
    assert.equal(f.code, code, String(reason));
    assert.equal(f.ok, false);
    if (reason) assert.ok(f.message.includes(reason));
  }
});

test('versions compare by their numbers', () => {
  assert.deepEqual(parseVersion('0.2.4'), [0, 2, 4]);
  assert.deepEqual(parseVersion('1.10.0-rc1'), [1, 10, 0]);
  for (const bad of ['', '1.2', 'v1.2.3', '1.2.3.', '1.2.3x', 7, null]) {
    assert.equal(parseVersion(bad), null, String(bad));
  }
  assert.ok(compareVersions([0, 10, 0], [0, 9, 9]) > 0);
  assert.ok(compareVersions([0, 2, 3], [0, 2, 4]) < 0);
  assert.equal(compareVersions([1, 0, 0], [1, 0, 0]), 0);
  assert.equal(isOutdated([0, 2, 3]), true);
  assert.equal(isOutdated([0, 2, 4]), false);
  assert.equal(isOutdated([1, 0, 0]), false);
});

test('base64 round-trips every byte and refuses anything but the padded standard form', () => {
  const all = Uint8Array.from({ length: 256 }, (_, i) => i);
  for (let n = 0; n <= 5; n++) {
    const bytes = all.subarray(250 - n * 40, 256);
    assert.deepEqual(fromBase64(toBase64(bytes)), bytes);
  }
  assert.equal(toBase64(new Uint8Array([0xfb, 0xff])), '+/8=');
  assert.deepEqual(fromBase64(''), new Uint8Array());
  for (const bad of ['+/8', '-_8=', 'AA==AA==', 'A===', 'AA=\n=', ' AAAA', 'AAAA\n', 5, undefined]) {
    assert.throws(() => fromBase64(bad), TypeError, JSON.stringify(bad));
  }
});

test('the origin comes from the browser\'s sender record', () => {
  const cases = [
    [{ origin: 'https://bank.example', url: 'https://evil.example/' }, 'https://bank.example'],
    [{ url: 'https://frame.example:8443/path?q#f' }, 'https://frame.example:8443'],
    [{ url: 'http://127.0.0.1:5000/a' }, 'http://127.0.0.1:5000'],
    [{ url: 'http://localhost:8080/' }, 'http://localhost:8080'],
    [{ origin: 'null', url: 'https://sandboxed.example/' }, /opaque/],
    [{ url: 'data:text/html,hi' }, /opaque/],
    [{ url: 'blob:https://a.example/0b0f' }, 'https://a.example'],
    [{ url: 'http://example.com/' }, /not https/],
    [{ url: 'http://[::1]:8000/' }, /not https/],
    [{ url: 'http://127.0.0.1.evil.example/' }, /not https/],
    [{ url: 'chrome-extension://abc/x.html' }, /opaque|not https/],
    [{}, /did not tell/],
    [undefined, /did not tell/],
  ];
  for (const [sender, expected] of cases) {
    const result = senderOrigin(sender);
    if (typeof expected === 'string') assert.deepEqual(result, { origin: expected }, JSON.stringify(sender));
    else assert.match(/** @type {{error: string}} */ (result).error, expected, JSON.stringify(sender));
  }
});
