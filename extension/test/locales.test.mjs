// The texts in _locales/: both languages complete, every text the pages and the manifest name
// there, its placeholders filled the way the browsers fill them, and the Portuguese as written.
import assert from 'node:assert/strict';
import { readFileSync, readdirSync } from 'node:fs';
import { test } from 'node:test';

import { statusLines } from '../src/status.js';

const here = new URL('../', import.meta.url);
const read = (path) => readFileSync(new URL(path, here), 'utf8');
const locales = readdirSync(new URL('_locales/', here)).sort();
const messages = Object.fromEntries(locales.map((l) => [l, JSON.parse(read(`_locales/${l}/messages.json`))]));
const pages = readdirSync(new URL('src/', here)).filter((name) => /\.(html|js)$/.test(name));

/**
 * A message with its values, as the browsers' i18n.getMessage gives it: $NAME$ is the named
 * placeholder, whose content $n is the nth value; $$ is a dollar sign.
 */
function render(locale, name, values = []) {
  const entry = messages[locale][name];
  assert.ok(entry, `${locale} has no message ${name}`);
  const placeholders = Object.fromEntries(Object.entries(entry.placeholders ?? {})
    .map(([key, p]) => [key.toLowerCase(), p.content.replace(/\$(\d)/g, (_, n) => values[n - 1] ?? '')]));
  return entry.message.replace(/\$\$|\$([a-z0-9_@]+)\$/gi, (whole, key) =>
    whole === '$$' ? '$' : placeholders[key.toLowerCase()] ?? assert.fail(`${locale} ${name}: no placeholder ${key}`));
}

/** The names of a message's placeholders as its text uses them. */
const used = (text) => [...text.matchAll(/\$([a-z0-9_@]+)\$/gi)].map((m) => m[1].toLowerCase()).sort();

test('Portuguese (the default) and English name the same texts with the same placeholders', () => {
  assert.deepEqual(locales, ['en', 'pt_BR']);
  assert.equal(JSON.parse(read('manifest.json')).default_locale, 'pt_BR');
  assert.deepEqual(Object.keys(messages.en).sort(), Object.keys(messages.pt_BR).sort());
  for (const [name, entry] of Object.entries(messages.pt_BR)) {
    for (const locale of locales) {
      const { message, placeholders = {} } = messages[locale][name];
      assert.equal(typeof message, 'string', `${locale} ${name}`);
      assert.deepEqual(used(message), Object.keys(placeholders).sort(), `${locale} ${name}: placeholders`);
      assert.deepEqual(Object.values(placeholders).map((p) => p.content),
                       Object.values(entry.placeholders ?? {}).map((p) => p.content), `${locale} ${name}`);
    }
  }
  assert.equal(render('pt_BR', 'lang'), 'pt-BR');
  assert.equal(render('en', 'lang'), 'en');
});

test('every text the pages, their scripts and the manifest name is there, in both languages', () => {
  const names = new Set();
  for (const page of pages) {
    const source = read(`src/${page}`);
    for (const m of source.matchAll(/data-i18n="([^"]+)"/g)) names.add(m[1]);
    for (const m of source.matchAll(/\btext\('([^']+)'/g)) names.add(m[1]);
    if (page.endsWith('.html')) {
      // Every text a person reads comes from _locales: the markup holds none of its own.
      const words = source.replace(/<[^>]*>/g, '').trim();
      assert.equal(words, '', `${page} has text outside _locales`);
    }
  }
  for (const m of read('manifest.json').matchAll(/__MSG_([A-Za-z0-9_@]+)__/g)) names.add(m[1]);
  assert.ok(names.has('consentAllow') && names.has('extensionName') && names.has('remove'), [...names].join());
  for (const name of names) {
    for (const locale of locales) assert.notEqual(render(locale, name), '', `${locale} ${name}`);
  }
  // Every line the popup's status can show, with as many values as its placeholders.
  const statuses = [null, { hostVersion: '1.0.0', problem: null, certificates: null },
                    ...[0, 1, 5].map((certificates) => ({ hostVersion: '1.0.0', problem: null, certificates })),
                    ...['host_missing', 'host_forbidden', 'host_outdated', 'host_failed']
                      .map((problem) => ({ hostVersion: null, problem, certificates: null }))];
  for (const status of statuses) {
    for (const line of statusLines('1.2.3', status).lines) {
      for (const locale of locales) {
        const placeholders = Object.keys(messages[locale][line.key]?.placeholders ?? {});
        assert.equal(placeholders.length, line.values?.length ?? 0, `${locale} ${line.key}`);
        assert.ok(!render(locale, line.key, line.values).includes('$'), `${locale} ${line.key}`);
      }
    }
  }
});

test('the Portuguese keeps its wording and its accents; the English is filled the same way', () => {
  const cases = [
    ['consentAllow', [], 'Permitir', 'Allow'],
    ['consentDeny', [], 'Não permitir', "Don't allow"],
    ['consentRemember', [], 'Lembrar para este site', 'Remember for this site'],
    ['consentWithin', ['https://loja.example'], ', dentro de https://loja.example,', ', inside https://loja.example,'],
    ['certificateValidUntil', ['Ana Lima', 'AC Teste', '30/06/2027'],
     'Ana Lima — emitido por AC Teste, válido até 30/06/2027', 'Ana Lima — issued by AC Teste, valid until 30/06/2027'],
    ['certificateLine', ['Ana Lima', 'AC Teste'], 'Ana Lima — emitido por AC Teste', 'Ana Lima — issued by AC Teste'],
    ['remove', [], 'Remover', 'Remove'],
    ['hostMissing', [], 'O programa Quillory não está instalado neste computador.',
     'The Quillory program is not installed on this computer.'],
    ['certificatesMany', ['3'], '3 certificados prontos para assinar.', '3 certificates fit for signing.'],
    ['extensionDescription', [], 'Assinatura digital de documentos com os certificados deste computador.',
     'Digital signatures on documents with the certificates of this computer.'],
  ];
  for (const [name, values, portuguese, english] of cases) {
    assert.equal(render('pt_BR', name, values), portuguese);
    assert.equal(render('en', name, values), english);
  }
});
