// What the popup says about the host: which state, which texts, and the questions it asks.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { failure } from '../src/errors.js';
import { defaultDownloadUrl as downloadUrl } from '../src/shared.js';
import { gatherStatus, statusLines } from '../src/status.js';

/** A host session that answers VERSION and CERT as given, and records what was asked. */
function asking(version, listing) {
  const asked = [];
  const ask = async (request) => {
    asked.push(request.type);
    return request.type === 'VERSION' ? version : listing;
  };
  return { ask, asked };
}

const listed = (n) => ({ ok: true, certificates: Array.from({ length: n }, (_, i) => ({ id: `c${i}` })) });

test('the host\'s answers become the popup\'s status; a host in trouble is not asked for its listing', async () => {
  const cases = [
    [{ ok: true, host_version: '0.3.0', api: '1.0' }, listed(2),
     { hostVersion: '0.3.0', problem: null, certificates: 2 }, ['VERSION', 'CERT']],
    [{ ok: true, host_version: '0.3.0', api: '1.0' }, failure('no_certificate', 'the store failed'),
     { hostVersion: '0.3.0', problem: null, certificates: null }, ['VERSION', 'CERT']],
    ...['host_missing', 'host_forbidden', 'host_outdated', 'host_failed'].map((code) =>
      [failure(code, 'x'), listed(1), { hostVersion: null, problem: code, certificates: null }, ['VERSION']]),
    // No answer in time, or any other failure: the host is failing.
    [failure('timeout', 'x'), listed(1), { hostVersion: null, problem: 'host_failed', certificates: null }, ['VERSION']],
  ];
  for (const [version, listing, expected, questions] of cases) {
    const { ask, asked } = asking(version, listing);
    assert.deepEqual(await gatherStatus(ask), expected, JSON.stringify(version));
    assert.deepEqual(asked, questions);
  }
  // A failure inside the extension.
  assert.deepEqual(await gatherStatus(async () => { throw new Error('storage is not available'); }),
                   { hostVersion: null, problem: 'host_failed', certificates: null });
});

test('each state\'s lines: the extension\'s version first, a trouble with what to do and where to download', () => {
  const keys = (status) => statusLines('1.2.3', status).lines.map((l) => l.key);
  assert.deepEqual(statusLines('1.2.3', null),
                   { state: 'checking', lines: [{ key: 'extensionVersion', values: ['1.2.3'] }, { key: 'hostChecking' }] });
  for (const [problem, name] of [['host_missing', 'hostMissing'], ['host_forbidden', 'hostForbidden'],
                                 ['host_outdated', 'hostOutdated'], ['host_failed', 'hostFailed']]) {
    const { state, lines } = statusLines('1.2.3', { hostVersion: null, problem, certificates: null });
    assert.equal(state, problem);
    assert.deepEqual(lines.slice(1), [{ key: name }, { key: `${name}Advice`, link: downloadUrl }]);
  }
  const ready = (certificates) => ({ hostVersion: '0.3.0', problem: null, certificates });
  assert.deepEqual(statusLines('1.2.3', ready(2)), {
    state: 'ready',
    lines: [{ key: 'extensionVersion', values: ['1.2.3'] }, { key: 'hostReady', values: ['0.3.0'] },
            { key: 'certificatesMany', values: ['2'] }],
  });
  assert.equal(keys(ready(0))[2], 'certificatesNone');
  assert.equal(keys(ready(1))[2], 'certificatesOne');
  assert.equal(keys(ready(null))[2], 'certificatesUnknown');
  for (const status of [null, ready(3)]) {
    assert.ok(statusLines('1.2.3', status).lines.every((l) => l.link === undefined));
  }
});
