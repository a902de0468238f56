// Velmora's automation build against a bare WebKitGTK window, both driven by WebKitWebDriver on one
// X server: the command round trip (individual calls), and, as a second opinion on start-up, the
// time from asking the driver for a session to the heading being in the document. That launch
// figure includes the driver's session set-up on both sides and stops before anything is painted;
// bench/launch.mjs times what a student sees. Run through bench/run.sh.
import { mkdir, writeFile } from 'node:fs/promises';
import path from 'node:path';
import { performance } from 'node:perf_hooks';
import { Harness, kAutomationProgram, kRepoRoot, Services } from '../e2e/lib/harness.js';
import { process_name, process_tree, pss_kib } from '../e2e/lib/processes.js';
import { fmt, median, quantile } from './stats.mjs';

const kLaunches = Number(process.env.BENCH_LAUNCHES ?? 5);
const kCalls = Number(process.env.BENCH_CALLS ?? 1000);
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

// Each call timed on its own, in the page. performance.now() ticks in whole milliseconds in
// WebKitGTK, far coarser than one call, so a call starts right on a tick and, once answered, the
// page spins to the next tick and then through one whole tick more: the first spin's share of the
// second (in loop turns, both run with the same code at the same moment) says how far into its
// last millisecond the answer came. Calibrating against the very next tick, not once up front,
// keeps the JIT's tier-ups and the machine's load out of the fraction. A plain back-to-back batch
// timed over its whole length gives the mean the individual figures must agree with.
const kCallScript = `
  const [command, args, calls, done] = arguments;
  const call = command === 'echo'
    ? () => window.webkit.messageHandlers.echo.postMessage(args)
    : () => window.__shell__.invoke(command, args);
  const next_tick = () => {
    const from = performance.now();
    let now;
    let turns = 0;
    while ((now = performance.now()) === from) ++turns;
    return [now, turns];
  };
  (async () => {
    for (let i = 0; i < 300; ++i) next_tick();  // the spin loop reaches its top JIT tier
    for (let i = 0; i < 50; ++i) await call();  // warm-up
    const per_call_ms = [];
    for (let i = 0; i < calls; ++i) {
      const [start] = next_tick();
      await call();
      const [tick, partial] = next_tick();
      const [, whole] = next_tick();
      per_call_ms.push(tick - start - Math.min(partial / whole, 1));
    }
    const batch_start = performance.now();
    for (let i = 0; i < calls; ++i) await call();
    const batch_mean_ms = (performance.now() - batch_start) / calls;
    return { per_call_ms, batch_mean_ms };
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
  const timed = await driver.executeAsyncScript(kCallScript, command, args, kCalls);
  await session.close();
  if (!Array.isArray(timed?.per_call_ms)) throw new Error(`${side.label}: ${command} failed: ${JSON.stringify(timed)}`);
  const { per_call_ms, batch_mean_ms } = timed;
  const mean_ms = per_call_ms.reduce((sum, ms) => sum + ms, 0) / per_call_ms.length;
  return {
    command,
    calls: per_call_ms.length,
    median_ms: median(per_call_ms),
    p99_ms: quantile(per_call_ms, 0.99),
    max_ms: Math.max(...per_call_ms),
    mean_ms,
    batch_mean_ms,
    per_call_ms,
  };
}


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

  const rtt_row = (label, r) =>
    `| ${label} | ${fmt(r.median_ms, 3)} ms | ${fmt(r.p99_ms, 3)} ms | ${fmt(r.max_ms, 2)} ms | ${fmt(r.mean_ms, 3)} ms | ${fmt(r.batch_mean_ms, 3)} ms |`;
  const table = [
    `### Command round trip, page → native → page (${rtt.velmora.calls} individual calls each, automation build via WebDriver)`,
    '',
    '| | median | p99 | max | mean | mean of a plain batch |',
    '|---|---|---|---|---|---|',
    rtt_row(`Velmora \`${rtt.velmora.command}\` (inline command)`, rtt.velmora),
    rtt_row('bare window, echo message handler', rtt.bare),
    `| ratio | ${fmt(rtt.velmora.median_ms / rtt.bare.median_ms, 2)} | ${fmt(rtt.velmora.p99_ms / rtt.bare.p99_ms, 2)} | | | |`,
    '',
    `### WebDriver-timed launch (automation build, compositing off; includes the driver's session set-up; heading in the document, not painted)`,
    '',
    `| Medians of ${kLaunches} launches | bare WebKitGTK window | Velmora (automation build) | ratio |`,
    '|---|---|---|---|',
    `| new session → first screen's heading in the document | ${fmt(summary.bare.launch_ms)} ms | ${fmt(summary.velmora.launch_ms)} ms | ${fmt(ratio('launch_ms'), 2)} |`,
    `| PSS of the process tree | ${fmt(summary.bare.pss_mib)} MiB | ${fmt(summary.velmora.pss_mib)} MiB | ${fmt(ratio('pss_mib'), 2)} |`,
    `| processes | ${summary.bare.processes.length} | ${summary.velmora.processes.length} | |`,
  ].join('\n');

  const stamp = new Date().toISOString().replace(/[:.]/g, '-');
  await mkdir(kResultsDir, { recursive: true });
  const report = { date: new Date().toISOString(), launches: runs, summary, round_trips: rtt };
  await writeFile(path.join(kResultsDir, `webdriver-${stamp}.json`), JSON.stringify(report, null, 2));
  await writeFile(path.join(kResultsDir, 'webdriver-latest.md'), `${table}\n`);
  console.log(table);
  console.log(`\nprocesses: bare ${summary.bare.processes.join(', ')}; Velmora ${summary.velmora.processes.join(', ')}`);
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
