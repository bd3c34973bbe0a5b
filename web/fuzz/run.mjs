// Runs one JavaScript fuzz target (targets.mjs) for SECONDS with a fixed seed, as scripts/fuzz
// runs the libFuzzer programs: first every seed file and every finding kept before, unchanged,
// then inputs fast-check makes from the seeds (after a finding, from the next seed, until
// the time is up). Each input runs in a worker thread (worker.mjs)
// that is ended when reading it takes longer than the budget or memory grows past the limit. A
// finding shrinks to a small input, kept in web/test/fuzz-findings/ (its path is printed).
// Prints a last line: target, inputs run, inputs per second, result. Exit status 1 on a finding.
//   node web/fuzz/run.mjs SECONDS NAME
//   node web/fuzz/run.mjs --replay NAME FILE...    each file once, with its verdict
import { createHash } from 'node:crypto';
import { mkdirSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { Worker } from 'node:worker_threads';
import fc from 'fast-check';
import { standInSigner } from '../test/pdf-property.mjs';
import { targets } from './targets.mjs';

/** How long the reader may take over one small input: far beyond what a PDF of that size needs. */
const budgetMs = 2000;
/** The viewers' check after a signing runs external readers, each with its own time limit. */
const checkMs = 120_000;
/** Memory of the whole process (the worker's included), as libFuzzer's -rss_limit_mb=2048. */
const rssLimit = 2048 * 1024 * 1024;
/** Time given to shrinking a finding, beyond the run's own. */
const shrinkMs = 60_000;
const findingsDir = fileURLToPath(new URL('../test/fuzz-findings/', import.meta.url));

/** One worker thread at a time, replaced when it hangs, dies or grows too large. */
class Sandbox {
  /** @param {string} target @param {object} certificate */
  constructor(target, certificate) {
    this.workerData = { target, certificate };
    this.spawn();
  }

  spawn() {
    this.worker = new Worker(new URL('./worker.mjs', import.meta.url), { workerData: this.workerData, stdout: true, stderr: true });
    this.worker.stdout.resume();
    this.worker.stderr.resume();
    // The budget starts once the worker has loaded its modules.
    const worker = this.worker;
    this.ready = new Promise((resolve) => {
      const onReady = (/** @type {any} */ m) => m.ready && (worker.off('message', onReady), resolve(undefined));
      worker.on('message', onReady).once('error', resolve).once('exit', resolve);
    });
  }

  /**
   * @param {Uint8Array} bytes
   * @returns {Promise<string | null>} the finding, or null
   */
  async run(bytes) {
    await this.ready;
    return new Promise((resolve) => {
      const worker = this.worker;
      let timer;
      const memory = setInterval(() => {
        if (process.memoryUsage.rss() > rssLimit) end(`took more than ${rssLimit >> 20} MB of memory`, true);
      }, 50);
      const end = (/** @type {string | null} */ finding, /** @type {boolean} */ replace) => {
        clearTimeout(timer);
        clearInterval(memory);
        worker.off('message', onMessage).off('error', onError).off('exit', onExit);
        if (replace) {
          worker.terminate();
          this.spawn();
        }
        resolve(finding);
      };
      const onMessage = (/** @type {any} */ m) => {
        if (m.stage === 'read') {
          clearTimeout(timer);
          timer = setTimeout(() => end(`the viewers' check took more than ${checkMs} ms`, true), checkMs);
        } else {
          end(m.finding, false);
        }
      };
      const onError = (/** @type {Error} */ e) => end(`the worker died: ${e.stack ?? e}`, true);
      const onExit = (/** @type {number} */ code) => end(`the worker exited (${code})`, true);
      timer = setTimeout(() => end(`a hang: no answer within ${budgetMs} ms (${bytes.length} bytes of input)`, true), budgetMs);
      worker.on('message', onMessage).on('error', onError).on('exit', onExit);
      worker.postMessage(bytes);
    });
  }

  close() {
    return this.worker.terminate();
  }
}

/** @param {string} name @param {Uint8Array} bytes @param {string} extension */
function keep(name, bytes, extension) {
  mkdirSync(findingsDir, { recursive: true });
  const path = join(findingsDir, `${name}-${createHash('sha256').update(bytes).digest('hex').slice(0, 12)}.${extension}`);
  writeFileSync(path, bytes);
  return path;
}

/** Findings of this target kept before, replayed before new inputs. */
const keptFindings = (/** @type {string} */ name) => {
  try {
    return readdirSync(findingsDir).filter((f) => f.startsWith(`${name}-`)).sort().map((f) => join(findingsDir, f));
  } catch {
    return [];
  }
};

const row = (/** @type {string} */ name, /** @type {number} */ runs, /** @type {number} */ ms, /** @type {string} */ result) =>
  `${name.padEnd(18)} ${String(runs).padStart(12)} ${String(Math.round(runs / (ms / 1000))).padStart(10)}  ${result}`;

const [first, name, ...rest] = process.argv.slice(2);
const target = targets[name];
if (!target || !(first === '--replay' || /^\d+$/.test(first))) {
  console.error(`usage: run.mjs SECONDS NAME | run.mjs --replay NAME FILE...; NAME one of ${Object.keys(targets).join(', ')}`);
  process.exit(2);
}
const sandbox = new Sandbox(name, standInSigner());
let findings = 0;
const started = performance.now();
let runs = 0;
try {
  const seeds = first === '--replay' ? [] : await target.seeds();
  const replay = first === '--replay'
    ? rest.map((file) => ({ name: file, bytes: new Uint8Array(readFileSync(file)) }))
    : [...seeds, ...keptFindings(name).map((file) => ({ name: file, bytes: new Uint8Array(readFileSync(file)) }))];
  for (const { name: what, bytes } of replay) {
    runs++;
    const finding = await sandbox.run(bytes);
    if (first === '--replay') console.log(`${what}: ${finding ?? 'ok'}`);
    else if (finding) console.error(`-- ${name}: ${what} gives a finding: ${finding}`);
    if (finding) findings++;
  }
  if (first !== '--replay') {
    const seedBytes = seeds.map((s) => s.bytes);
    const property = fc.asyncProperty(target.inputs(seedBytes), async (input) => {
      runs++;
      const finding = await sandbox.run(target.bytesOf(input, seedBytes));
      if (finding) throw new Error(finding);
    });
    const end = performance.now() + Number(first) * 1000;
    // After a finding, the run goes on with the next seed until its time is up.
    for (let seed = 1; performance.now() < end; seed++) {
      const from = performance.now();
      let details = await fc.check(property, { seed, numRuns: Number.MAX_SAFE_INTEGER, interruptAfterTimeLimit: end - from,
                                               markInterruptAsFailure: false });
      const ranFor = performance.now() - from;
      if (!details.failed || !details.counterexample) {
        console.error(`-- ${name}: seed ${seed} ran ${(ranFor / 1000).toFixed(1)} s clean`);
        break;
      }
      if (details.counterexamplePath) {
        // Shrinking goes on past the run's own time, from where the run left it.
        const shrunk = await fc.check(property, { seed, path: details.counterexamplePath, numRuns: Number.MAX_SAFE_INTEGER,
                                                  interruptAfterTimeLimit: shrinkMs, markInterruptAsFailure: false });
        if (shrunk.failed && shrunk.counterexample) details = shrunk;
      }
      const input = /** @type {any[]} */ (details.counterexample)[0];
      const bytes = target.bytesOf(input, seedBytes);
      const finding = await sandbox.run(bytes);
      const path = keep(name, bytes, target.extension);
      findings++;
      console.error(`-- ${name}: seed ${seed}, a finding after ${(ranFor / 1000).toFixed(1)} s: ${finding ?? details.errorInstance}\n` +
                    `-- the input (${bytes.length} bytes): ${path}\n-- made from: ${JSON.stringify(input)}\n` +
                    `-- to run it again: node web/fuzz/run.mjs --replay ${name} ${path}`);
    }
  }
} finally {
  await sandbox.close();
}
console.log(row(name, runs, performance.now() - started, findings ? `FAILED (${findings} findings)` : 'ok'));
process.exit(findings ? 1 : 0);
