// Velmora against a bare WebKitGTK window, side by side in one run on one X server and one
// driver: launch to first screen, memory of the process tree, and the inline command round trip.
// Run through bench/run.sh, which builds the bare program first.
import { mkdir, writeFile } from 'node:fs/promises';
import path from 'node:path';
import { performance } from 'node:perf_hooks';
import { Harness, kAutomationProgram, kRepoRoot, Services } from '../e2e/lib/harness.js';
import { process_name, process_tree, pss_kib } from '../e2e/lib/processes.js';

const kLaunches = Number(process.env.BENCH_LAUNCHES ?? 5);
const kBatches = Number(process.env.BENCH_BATCHES ?? 100);
const kCallsPerBatch = Number(process.env.BENCH_CALLS_PER_BATCH ?? 50);
const kFirstScreenTimeoutMs = 60_000;
const kResultsDir = path.join(kRepoRoot, 'bench/results');

const kSides = {
  bare: {
    label: 'bare WebKitGTK window',
    binary: process.env.BARE_WEBVIEW ?? path.join(kRepoRoot, 'build/bench/bare-webview'),
    browser_name: 'BareWebView',
    first_heading: 'Bare',
  },
  velmora: {
    label: 'Velmora (automation build)',
    binary: kAutomationProgram,
    browser_name: 'Velmora',
    // The first screen a student sees without a stored session.
    first_heading: 'Sign In',
  },
};

const median = (values) => quantile(values, 0.5);

function quantile(values, q) {
  const sorted = [...values].sort((a, b) => a - b);
  const position = (sorted.length - 1) * q;
  const below = Math.floor(position);
  const above = Math.min(below + 1, sorted.length - 1);
  return sorted[below] + (sorted[above] - sorted[below]) * (position - below);
}

async function open(harness, side) {
  const data_home = await harness.new_data_home();
  if (side === kSides.velmora) return harness.open_program(data_home);
  return harness.open_session({ binary: side.binary, browser_name: side.browser_name, data_home });
}

// From asking the driver for a session (the driver starts the program at once) to the first
// screen's heading being in the document, polled as fast as the driver answers.
async function launch_once(harness, side) {
  const started = performance.now();
  const session = await open(harness, side);
  const deadline = started + kFirstScreenTimeoutMs;
  for (;;) {
    const heading = await session.driver.executeScript('const h = document.querySelector("h1"); return h && h.textContent');
    if (heading === side.first_heading) break;
    if (performance.now() > deadline) throw new Error(`${side.label}: no "${side.first_heading}" heading in time`);
  }
  const launch_ms = performance.now() - started;

  // Memory right after the first screen, for the program and everything it started.
  const tree = session.program_pids.flatMap((pid) => process_tree(pid));
  const pss_mib = tree.reduce((sum, pid) => sum + pss_kib(pid), 0) / 1024;
  const processes = tree.map(process_name);
  await session.close();
  return { launch_ms, pss_mib, processes };
}

// Sequential calls timed in the page over each batch: performance.now() only has millisecond
// resolution in WebKitGTK, far coarser than one call.
const kBatchScript = `
  const [command, args, batches, calls_per_batch, done] = arguments;
  const call = command === 'echo'
    ? () => window.webkit.messageHandlers.echo.postMessage(args)
    : () => window.__shell__.invoke(command, args);
  (async () => {
    for (let i = 0; i < calls_per_batch; ++i) await call();  // warm-up
    const per_call_ms = [];
    for (let b = 0; b < batches; ++b) {
      const start = performance.now();
      for (let i = 0; i < calls_per_batch; ++i) await call();
      per_call_ms.push((performance.now() - start) / calls_per_batch);
    }
    return per_call_ms;
  })().then(done, (error) => done({ error: String(error) }));
`;

async function round_trips(harness, side) {
  const session = await open(harness, side);
  const { driver } = session;
  await driver.manage().setTimeouts({ script: 300_000 });
  await driver.wait(
    async () => (await driver.executeScript('const h = document.querySelector("h1"); return h && h.textContent')) === side.first_heading,
    kFirstScreenTimeoutMs,
  );
  let command = 'echo';
  let args = { ping: 1 };
  if (side === kSides.velmora) {
    command = 'read_question_type';
    const app_data_dir = await driver.executeAsyncScript(
      `const done = arguments[0];
       window.__shell__.invoke('shell:path|resolve_directory', { directory: 'AppData' }).then(done, (e) => done({ error: String(e) }));`,
    );
    if (typeof app_data_dir !== 'string') throw new Error(`cannot resolve the app data directory: ${JSON.stringify(app_data_dir)}`);
    // Signing in is what creates the directory; the setting itself never does, and without it
    // every call would take the error path.
    await mkdir(app_data_dir, { recursive: true });
    args = { app_data_dir };
  }
  const per_call_ms = await driver.executeAsyncScript(kBatchScript, command, args, kBatches, kCallsPerBatch);
  await session.close();
  if (!Array.isArray(per_call_ms)) throw new Error(`${side.label}: ${command} failed: ${JSON.stringify(per_call_ms)}`);
  return { command, median_ms: median(per_call_ms), p99_ms: quantile(per_call_ms, 0.99), batches: per_call_ms.length };
}

const fmt = (value, digits = 0) => value.toFixed(digits);

async function main() {
  const harness = await Harness.start({ services: Services.Reference });
  const runs = { bare: [], velmora: [] };
  let rtt;
  try {
    // One warm-up launch each, so neither side pays for cold disk caches alone.
    for (const side of Object.values(kSides)) await launch_once(harness, side);
    for (let i = 0; i < kLaunches; ++i) {
      // Alternate the order so neither side always runs right after the other.
      const order = i % 2 === 0 ? ['bare', 'velmora'] : ['velmora', 'bare'];
      for (const name of order) runs[name].push(await launch_once(harness, kSides[name]));
      process.stderr.write(`launch round ${i + 1}/${kLaunches} done\n`);
    }
    rtt = {
      velmora: await round_trips(harness, kSides.velmora),
      bare: await round_trips(harness, kSides.bare),
    };
  } finally {
    await harness.stop();
  }

  const summary = {};
  for (const name of Object.keys(runs)) {
    summary[name] = {
      launch_ms: median(runs[name].map((run) => run.launch_ms)),
      pss_mib: median(runs[name].map((run) => run.pss_mib)),
      processes: runs[name][0].processes,
    };
  }
  const ratio = (key) => summary.velmora[key] / summary.bare[key];

  const table = [
    `| Medians of ${kLaunches} launches (WEBKIT_DISABLE_COMPOSITING_MODE=1, Xvfb) | bare WebKitGTK window | Velmora | ratio |`,
    '|---|---|---|---|',
    `| launch → first screen's heading in the document | ${fmt(summary.bare.launch_ms)} ms | ${fmt(summary.velmora.launch_ms)} ms | ${fmt(ratio('launch_ms'), 2)} |`,
    `| PSS of the process tree | ${fmt(summary.bare.pss_mib)} MiB | ${fmt(summary.velmora.pss_mib)} MiB | ${fmt(ratio('pss_mib'), 2)} |`,
    `| processes | ${summary.bare.processes.length} | ${summary.velmora.processes.length} | |`,
    '',
    `| Round trip, page → native → page (${rtt.velmora.batches} batches of ${kCallsPerBatch} sequential calls) | median | p99 |`,
    '|---|---|---|',
    `| Velmora \`${rtt.velmora.command}\` (inline command) | ${fmt(rtt.velmora.median_ms, 3)} ms | ${fmt(rtt.velmora.p99_ms, 3)} ms |`,
    `| bare window, echo message handler | ${fmt(rtt.bare.median_ms, 3)} ms | ${fmt(rtt.bare.p99_ms, 3)} ms |`,
  ].join('\n');

  const stamp = new Date().toISOString().replace(/[:.]/g, '-');
  await mkdir(kResultsDir, { recursive: true });
  const report = { date: new Date().toISOString(), launches: runs, summary, round_trips: rtt };
  await writeFile(path.join(kResultsDir, `bench-${stamp}.json`), JSON.stringify(report, null, 2));
  await writeFile(path.join(kResultsDir, `bench-${stamp}.md`), `${table}\n`);
  await writeFile(path.join(kResultsDir, 'latest.md'), `${table}\n`);
  console.log(table);
  console.log(`\nprocesses: bare ${summary.bare.processes.join(', ')}; Velmora ${summary.velmora.processes.join(', ')}`);
  console.log(`results in ${path.relative(process.cwd(), kResultsDir)}/bench-${stamp}.{json,md}`);
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
