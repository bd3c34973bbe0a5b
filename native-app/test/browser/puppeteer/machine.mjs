// What a browser session needs from this machine and from the tree, besides the browser: the
// product extension built by extension/build.mjs, a SoftHSM2 token with two signing
// certificates (the host's own token signer reads it), a fake zenity that records its calls and
// answers as the test asks, a wrapper that records what every host read, and the host manifest
// where each browser looks for user-level hosts.
import { execFile, execFileSync } from 'node:child_process';
import {
  chmodSync, copyFileSync, existsSync, mkdirSync, readFileSync, readdirSync, rmSync, writeFileSync,
} from 'node:fs';
import { join } from 'node:path';

export const hostName = 'com.quillory.host';

/** @param {string} s */
const shellQuote = (s) => `'${s.replaceAll("'", "'\\''")}'`;

/**
 * The full path of a program on PATH, or '' when there is none.
 * @param {string} name
 */
export function onPath(name) {
  for (const dir of (process.env.PATH ?? '').split(':')) {
    if (dir && existsSync(join(dir, name))) return join(dir, name);
  }
  return '';
}

/**
 * The C++ harness's fake zenity (native-app/test/browser/fake-zenity.sh) in DIR/bin, to come
 * first on the browser's PATH with FAKE_ZENITY_DIR set to `callsDir`.
 */
export class Zenity {
  /**
   * @param {string} source  the tree
   * @param {string} dir
   */
  constructor(source, dir) {
    this.dir = dir;
    this.bin = join(dir, 'bin');
    this.callsDir = join(dir, 'calls');
    mkdirSync(this.callsDir, { recursive: true });
    mkdirSync(this.bin, { recursive: true });
    this.program = join(this.bin, 'zenity');
    copyFileSync(join(source, 'native-app', 'test', 'browser', 'fake-zenity.sh'), this.program);
    chmodSync(this.program, 0o755);
  }

  /** @param {boolean} on  keep every dialog open until released */
  hold(on) {
    const file = join(this.dir, 'hold');
    if (on) writeFileSync(file, '');
    else rmSync(file, { force: true });
  }

  /** @param {boolean} on  cancel every PIN prompt, as a person who presses "Cancelar" */
  cancelPIN(on) {
    const file = join(this.dir, 'cancel-pin');
    if (on) writeFileSync(file, '');
    else rmSync(file, { force: true });
  }

  /**
   * Every call so far, in order: its arguments and whether it was a PIN prompt.
   * @returns {{args: string[], entry: boolean, text: string}[]}
   */
  calls() {
    return readdirSync(this.callsDir).sort().map((name) => {
      const args = readFileSync(join(this.callsDir, name), 'utf8').split('\0').slice(0, -1);
      const text = args.find((a) => a.startsWith('--text='))?.slice(7) ?? '';
      return { args, entry: args.includes('--entry'), text };
    });
  }

  /**
   * Each fake zenity still running and the program of its parent, from /proc: one left by a host
   * that ended has been handed to init or to the browser's subreaper.
   */
  left() {
    return this.running().map((pid) => {
      try {
        const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
        const parent = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
        const program = readFileSync(`/proc/${parent}/cmdline`, 'utf8').split('\0')[0];
        return `zenity ${pid}, child of ${parent} ${program}`;
      } catch {
        return `zenity ${pid}`;
      }
    });
  }

  /** The process IDs of fake zenity calls still running, from /proc. */
  running() {
    /** @type {number[]} */
    const pids = [];
    for (const name of readdirSync('/proc')) {
      if (!/^\d+$/.test(name)) continue;
      let cmdline = '';
      try {
        cmdline = readFileSync(`/proc/${name}/cmdline`, 'utf8');
      } catch {
        continue;  // ended meanwhile
      }
      if (cmdline.split('\0').includes(this.program)) pids.push(Number(name));
    }
    return pids;
  }
}

/**
 * A script that the manifest names instead of the host: it copies what the browser writes to the
 * host into DIR/host-PID and then becomes the host, which reads the copy through a FIFO; nothing
 * but the host holds the browser's end of its output. A host started while DIR/token names a
 * SoftHSM2 configuration uses that token instead of the session's.
 * @param {string} file
 * @param {string} host
 * @param {string} recordDir
 */
export function writeRecordingHost(file, host, recordDir) {
  mkdirSync(recordDir, { recursive: true });
  const record = `${shellQuote(recordDir)}/host-$$`;
  const token = `${shellQuote(recordDir)}/token`;
  writeFileSync(file, `#!/bin/sh
if [ -f ${token} ]; then SOFTHSM2_CONF=$(cat ${token}); export SOFTHSM2_CONF; fi
mkfifo ${record}.fifo
exec 3<&0
tee ${record} <&3 >${record}.fifo 2>/dev/null &
exec ${shellQuote(host)} "$@" <${record}.fifo 3<&-
`);
  chmodSync(file, 0o755);
}

/**
 * Every request that any recorded host read whole, in the order of each host's input.
 * @param {string} recordDir
 * @returns {any[]}
 */
export function recordedRequests(recordDir) {
  const requests = [];
  for (const name of readdirSync(recordDir).sort()) {
    if (!/^host-\d+$/.test(name)) continue;
    const data = readFileSync(join(recordDir, name));
    for (let at = 0; at + 4 <= data.length;) {
      const length = data.readUInt32LE(at);
      if (at + 4 + length > data.length) break;
      requests.push(JSON.parse(data.subarray(at + 4, at + 4 + length).toString('utf8')));
      at += 4 + length;
    }
  }
  return requests;
}

/**
 * The host manifest, in the form of each browser.
 * @param {string} dir
 * @param {string} path  the host, or the script in its place
 * @param {{chromiumID?: string, addonID?: string}} allowed
 * @returns {string} the manifest's file
 */
export function writeHostManifest(dir, path, allowed) {
  mkdirSync(dir, { recursive: true });
  const manifest = {
    name: hostName, description: 'Quillory', path, type: 'stdio',
    ...(allowed.chromiumID ? { allowed_origins: [`chrome-extension://${allowed.chromiumID}/`] } : {}),
    ...(allowed.addonID ? { allowed_extensions: [allowed.addonID] } : {}),
  };
  const file = join(dir, `${hostName}.json`);
  writeFileSync(file, JSON.stringify(manifest, null, 2));
  return file;
}

/**
 * The product extension in both forms, as extension/build.mjs writes it, with the IDs each
 * browser gives it.
 * @param {string} source  the tree
 * @param {string} out
 */
export async function buildExtension(source, out) {
  execFileSync(process.execPath, [join(source, 'extension', 'build.mjs'), '--out', out],
               { stdio: ['ignore', 'ignore', 'inherit'] });
  const build = await import(join(source, 'extension', 'build.mjs'));
  const chromium = JSON.parse(readFileSync(join(out, 'chromium', 'manifest.json'), 'utf8'));
  const firefox = JSON.parse(readFileSync(join(out, 'firefox', 'manifest.json'), 'utf8'));
  return {
    chromiumDir: join(out, 'chromium'),
    firefoxDir: join(out, 'firefox'),
    chromiumID: /** @type {string} */ (build.chromiumID(chromium.key)),
    addonID: /** @type {string} */ (firefox.browser_specific_settings.gecko.id),
    version: /** @type {string} */ (chromium.version),
  };
}

/**
 * Starts making a SoftHSM2 token with two signing certificates
 * (native-app/test/softhsm-token.sh): its configuration file at once, or the reason when its
 * tools are missing, and the promise of the token.
 * @param {string} source
 * @param {string} dir
 * @returns {{conf: string, made: Promise<void>} | {missing: string}}
 */
export function makeToken(source, dir) {
  for (const tool of ['softhsm2-util', 'pkcs11-tool', 'openssl']) {
    if (!onPath(tool)) return { missing: tool };
  }
  const script = join(source, 'native-app', 'test', 'softhsm-token.sh');
  const made = new Promise((resolve, reject) => {
    execFile('bash', [script, dir], (error, _stdout, stderr) => {
      if (error) reject(new Error(`softhsm-token.sh: ${stderr || error.message}`));
      else resolve(undefined);
    });
  });
  return { conf: join(dir, 'softhsm2.conf'), made };
}
