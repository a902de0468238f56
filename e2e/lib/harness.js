// Brings up what an end-to-end test needs, in this order, and takes it down in reverse even when a
// test fails: an X server of our own (CI has no display), WebKitWebDriver on it, the reference
// services on ephemeral loopback ports, and fresh data directories. Each program session is the
// automation build of Velmora, started by the driver.
import { mkdtemp, rm } from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { Builder } from 'selenium-webdriver';
import { child_pids, free_port, process_running, run_command, start_process, wait_until } from './processes.js';

export const kRepoRoot = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const kBuildDir = process.env.VELMORA_BUILD_DIR ?? path.join(kRepoRoot, 'build');
export const kAutomationProgram = path.join(kBuildDir, 'src/velmora-automation');
const kServerProgram = path.join(kBuildDir, 'server/velmora-server');

// The CI machine has two cores shared with the build: starting WebKit there takes seconds, not
// the few hundred milliseconds it takes on an idle desktop.
export const kStartTimeoutMs = 60_000;
export const kUiTimeoutMs = 20_000;

/** Which reference services a harness brings up. */
export const Services = Object.freeze({ None: 'none', Reference: 'reference' });

export class Harness {
  #teardown = [];

  /**
   * Starts the X server, the driver and (if asked) the services. On a failure part-way, what was
   * already started is stopped again before the error is passed on.
   */
  static async start({ services = Services.Reference, extra_env = {} } = {}) {
    const harness = new Harness();
    try {
      await harness.#start(services, extra_env);
    } catch (error) {
      await harness.stop();
      throw error;
    }
    return harness;
  }

  async #start(services, extra_env) {
    this.temp_root = await mkdtemp(path.join(os.tmpdir(), 'velmora-e2e-'));
    this.#defer(() => rm(this.temp_root, { recursive: true, force: true }));

    this.display = await this.#start_xvfb();
    this.program_env = {
      ...process.env,
      DISPLAY: this.display,
      // The non-composited path renders correctly under Xvfb and starts faster on a slow machine.
      WEBKIT_DISABLE_COMPOSITING_MODE: '1',
      // Nothing in the user's own session may leak in: settings, accessibility bus, data home.
      XDG_DATA_HOME: path.join(this.temp_root, 'xdg-data'),
      XDG_CONFIG_HOME: path.join(this.temp_root, 'xdg-config'),
      XDG_CACHE_HOME: path.join(this.temp_root, 'xdg-cache'),
      NO_AT_BRIDGE: '1',
      ...extra_env,
    };
    delete this.program_env.WAYLAND_DISPLAY;
    for (const [name, value] of Object.entries(this.program_env)) if (value === null) delete this.program_env[name];

    this.driver_url = await this.#start_driver();
    if (services === Services.Reference) this.services = await this.#start_services();
  }

  async #start_xvfb() {
    // -displayfd lets the server pick a free display number itself and tell us which, so two test
    // runs (or a desktop session) never race for the same :N.
    const xvfb = start_process(
      'Xvfb',
      'Xvfb',
      ['-displayfd', '3', '-screen', '0', '1280x1024x24', '-nolisten', 'tcp', '-noreset'],
      { extra_fds: 1 },
    );
    await xvfb.started;
    this.#defer(() => xvfb.stop());
    const number = await new Promise((resolve, reject) => {
      let text = '';
      const timer = setTimeout(
        () => reject(new Error(`Xvfb gave no display number:\n${xvfb.output}`)),
        kStartTimeoutMs,
      );
      xvfb.child.stdio[3].on('data', (chunk) => {
        text += chunk.toString();
        if (text.includes('\n')) {
          clearTimeout(timer);
          resolve(text.trim());
        }
      });
      xvfb.exited.then(() => reject(new Error(`Xvfb ended at start:\n${xvfb.output}`)));
    });
    return `:${number}`;
  }

  async #start_driver() {
    const port = await free_port();
    const driver = start_process('WebKitWebDriver', 'WebKitWebDriver', [`--port=${port}`, '--host=127.0.0.1'], {
      env: this.program_env,
    });
    await driver.started;
    this.driver_process = driver;
    this.#defer(() => driver.stop());
    const url = `http://127.0.0.1:${port}`;
    await wait_until(
      async () => {
        if (!driver.running) throw new Error(`WebKitWebDriver ended:\n${driver.output}`);
        return (await fetch(`${url}/status`)).ok;
      },
      { timeout_ms: kStartTimeoutMs, what: `WebKitWebDriver on ${url}` },
    );
    return url;
  }

  async #start_services(listen = { knowledge_tracing: '127.0.0.1:0', question_generation: '127.0.0.1:0' }) {
    const data_dir = path.join(this.temp_root, 'services');
    const server = start_process('velmora-server', kServerProgram, [
      '--data-dir',
      data_dir,
      '--knowledge-tracing-listen',
      listen.knowledge_tracing,
      '--question-generation-listen',
      listen.question_generation,
    ]);
    await server.started;
    this.server_process = server;
    this.#defer(() => server.stop());
    const [, knowledge_tracing_url] = await server.wait_for_output(
      /knowledge-tracing listening on (http:\/\/\S+)/,
      kStartTimeoutMs,
    );
    const [, question_generation_url] = await server.wait_for_output(
      /question-generation listening on (http:\/\/\S+)/,
      kStartTimeoutMs,
    );
    return { knowledge_tracing_url, question_generation_url };
  }

  /** The reference services' database file, for reading back what reached them. */
  get services_database() {
    return path.join(this.temp_root, 'services', 'velmora.sqlite3');
  }

  /** Stops the reference services, as an outage would; their data stays for `restart_services`. */
  async stop_services() {
    await this.server_process.stop();
  }

  /**
   * Starts the reference services again where the program looks for them (the same loopback
   * addresses) with the data they held, as when an outage ends.
   */
  async restart_services() {
    if (this.server_process.running) throw new Error('the services are still running');
    const { knowledge_tracing_url, question_generation_url } = this.services;
    const address = (url) => new URL(url).host;
    const services = await this.#start_services({
      knowledge_tracing: address(knowledge_tracing_url),
      question_generation: address(question_generation_url),
    });
    if (
      services.knowledge_tracing_url !== knowledge_tracing_url ||
      services.question_generation_url !== question_generation_url
    ) {
      throw new Error(`the services came back elsewhere: ${JSON.stringify(services)}`);
    }
  }

  /** A new, empty base directory for the program's data; its app data directory lives inside. */
  async new_data_home() {
    return mkdtemp(path.join(this.temp_root, 'home-'));
  }

  /**
   * Starts the program through the driver and returns the session once its window exists. Use
   * the same data home again to model closing the program and starting it anew.
   */
  async open_program(data_home) {
    const args = ['--data-home', data_home];
    if (this.services) {
      args.push('--knowledge-tracing-url', this.services.knowledge_tracing_url);
      args.push('--question-generation-url', this.services.question_generation_url);
    }
    // The driver checks the name against the one the program gives its automation session.
    return this.open_session({ binary: kAutomationProgram, browser_name: 'Velmora', args, data_home });
  }

  /** Starts any automation-capable WebKitGTK program through the driver (the benchmarks' too). */
  async open_session({ binary, browser_name, args = [], data_home }) {
    const before = new Set(this.#program_pids());
    const driver = await new Builder()
      .usingServer(this.driver_url)
      .withCapabilities({
        browserName: browser_name,
        'webkitgtk:browserOptions': { binary, args },
      })
      .build();
    const program_pids = this.#program_pids().filter((pid) => !before.has(pid));
    const session = new ProgramSession(driver, program_pids, data_home);
    this.#defer(() => session.close());
    return session;
  }

  /**
   * The shown top-level X windows on our display, as `{ id, name, width, height }`: the window
   * manager's view of the program, which WebDriver does not give (its title is the document's).
   */
  shown_windows() {
    const xwininfo = (...args) =>
      run_command('xwininfo', ['-display', this.display, ...args], { env: this.program_env });
    const windows = [];
    for (const line of xwininfo('-root', '-children').split('\n')) {
      const match = line.match(/^\s+(0x[0-9a-f]+) "(.*)": \(.*\)\s+(\d+)x(\d+)\+/);
      if (!match) continue;
      // GTK and WebKit keep unmapped helper windows (a client leader, the web process's own).
      if (!/Map State: IsViewable/.test(xwininfo('-id', match[1]))) continue;
      windows.push({ id: match[1], name: match[2], width: Number(match[3]), height: Number(match[4]) });
    }
    return windows;
  }

  // The driver starts each program as its own child.
  #program_pids() {
    if (!this.driver_process?.running) return [];
    return child_pids(this.driver_process.pid);
  }

  #defer(step) {
    this.#teardown.push(step);
  }

  /** Stops everything started so far, newest first; safe to call more than once. */
  async stop() {
    const errors = [];
    while (this.#teardown.length > 0) {
      const step = this.#teardown.pop();
      try {
        await step();
      } catch (error) {
        errors.push(error);
      }
    }
    if (errors.length > 0) throw new AggregateError(errors, 'harness teardown failed');
  }
}

/** One run of the program, from its start by the driver to the end of the session. */
export class ProgramSession {
  #closed = false;

  constructor(driver, program_pids, data_home) {
    this.driver = driver;
    // The program's own process: a direct child of the driver. Its web processes are its children.
    this.program_pids = program_pids;
    this.data_home = data_home;
  }

  /**
   * Ends the session (the driver closes the window) and waits until the program has ended, so a
   * next start on the same data home never overlaps with this one.
   */
  async close() {
    if (this.#closed) return;
    this.#closed = true;
    try {
      await this.driver.quit();
    } finally {
      await wait_until(() => this.program_pids.every((pid) => !process_running(pid)), {
        timeout_ms: kStartTimeoutMs,
        what: `program processes ${this.program_pids.join(', ')} to end`,
      });
    }
  }
}
