// One browser start for the tests: a fresh profile in a folder of its own, the product extension
// as each browser takes it, the host manifest (naming the recording wrapper around the host)
// where that browser looks for it, and the fake zenity first on the PATH the browser passes on
// to its hosts. Chromium is driven over CDP, Firefox over WebDriver BiDi.
import { copyFileSync, existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, realpathSync, renameSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import puppeteer from 'puppeteer-core';
import {
  Zenity, buildExtension, makeToken, recordedRequests, writeHostManifest, writeRecordingHost,
} from './machine.mjs';
import { addressOf } from './pages.mjs';
import { startSites } from './sites.mjs';

// Fixes the Firefox extension's moz-extension:// host, so that the test can open its pages.
const firefoxUUID = '5d7f3b1c-0a3e-4c55-9a11-6b1f2e3d4c5a';

// This machine has no network: without these the browser keeps trying to reach it.
export const chromiumArgs = [
  '--no-sandbox', '--disable-gpu', '--disable-background-networking', '--disable-component-update',
  '--disable-sync', '--no-first-run', '--disable-quic',
];

// An unattended Firefox without network: unsigned extensions, no updates, telemetry or safe
// browsing; the services that cannot be switched off go to a closed loopback port.
/** @type {Record<string, unknown>} */
const firefoxPrefs = {
  'xpinstall.signatures.required': false,
  'extensions.update.enabled': false,
  'extensions.getAddons.cache.enabled': false,
  'extensions.blocklist.enabled': false,
  'extensions.systemAddon.update.enabled': false,
  'app.update.disabledForTesting': true,
  'browser.safebrowsing.malware.enabled': false,
  'browser.safebrowsing.phishing.enabled': false,
  'browser.safebrowsing.downloads.enabled': false,
  'browser.safebrowsing.update.enabled': false,
  'datareporting.policy.dataSubmissionEnabled': false,
  'toolkit.telemetry.server': 'http://127.0.0.1:1',
  'network.captive-portal-service.enabled': false,
  'network.connectivity-service.enabled': false,
  'media.gmp-manager.url': 'http://127.0.0.1:1',
  'services.settings.server': 'http://127.0.0.1:1',
  // The extension's texts in Portuguese, its default, from Firefox's language pack.
  'intl.locale.requested': 'pt-BR',
};

/**
 * The language each browser shows the extension's texts in: Firefox Portuguese (its language
 * pack is small), Chromium English (its language packs are not); so both locales are read.
 */
export const localeOf = /** @type {const} */ ({ chromium: 'en', firefox: 'pt-BR' });

/**
 * Whether Firefox has its Portuguese language pack, which Debian puts beside the program.
 * @param {string} program
 */
function firefoxSpeaksPortuguese(program) {
  const folder = join(dirname(realpathSync(program)), 'browser', 'extensions');
  try {
    return readdirSync(folder).some((name) => name.startsWith('langpack-pt-BR@'));
  } catch {
    return false;
  }
}

/**
 * @typedef {object} SessionOptions
 * @property {'chromium' | 'firefox'} kind
 * @property {string} program  the browser
 * @property {string} host  the host program
 * @property {string} source  the tree
 * @property {number} sites  how many loopback origins
 * @property {string} [background]  a background script put in place of the extension's own
 *   (the benchmark's bare relay)
 */

export class Session {
  /** @param {SessionOptions} options */
  static async start(options) {
    const session = new Session(options);
    try {
      await session.launch();
    } catch (e) {
      await session.close();
      throw e;
    }
    return session;
  }

  /** @param {SessionOptions} options */
  constructor(options) {
    this.options = options;
    this.dir = mkdtempSync(join(tmpdir(), 'quillory-puppeteer-'));
    this.zenity = new Zenity(options.source, join(this.dir, 'zenity'));
    this.recordDir = join(this.dir, 'hosts');
    /** @type {import('puppeteer-core').Browser | null} */
    this.browser = null;
    /** @type {{origins: string[], close(): void} | null} */
    this.sites = null;
    this.origins = /** @type {string[]} */ ([]);
    this.extensionOrigin = '';
    /** The host manifest the browser reads when it starts a host. */
    this.hostManifest = '';
    this.locale = localeOf[options.kind];
    /** The version the built extension's manifest names. */
    this.extensionVersion = '';
    /** @type {import('puppeteer-core').Target[]} every target since the start, in order */
    this.targets = [];
  }

  /** @param {import('puppeteer-core').Browser} browser */
  follow(browser) {
    this.browser = browser;
    browser.on('targetcreated', (t) => this.targets.push(t));
    return browser;
  }

  async launch() {
    const { kind, source } = this.options;
    if (kind === 'firefox' && !firefoxSpeaksPortuguese(this.options.program)) {
      throw new Error('firefox-esr-l10n-pt-br is missing (scripts/deps installs it)');
    }
    const token = makeToken(source, join(this.dir, 'token'));
    if ('missing' in token) throw new Error(`${token.missing} is missing (scripts/deps installs it)`);
    // Made while the browser starts; no host starts before the first test.
    token.made.catch(() => {});
    const extension = await buildExtension(source, join(this.dir, 'extension'));
    if (this.options.background) {
      for (const dir of [extension.chromiumDir, extension.firefoxDir]) {
        copyFileSync(this.options.background, join(dir, 'src', 'background.js'));
      }
    }
    this.extensionVersion = extension.version;
    const wrapper = join(this.dir, 'host.sh');
    writeRecordingHost(wrapper, this.options.host, this.recordDir);
    this.sites = await startSites(join(source, 'web'), this.options.sites);
    this.origins = this.sites.origins;

    const profile = join(this.dir, 'profile');
    const home = join(this.dir, 'home');
    /** @type {Record<string, string>} */
    const env = {
      ...Object.fromEntries(Object.entries(process.env).filter(([, v]) => v !== undefined)),
      PATH: `${this.zenity.bin}:${process.env.PATH ?? '/usr/bin:/bin'}`,
      FAKE_ZENITY_DIR: this.zenity.callsDir,
      SOFTHSM2_CONF: token.conf,
      // The sanitizer build's host: its leaks are the whole-program tests' business; here the
      // check would only delay every host's end.
      ASAN_OPTIONS: 'detect_leaks=0',
    };
    const launch = { executablePath: this.options.program, headless: true, userDataDir: profile, env };
    if (kind === 'chromium') {
      // Chromium on Linux takes its language from the environment.
      env.LANGUAGE = 'en';
      this.hostManifest = writeHostManifest(join(profile, 'NativeMessagingHosts'), wrapper,
                                            { chromiumID: extension.chromiumID });
      const browser = this.follow(await puppeteer.launch({
        ...launch,
        browser: 'chrome',
        pipe: true,
        ignoreDefaultArgs: ['--disable-extensions'],
        args: [...chromiumArgs, `--load-extension=${extension.chromiumDir}`,
               `--disable-extensions-except=${extension.chromiumDir}`],
      }));
      this.extensionOrigin = `chrome-extension://${extension.chromiumID}`;
      // The extension's worker is up once its target shows.
      await browser.waitForTarget(
        (t) => t.type() === 'service_worker' && t.url().startsWith(this.extensionOrigin),
        { timeout: 15000 });
    } else {
      // Firefox keeps more than the profile under HOME: nothing outside the session is touched.
      env.HOME = home;
      this.hostManifest = writeHostManifest(join(home, '.mozilla', 'native-messaging-hosts'), wrapper,
                                            { addonID: extension.addonID });
      const browser = this.follow(await puppeteer.launch({
        ...launch,
        browser: 'firefox',
        // Lets the test open the extension's own pages (moz-extension://) in a tab.
        args: ['--remote-allow-system-access'],
        extraPrefsFirefox: {
          ...firefoxPrefs,
          'extensions.webextensions.uuids': JSON.stringify({ [extension.addonID]: firefoxUUID }),
        },
      }));
      await browser.installExtension(extension.firefoxDir);
      this.extensionOrigin = `moz-extension://${firefoxUUID}`;
    }
    await token.made;
  }

  /**
   * The address of a page in a tab or window.
   * @param {import('puppeteer-core').Page} page
   */
  addressOf(page) {
    return addressOf(this.options.kind, page);
  }

  /**
   * The page of the extension at `path` (e.g. src/consent.html) opened as the `since`th target
   * of the browser or later, once it shows.
   * @param {string} path
   * @param {number} timeoutMs
   * @param {number} since
   */
  async extensionPage(path, timeoutMs, since) {
    const deadline = Date.now() + timeoutMs;
    do {
      const [page] = await this.extensionPages(path, since);
      if (page) return page;
      await new Promise((resolve) => setTimeout(resolve, 100));
    } while (Date.now() < deadline);
    throw new Error(`no ${path} open after ${timeoutMs} ms`);
  }

  /**
   * The pages of the extension at `path` opened as the `since`th target or later and still
   * open, newest first. Only the new ones: Firefox's automation keeps extension pages that have
   * closed.
   * @param {string} path
   * @param {number} since
   */
  async extensionPages(path, since) {
    const want = `${this.extensionOrigin}/${path}`;
    const pages = [];
    for (const target of this.targets.slice(since).reverse()) {
      const page = target.type() === 'page' ? await target.page() : null;
      if (page && !page.isClosed() && (await this.addressOf(page)).startsWith(want)) pages.push(page);
    }
    return pages;
  }

  /**
   * A page of the extension opened in a new tab.
   * @param {string} path
   */
  async openExtensionPage(path) {
    if (this.browser === null) throw new Error('no browser');
    const page = await this.browser.newPage();
    const url = `${this.extensionOrigin}/${path}`;
    if (this.options.kind === 'chromium') {
      await page.goto(url);
      return page;
    }
    page.goto(url).catch(() => {});  // never reports the end of this navigation
    const deadline = Date.now() + 10000;
    while ((await this.addressOf(page)) !== url) {
      if (Date.now() > deadline) throw new Error(`${url} did not open`);
      await new Promise((resolve) => setTimeout(resolve, 100));
    }
    await page.waitForFunction(() => document.readyState === 'complete');
    return page;
  }

  /** Reloads the extension, as an update does: from its worker, or from a page of its own. */
  async reloadExtension() {
    if (this.browser === null) throw new Error('no browser');
    if (this.options.kind === 'chromium') {
      const target = await this.browser.waitForTarget(
        (t) => t.type() === 'service_worker' && t.url().startsWith(this.extensionOrigin));
      const worker = await target.worker();
      await worker?.evaluate(() => { setTimeout(() => /** @type {any} */ (globalThis).chrome.runtime.reload(), 0); });
      return;
    }
    const page = await this.openExtensionPage('src/popup.html');
    await page.evaluate(() => { setTimeout(() => /** @type {any} */ (globalThis).browser.runtime.reload(), 0); })
      .catch(() => {});
    // The extension's pages close with it.
    const deadline = Date.now() + 10000;
    while (!page.isClosed() && (await this.addressOf(page)).startsWith(this.extensionOrigin)) {
      if (Date.now() > deadline) throw new Error('the extension did not reload');
      await new Promise((resolve) => setTimeout(resolve, 100));
    }
  }

  /**
   * Runs `run` with the host manifest taken away, as on a computer without the host: each browser
   * reads the manifest when it starts a host, so a host started meanwhile is missing.
   * @template T
   * @param {() => Promise<T>} run
   */
  async withoutHost(run) {
    const away = `${this.hostManifest}.away`;
    renameSync(this.hostManifest, away);
    try {
      return await run();
    } finally {
      renameSync(away, this.hostManifest);
    }
  }

  /**
   * Runs `run` with a token without certificates (an empty SoftHSM2 token directory): the hosts
   * of this session still running are ended before and after, so that the next one starts on
   * the token meant for it.
   * @template T
   * @param {() => Promise<T>} run
   */
  async withEmptyToken(run) {
    const dir = join(this.dir, 'empty-token');
    mkdirSync(join(dir, 'tokens'), { recursive: true });
    const conf = join(dir, 'softhsm2.conf');
    writeFileSync(conf, `directories.tokendir = ${join(dir, 'tokens')}\nobjectstore.backend = file\nlog.level = ERROR\n`);
    const choice = join(this.recordDir, 'token');
    writeFileSync(choice, conf);
    try {
      await this.endHosts();
      return await run();
    } finally {
      rmSync(choice, { force: true });
      await this.endHosts();
    }
  }

  /** Ends the hosts of this session still running; the extension starts a new one when asked. */
  async endHosts() {
    const commandOf = (/** @type {string} */ pid) => {
      try {
        return readFileSync(`/proc/${pid}/cmdline`, 'utf8');
      } catch {
        return '';  // ended
      }
    };
    // Each recording wrapper became its host under its own process ID (host-PID).
    const running = readdirSync(this.recordDir).map((name) => /^host-(\d+)$/.exec(name)?.[1] ?? '')
      .filter((pid) => pid !== '' && commandOf(pid).includes(this.options.host));
    for (const pid of running) process.kill(Number(pid), 'SIGTERM');
    const deadline = Date.now() + 10000;
    while (running.some((pid) => existsSync(`/proc/${pid}`)) && Date.now() < deadline) {
      await new Promise((resolve) => setTimeout(resolve, 50));
    }
  }

  /** Every request the hosts read, in each host's order. */
  hostRequests() {
    return recordedRequests(this.recordDir);
  }

  /**
   * A new tab on the test page of an origin, once the library is loaded.
   * @param {string} origin
   */
  async open(origin) {
    if (this.browser === null) throw new Error('no browser');
    const page = await this.browser.newPage();
    await page.goto(`${origin}/page.html`);
    await page.waitForFunction(() => 'test' in window, { timeout: 10000 });
    return page;
  }

  /** Closes every tab and window but the first, so that a failed test leaves no window open. */
  async closePages() {
    for (const page of (await this.browser?.pages() ?? []).slice(1)) {
      await page.close().catch(() => {});
    }
  }

  async close() {
    try {
      await this.browser?.close();
    } finally {
      this.sites?.close();
      this.zenity.hold(false);
      if (!process.env.QUILLORY_KEEP) rmSync(this.dir, { recursive: true, force: true });
      else writeFileSync(join(this.dir, 'kept'), '');
    }
  }
}
