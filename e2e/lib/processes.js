// Child processes for the harness and the benchmarks: started in their own process group so that
// stopping one also stops everything it started (the driver starts the program, the program starts
// its web and network processes), and never left behind when the test process ends early.
import { spawn, spawnSync } from 'node:child_process';
import { readFileSync, readdirSync } from 'node:fs';
import net from 'node:net';

const kKeptOutputChars = 16_000;
const live = new Set();

// A test process that ends without reaching its `after` hooks (an uncaught error, a signal from
// the runner's timeout) must still not leave an X server or a window running.
process.on('exit', () => {
  for (const child of live) {
    try {
      process.kill(-child.pid, 'SIGKILL');
    } catch {
      // Already gone.
    }
  }
});
for (const signal of ['SIGINT', 'SIGTERM']) {
  process.once(signal, () => process.exit(128 + (signal === 'SIGINT' ? 2 : 15)));
}

/** A process we started, with the tail of what it printed kept for failure messages. */
export class TrackedProcess {
  constructor(name, child) {
    this.name = name;
    this.child = child;
    this.pid = child.pid;
    this.output = '';
    this.exited = new Promise((resolve) => {
      child.once('exit', (code, signal) => {
        live.delete(child);
        this.exit_status = { code, signal };
        resolve(this.exit_status);
      });
    });
    const keep = (chunk) => {
      this.output = (this.output + chunk.toString()).slice(-kKeptOutputChars);
    };
    child.stdout?.on('data', keep);
    child.stderr?.on('data', keep);
  }

  get running() {
    return this.exit_status === undefined;
  }

  /** Resolves with the first match of `pattern` in the output; rejects if the process ends first. */
  wait_for_output(pattern, timeout_ms) {
    return new Promise((resolve, reject) => {
      let done = false;
      const finish = (fn, value) => {
        if (done) return;
        done = true;
        clearTimeout(timer);
        this.child.stdout?.off('data', check);
        this.child.stderr?.off('data', check);
        fn(value);
      };
      const check = () => {
        const match = this.output.match(pattern);
        if (match) finish(resolve, match);
      };
      const timer = setTimeout(
        () => finish(reject, new Error(`${this.name}: no ${pattern} within ${timeout_ms} ms; output:\n${this.output}`)),
        timeout_ms,
      );
      this.exited.then((status) =>
        finish(
          reject,
          new Error(`${this.name} ended (${JSON.stringify(status)}) before ${pattern}; output:\n${this.output}`),
        ),
      );
      this.child.stdout?.on('data', check);
      this.child.stderr?.on('data', check);
      check();
    });
  }

  /** Stops the whole process group: politely, then for good if it does not end in time. */
  async stop(grace_ms = 5000) {
    if (!this.running) return this.exit_status;
    signal_group(this.pid, 'SIGTERM');
    const timer = setTimeout(() => signal_group(this.pid, 'SIGKILL'), grace_ms);
    const status = await this.exited;
    clearTimeout(timer);
    // The leader may end before the rest of its group (the program's web processes).
    signal_group(this.pid, 'SIGKILL');
    return status;
  }
}

function signal_group(pid, signal) {
  try {
    process.kill(-pid, signal);
  } catch {
    // The group is already empty.
  }
}

/** Starts `command` in a process group of its own. `extra_fds` adds pipes after stdio (fd 3, …). */
export function start_process(name, command, args, { env = process.env, extra_fds = 0 } = {}) {
  const stdio = ['ignore', 'pipe', 'pipe', ...Array(extra_fds).fill('pipe')];
  const child = spawn(command, args, { env, stdio, detached: true });
  live.add(child);
  const tracked = new TrackedProcess(name, child);
  // A missing executable is reported through 'error', not as an exception from spawn.
  tracked.started = new Promise((resolve, reject) => {
    child.once('spawn', resolve);
    child.once('error', (error) => {
      live.delete(child);
      reject(new Error(`${name}: cannot start ${command}: ${error.message}`));
    });
  });
  return tracked;
}

/** A TCP port that was free a moment ago on 127.0.0.1 (for programs that cannot take port 0). */
export function free_port() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

/** Polls `probe` until it returns a truthy value; rejects with `what` once `timeout_ms` is over. */
export async function wait_until(probe, { timeout_ms, interval_ms = 50, what }) {
  const deadline = Date.now() + timeout_ms;
  let last_error;
  for (;;) {
    try {
      const value = await probe();
      if (value) return value;
    } catch (error) {
      last_error = error;
    }
    if (Date.now() > deadline) {
      const cause = last_error ? ` (last error: ${last_error.message})` : '';
      throw new Error(`timed out after ${timeout_ms} ms waiting for ${what}${cause}`);
    }
    await new Promise((resolve) => setTimeout(resolve, interval_ms));
  }
}

// Children of every running process, by parent pid, from /proc.
function children_by_parent() {
  const children = new Map();
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    let stat;
    try {
      stat = readFileSync(`/proc/${entry}/stat`, 'utf8');
    } catch {
      continue; // Ended while we were looking.
    }
    // The command name may hold spaces and parentheses: the fields after it start at the last ')'.
    const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
    const parent = Number(fields[1]);
    if (!children.has(parent)) children.set(parent, []);
    children.get(parent).push(Number(entry));
  }
  return children;
}

/** The pids of the direct children of `pid`. */
export function child_pids(pid) {
  return children_by_parent().get(pid) ?? [];
}

/** The pids of `pid` and all its descendants. */
export function process_tree(pid) {
  const children = children_by_parent();
  const tree = [];
  const pending = [pid];
  while (pending.length > 0) {
    const next = pending.pop();
    tree.push(next);
    pending.push(...(children.get(next) ?? []));
  }
  return tree;
}

/** The command name of a pid (as in /proc/<pid>/comm), or '' if it has ended. */
export function process_name(pid) {
  try {
    return readFileSync(`/proc/${pid}/comm`, 'utf8').trim();
  } catch {
    return '';
  }
}

/** Whether a pid is running (a zombie waiting for its parent counts as ended). */
export function process_running(pid) {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
    return stat.slice(stat.lastIndexOf(')') + 2, stat.lastIndexOf(')') + 3) !== 'Z';
  } catch {
    return false;
  }
}

/** Proportional set size in KiB of one process, or 0 if it has ended. */
export function pss_kib(pid) {
  try {
    const rollup = readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
    const match = rollup.match(/^Pss:\s+(\d+) kB/m);
    return match ? Number(match[1]) : 0;
  } catch {
    return 0;
  }
}

/** Runs a short command to completion and returns its stdout; throws with its stderr on failure. */
export function run_command(command, args, { env = process.env } = {}) {
  const result = spawnSync(command, args, { env, encoding: 'utf8', timeout: 30_000 });
  if (result.error) throw new Error(`${command}: ${result.error.message}`);
  if (result.status !== 0) throw new Error(`${command} ${args.join(' ')} failed (${result.status}): ${result.stderr}`);
  return result.stdout;
}
