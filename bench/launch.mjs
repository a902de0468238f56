// What a student sees at launch, timed from the X server with no driver in between: the shipped
// `velmora` against a bare WebKitGTK window, each started directly by bench/launch-probe on a
// private Xvfb display. For every launch the probe reports the time from fork() to the first
// screen's heading painted on the screen, the CPU time of the whole process tree over the quiet
// seconds after that paint, and the tree's RSS and PSS at their end.
//
// Conditions: compositing off (WEBKIT_DISABLE_COMPOSITING_MODE=1), and on with a warm shader cache
// (one shared per side, filled by a warm-up launch) and a cold one (a fresh XDG_CACHE_HOME and
// MESA_SHADER_CACHE_DIR per launch). Launches are interleaved: each round runs every condition and
// both sides, the side order alternating, so a noisy moment on the shared machine hits both.
//
// Run through bench/run.sh, which builds the probe and the bare window and passes their paths.
import { spawn, spawnSync } from 'node:child_process';
import { existsSync, readFileSync } from 'node:fs';
import { mkdir, mkdtemp, rm, writeFile } from 'node:fs/promises';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { fmt, median } from './stats.mjs';

const kRepoRoot = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const kBuildDir = path.resolve(kRepoRoot, process.env.VELMORA_BUILD_DIR ?? 'build');
const kResultsDir = path.join(kRepoRoot, 'bench/results');
const kRounds = Number(process.env.BENCH_LAUNCHES ?? 7);
const kQuietMs = Number(process.env.BENCH_QUIET_MS ?? 5000);
// Launches that only time the start-up, ended soon after the paint. On this shared two-core host a
// median of seven launches moved by ±8% between runs of the same build; these extra rounds narrow
// it at little cost. CPU and memory come only from the full launches above.
const kTimingRounds = Number(process.env.BENCH_TIMING_LAUNCHES ?? 14);
const kTimingQuietMs = 300;
// Both first screens draw their heading in #333; the probe waits for this share of the pixels of
// that colour the settled screen shows (measured by each side's warm-up launch).
const kHeadingColour = '333333';
const kHeadingShare = 0.9;

const kSides = {
  bare: { label: 'bare WebKitGTK window', command: [process.env.BARE_WEBVIEW, '--window'] },
  velmora: { label: 'Velmora', command: [process.env.VELMORA_PROGRAM ?? path.join(kBuildDir, 'src/velmora')] },
};
const kConditions = {
  off: { label: 'compositing off', env: { WEBKIT_DISABLE_COMPOSITING_MODE: '1' }, cache: 'warm' },
  on_warm: { label: 'compositing on, warm shader cache', env: {}, cache: 'warm' },
  on_cold: { label: 'compositing on, cold shader cache', env: {}, cache: 'cold' },
};

function port_open(port) {
  return new Promise((resolve) => {
    const socket = net.connect(port, '127.0.0.1');
    socket.once('connect', () => {
      socket.destroy();
      resolve(true);
    });
    socket.once('error', () => resolve(false));
  });
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// The shipped program talks to the services on the ports compiled into it, as `make run` does.
async function start_services(temp_root) {
  const cache = readFileSync(path.join(kBuildDir, 'CMakeCache.txt'), 'utf8');
  const port = Number(/^VELMORA_KNOWLEDGE_TRACING_PORT:STRING=(\d+)$/m.exec(cache)?.[1]);
  if (await port_open(port)) return { stop: async () => {}, note: `services already on port ${port}` };
  const server = spawn(path.join(kBuildDir, 'server/velmora-server'), ['--data-dir', path.join(temp_root, 'services')], {
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let output = '';
  server.stdout.on('data', (chunk) => (output += chunk));
  server.stderr.on('data', (chunk) => (output += chunk));
  // A loaded two-core machine can take a while to start it.
  for (let i = 0; i < 600 && server.exitCode === null && !(await port_open(port)); ++i) await sleep(100);
  if (!(await port_open(port))) {
    server.kill('SIGTERM');
    throw new Error(`the reference services did not start on port ${port}:\n${output.slice(-2000)}`);
  }
  return {
    stop: async () => {
      server.kill('SIGTERM');
      await new Promise((resolve) => server.once('exit', resolve));
    },
    note: `services started on port ${port}`,
  };
}

async function start_xvfb() {
  const xvfb = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', '1024x768x24', '-nolisten', 'tcp', '-br', '-noreset'], {
    stdio: ['ignore', 'ignore', 'pipe', 'pipe'],
  });
  const number = await new Promise((resolve, reject) => {
    let text = '';
    xvfb.stdio[3].on('data', (chunk) => {
      text += chunk;
      if (text.includes('\n')) resolve(text.trim());
    });
    xvfb.once('exit', () => reject(new Error('Xvfb ended at start')));
  });
  return { display: `:${number}`, stop: () => xvfb.kill('SIGTERM') };
}

function probe(display, side, condition, { min_pixels, cache_dir, temp_root, quiet_ms = kQuietMs }) {
  const home = path.join(temp_root, `home-${Math.random().toString(36).slice(2)}`);
  const env = {
    PATH: process.env.PATH,
    DISPLAY: display,
    // A signed-out student on a fresh account: nothing of the user's own session leaks in.
    HOME: home,
    XDG_DATA_HOME: path.join(home, 'data'),
    XDG_CONFIG_HOME: path.join(home, 'config'),
    XDG_RUNTIME_DIR: path.join(home, 'runtime'),
    XDG_CACHE_HOME: path.join(cache_dir, 'xdg'),
    MESA_SHADER_CACHE_DIR: path.join(cache_dir, 'mesa'),
    NO_AT_BRIDGE: '1',
    ...condition.env,
  };
  const args = ['--colour', kHeadingColour, '--min-pixels', String(min_pixels), '--quiet-ms', String(quiet_ms), '--', ...side.command];
  return mkdir(env.XDG_RUNTIME_DIR, { recursive: true, mode: 0o700 }).then(
    () =>
      new Promise((resolve, reject) => {
        const child = spawn(process.env.LAUNCH_PROBE, args, { env, stdio: ['ignore', 'pipe', 'pipe'] });
        let out = '';
        let err = '';
        child.stdout.on('data', (chunk) => (out += chunk));
        child.stderr.on('data', (chunk) => (err += chunk));
        child.once('exit', (code) => {
          rm(home, { recursive: true, force: true }).catch(() => {});
          if (code !== 0) reject(new Error(`${side.label}, ${condition.label}: probe failed (${code}):\n${err.slice(-2000)}`));
          else resolve(JSON.parse(out));
        });
      }),
  );
}

function shader_cache_kib(cache_dir) {
  const du = spawnSync('du', ['-sk', path.join(cache_dir, 'mesa')], { encoding: 'utf8' });
  return du.status === 0 ? Number(du.stdout.split('\t')[0]) : 0;
}

// `runs` are the full launches; `timing_runs` add to the start-up times only.
function summarise(runs, timing_runs) {
  const pick = (key) => runs.map((run) => run[key]);
  const spread = (values) => ({ median: median(values), min: Math.min(...values), max: Math.max(...values) });
  const by_name = {};
  for (const run of runs)
    for (const process of run.processes) {
      const name = process.name.startsWith('WebKitWebProces') ? 'web' : process.name.startsWith('WebKitNetworkPr') ? 'network' : process.name.startsWith('WebKitGPU') ? 'gpu' : 'ui';
      (by_name[name] ??= { rss_kib: [], cpu_ms: [] }).rss_kib.push(process.rss_kib);
      by_name[name].cpu_ms.push(process.cpu_ms);
    }
  return {
    paint_ms: spread([...pick('paint_ms'), ...timing_runs.map((run) => run.paint_ms)]),
    cpu_ms: spread(pick('cpu_ms')),
    rss_mib: spread(pick('rss_kib').map((kib) => kib / 1024)),
    pss_mib: spread(pick('pss_kib').map((kib) => kib / 1024)),
    per_process_median: Object.fromEntries(
      Object.entries(by_name).map(([name, values]) => [name, { rss_mib: median(values.rss_kib) / 1024, cpu_ms: median(values.cpu_ms) }]),
    ),
    processes: runs[0].processes.length,
  };
}

const range = (s, digits = 0) => `${fmt(s.median, digits)} (${fmt(s.min, digits)}–${fmt(s.max, digits)})`;

function table(summary, shader_kib) {
  const rows = [
    `| Interleaved launches; median (min–max): start-up of ${kRounds + kTimingRounds} each, CPU and memory of ${kRounds} | bare WebKitGTK window | Velmora (shipped) | ratio (CPU: difference) | target | met |`,
    '|---|---|---|---|---|---|',
  ];
  for (const [key, condition] of Object.entries(kConditions)) {
    const bare = summary[key].bare;
    const velmora = summary[key].velmora;
    const paint_ratio = velmora.paint_ms.median / bare.paint_ms.median;
    const paint_target = condition.cache === 'cold' ? 1.3 : 1.1;
    rows.push(
      `| ${condition.label}: start → heading painted | ${range(bare.paint_ms)} ms | ${range(velmora.paint_ms)} ms | ${fmt(paint_ratio, 2)} | ≤ ${paint_target}× | ${paint_ratio <= paint_target ? 'yes' : 'no'} |`,
    );
    const cpu_limit = 2 * bare.cpu_ms.median + 50;
    rows.push(
      // The clock ticks in 10 ms steps and the bare window often uses none: a difference says more than a ratio.
      `| ${condition.label}: CPU of the tree in the ${kQuietMs / 1000} s after the paint | ${range(bare.cpu_ms)} ms | ${range(velmora.cpu_ms)} ms | ${velmora.cpu_ms.median >= bare.cpu_ms.median ? '+' : ''}${fmt(velmora.cpu_ms.median - bare.cpu_ms.median)} ms | ≤ 2× bare + 50 ms = ${fmt(cpu_limit)} ms | ${velmora.cpu_ms.median <= cpu_limit ? 'yes' : 'no'} |`,
    );
    if (condition.cache === 'warm') {
      const rss_ratio = velmora.rss_mib.median / bare.rss_mib.median;
      rows.push(
        `| ${condition.label}: RSS of the tree | ${range(bare.rss_mib, 1)} MiB | ${range(velmora.rss_mib, 1)} MiB | ${fmt(rss_ratio, 2)} | ≤ 1.1× | ${rss_ratio <= 1.1 ? 'yes' : 'no'} |`,
        `| ${condition.label}: PSS of the tree | ${range(bare.pss_mib, 1)} MiB | ${range(velmora.pss_mib, 1)} MiB | ${fmt(velmora.pss_mib.median / bare.pss_mib.median, 2)} | | |`,
      );
    }
  }
  rows.push(
    `| shader cache after one launch (compositing on) | ${shader_kib.bare} KiB | ${shader_kib.velmora} KiB | ${fmt(shader_kib.velmora / Math.max(shader_kib.bare, 1), 2)} | | |`,
  );
  rows.push('', '| RSS per process, MiB (median) | bare | Velmora |', '|---|---|---|');
  for (const key of ['off', 'on_warm'])
    for (const name of ['ui', 'web', 'network']) {
      const bare = summary[key].bare.per_process_median[name];
      const velmora = summary[key].velmora.per_process_median[name];
      if (bare && velmora) rows.push(`| ${kConditions[key].label}: ${name} process | ${fmt(bare.rss_mib, 1)} | ${fmt(velmora.rss_mib, 1)} |`);
    }
  return rows.join('\n');
}

async function main() {
  for (const [name, program] of [['bare window', kSides.bare.command[0]], ['probe', process.env.LAUNCH_PROBE], ['velmora', kSides.velmora.command[0]]])
    if (!program || !existsSync(program)) throw new Error(`missing ${name}: ${program}`);
  const temp_root = await mkdtemp(path.join(os.tmpdir(), 'velmora-bench-'));
  const xvfb = await start_xvfb();
  let services;
  try {
    services = await start_services(temp_root);
    process.stderr.write(`launch benchmark on ${xvfb.display}; ${services.note}\n`);

    // Warm-up, per side: fills the warm shader cache, pages in the libraries, and counts the
    // heading's pixels on the settled screen to set the probe's threshold.
    const warm_cache = {};
    const min_pixels = {};
    const shader_kib = {};
    for (const [name, side] of Object.entries(kSides)) {
      warm_cache[name] = path.join(temp_root, `warm-${name}`);
      const first = await probe(xvfb.display, side, kConditions.on_warm, { min_pixels: 50, cache_dir: warm_cache[name], temp_root, quiet_ms: 2000 });
      shader_kib[name] = shader_cache_kib(warm_cache[name]);
      min_pixels[name] = Math.ceil(first.pixels_settled * kHeadingShare);
      await probe(xvfb.display, side, kConditions.off, { min_pixels: min_pixels[name], cache_dir: warm_cache[name], temp_root, quiet_ms: 500 });
    }

    const runs = Object.fromEntries(Object.keys(kConditions).map((key) => [key, { bare: [], velmora: [] }]));
    const timing_runs = Object.fromEntries(Object.keys(kConditions).map((key) => [key, { bare: [], velmora: [] }]));
    const total_rounds = kRounds + kTimingRounds;
    for (let round = 0; round < total_rounds; ++round) {
      const full = round < kRounds;
      for (const [key, condition] of Object.entries(kConditions)) {
        const order = (round + Object.keys(kConditions).indexOf(key)) % 2 === 0 ? ['bare', 'velmora'] : ['velmora', 'bare'];
        for (const name of order) {
          const cache_dir = condition.cache === 'warm' ? warm_cache[name] : await mkdtemp(path.join(temp_root, 'cold-'));
          const options = { min_pixels: min_pixels[name], cache_dir, temp_root, quiet_ms: full ? kQuietMs : kTimingQuietMs };
          (full ? runs : timing_runs)[key][name].push(await probe(xvfb.display, kSides[name], condition, options));
          if (condition.cache === 'cold') await rm(cache_dir, { recursive: true, force: true });
        }
      }
      process.stderr.write(`launch round ${round + 1}/${total_rounds} done${full ? '' : ' (start-up only)'}\n`);
    }

    const summary = Object.fromEntries(
      Object.keys(runs).map((key) => [
        key,
        {
          bare: summarise(runs[key].bare, timing_runs[key].bare),
          velmora: summarise(runs[key].velmora, timing_runs[key].velmora),
        },
      ]),
    );
    const text = table(summary, shader_kib);
    const stamp = new Date().toISOString().replace(/[:.]/g, '-');
    await mkdir(kResultsDir, { recursive: true });
    await writeFile(
      path.join(kResultsDir, `launch-${stamp}.json`),
      JSON.stringify(
        { date: new Date().toISOString(), rounds: kRounds, quiet_ms: kQuietMs, timing_rounds: kTimingRounds, timing_quiet_ms: kTimingQuietMs, min_pixels, shader_kib, summary, runs, timing_runs },
        null,
        2,
      ),
    );
    await writeFile(path.join(kResultsDir, 'launch-latest.md'), `${text}\n`);
    console.log(`### Start-up, idle CPU and memory, timed from the X server (shipped program, no driver)\n\n${text}\n`);
  } finally {
    await services?.stop();
    xvfb.stop();
    await rm(temp_root, { recursive: true, force: true });
  }
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
