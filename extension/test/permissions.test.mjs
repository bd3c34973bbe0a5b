// The consent decisions with a clock the test moves: the pause after a refusal, the window's own
// time limit, a page that goes away while its window is open, and what storage keeps.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { Grants, commonName, partyKey } from '../src/grants.js';
import { registrablePart } from '../src/origin.js';
import { Permissions, consentLimitMs, decisionOf, refusalPauseMs, turnLimitMs } from '../src/permissions.js';
import { Clock, later, listed, storageArea } from './fakes.mjs';

/** Permissions whose consent window the test answers through `answer`; every tab in view. */
function harness() {
  const clock = new Clock();
  const session = storageArea();
  const remembered = new Map();
  const asked = [];
  const grants = new Grants({
    session,
    remembered: {
      load: async () => [...remembered.values()],
      put: async (grant) => { remembered.set(grant.key, structuredClone(grant)); },
      remove: async (key) => { remembered.delete(key); },
    },
  });
  const permissions = new Permissions({
    grants, clock, now: () => clock.now, site: (origin) => origin,
    view: { shown: async () => true, onChange: () => () => {} },
    ask: (question, signal) => new Promise((resolve) => {
      asked.push({ question, resolve, signal });
      signal.addEventListener('abort', () => resolve(null));
    }),
  });
  const listing = async () => ({ ok: true, certificates: [listed('c1', 'Ana'), listed('c2', 'Bia')] });
  let tabs = 0;
  const party = (origin = 'https://a.example') => ({ origin, top: origin, partition: null });
  const list = (origin = 'https://a.example', signal = new AbortController().signal) =>
    permissions.list({ ...party(origin), tabId: ++tabs }, listing, signal);
  const opened = async (count) => { while (asked.length < count) await later(); };
  return { clock, remembered, session, asked, grants, permissions, list, opened, party };
}

test('a refusal pauses the site\'s listings for a minute, then the window opens again', async () => {
  const h = harness();
  const first = h.list();
  await h.opened(1);
  h.asked[0].resolve({ allowed: [], remember: false });
  assert.equal((await first).code, 'permission_denied');
  h.clock.advance(refusalPauseMs - 1);
  assert.equal((await h.list()).code, 'permission_denied');
  assert.equal(h.asked.length, 1);
  // Another site is not paused.
  const other = h.list('https://b.example');
  await h.opened(2);
  h.asked[1].resolve({ allowed: ['c1'], remember: false });
  assert.equal((await other).ok, true);
  h.clock.advance(1);
  const again = h.list();
  await h.opened(3);
  h.asked[2].resolve({ allowed: ['c2'], remember: false });
  assert.deepEqual((await again).certificates.map((c) => c.id), ['c2']);
});

test('the window waits two minutes; a page that goes away closes it; both pause the site', async () => {
  const h = harness();
  const unanswered = h.list();
  await h.opened(1);
  h.clock.advance(consentLimitMs);
  assert.equal(h.asked[0].signal.aborted, true, 'the window is closed');
  assert.equal((await unanswered).code, 'timeout');
  assert.equal((await h.list()).code, 'permission_denied');

  const gone = new AbortController();
  const abandoned = h.list('https://b.example', gone.signal);
  await h.opened(2);
  gone.abort();
  assert.equal((await abandoned).code, 'aborted');
  assert.equal(h.asked[1].signal.aborted, true);
  assert.equal((await h.list('https://b.example')).code, 'permission_denied', 'a frame cannot loop the window by going away');
});

test('one window at a time: later listings wait their turn, and one that gives up while waiting leaves the line', async () => {
  const h = harness();
  const a = h.list('https://a.example');
  await h.opened(1);
  const leaving = new AbortController();
  const b = h.list('https://b.example', leaving.signal);
  const c = h.list('https://c.example');
  await later();
  assert.equal(h.asked.length, 1);
  leaving.abort();
  assert.equal((await b).code, 'aborted');
  h.asked[0].resolve({ allowed: ['c1'], remember: true });
  await a;
  await h.opened(2);
  assert.equal(h.asked[1].question.origin, 'https://c.example');
  h.asked[1].resolve({ allowed: ['c1'], remember: false });
  assert.equal((await c).ok, true);
  // A listing of the same site waiting behind its own window takes the remembered answer.
  assert.deepEqual((await h.list('https://a.example')).certificates.map((x) => x.id), ['c1']);
  assert.equal(h.asked.length, 2);
});

test('the wait for the window\'s turn has its own deadline: busy, and the line moves on', async () => {
  const h = harness();
  const a = h.list('https://a.example');
  await h.opened(1);
  const b = h.list('https://b.example');
  await later();
  h.clock.advance(turnLimitMs);
  assert.equal((await b).code, 'busy');
  assert.equal(h.permissions.waiting.length, 0);
  h.asked[0].resolve(null);
  assert.equal((await a).code, 'permission_denied');
  const c = h.list('https://c.example');
  await h.opened(2);
  h.asked[1].resolve({ allowed: ['c1'], remember: false });
  assert.equal((await c).ok, true);
});

test('what is shared: the session always, the remembered store only with "Lembrar"; signing only with a shared certificate; read back at a start', async () => {
  const h = harness();
  const first = h.list();
  await h.opened(1);
  h.asked[0].resolve({ allowed: ['c2', 'not-listed'], remember: false });
  assert.deepEqual((await first).certificates.map((c) => c.id), ['c2']);
  assert.equal(h.remembered.size, 0);
  assert.equal(h.permissions.mayUse(h.party(), 'c2'), true);
  assert.equal(h.permissions.mayUse(h.party(), 'c1'), false);
  assert.equal(h.permissions.mayUse(h.party('https://b.example'), 'c2'), false);
  const second = h.list();
  await h.opened(2);
  h.asked[1].resolve({ allowed: ['c1'], remember: true });
  await second;
  const party = h.party();
  const key = partyKey(party);
  assert.deepEqual(h.grants.all(), [{ ...party, key, remembered: true, certificates: [
    { id: 'c1', holder: 'Ana', issuer: 'AC Teste', notAfter: '2027-06-30T00:00:00Z' },
    { id: 'c2', holder: 'Bia', issuer: 'AC Teste', notAfter: '2027-06-30T00:00:00Z' }] }]);
  assert.deepEqual([...h.remembered.values()].map((g) => g.certificates.map((c) => c.id)), [['c1']]);
  assert.equal(h.permissions.mayUse(party, 'c2'), true, 'still shared in this session');
  // A background started afresh reads the same grants back; storage that holds something else is
  // not taken as a grant.
  h.remembered.set('x', { key: 'x', origin: 'https://x.example', top: null, partition: null, certificates: [] });
  h.session.items.set('grant:y', [{ id: 1 }]);
  const again = new Grants({ session: h.session, remembered: { load: async () => [...h.remembered.values()] } });
  await again.load();
  assert.deepEqual(again.all(), h.grants.all());
  await h.grants.forget(key);
  assert.deepEqual(h.grants.all(), []);
  assert.equal(h.permissions.mayUse(party, 'c1'), false);
  assert.equal(h.permissions.mayUse(party, 'c2'), false);
  assert.equal(h.remembered.size, 1);
  assert.equal([...h.session.items.keys()].filter((k) => k !== 'grant:y').length, 0);
});

test('the window\'s message and the names it shows', () => {
  assert.deepEqual(decisionOf({ allowed: ['a'], remember: true }), { allowed: ['a'], remember: true });
  for (const bad of [null, 'x', { allowed: 'a', remember: true }, { allowed: [1], remember: false }, { allowed: [] }]) {
    assert.equal(decisionOf(bad), null, JSON.stringify(bad));
  }
  assert.equal(commonName('CN=Ana Lima:12345678900,OU=RFB,O=ICP-Brasil,C=BR'), 'Ana Lima:12345678900');
  assert.equal(commonName('O=Org,CN=Silva\\, Ana'), 'Silva, Ana');
  assert.equal(commonName('O=Only Org'), 'O=Only Org');
  for (const [origin, site] of [
    ['https://assinatura.gov.br.sessao.autenticacao.validacao.cidadao.portal.login.evil.example', 'evil.example'],
    ['https://www.receita.fazenda.gov.br', 'fazenda.gov.br'], ['https://loja.com.br:8443', 'loja.com.br'],
    ['https://gov.br', 'gov.br'], ['https://a.b.co.uk', 'b.co.uk'], ['https://x.y.io', 'y.io'],
    ['http://localhost:3000', 'localhost'], ['https://127.0.0.1', '127.0.0.1'], ['https://[::1]:8443', '[::1]'],
  ]) {
    assert.equal(registrablePart(origin), site, origin);
  }
});
