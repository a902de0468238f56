// What a student sees and does, in WebDriver terms: routes, headings, fields by placeholder,
// buttons by their text. Every wait is on a condition in the page, never on the clock.
import { mkdir } from 'node:fs/promises';
import path from 'node:path';
import { By, Origin, until } from 'selenium-webdriver';
import { kRepoRoot, kUiTimeoutMs } from './harness.js';
import { run_command } from './processes.js';

export const kArtifactsDir = path.join(kRepoRoot, 'e2e/artifacts');

/** The router's path: the part of the page address after "#" ("" counts as "/"). */
export async function current_route(driver) {
  const hash = await driver.executeScript('return window.location.hash');
  return hash.replace(/^#/, '') || '/';
}

export async function wait_for_route(driver, route, timeout_ms = kUiTimeoutMs) {
  await driver.wait(async () => (await current_route(driver)) === route, timeout_ms, `route to become ${route}`);
}

/** Waits for the screen's h1 to read exactly `text` and returns it. */
export async function wait_for_heading(driver, text, timeout_ms = kUiTimeoutMs) {
  await driver.wait(
    async () => {
      // Read in the page in one go: an element handle taken while a screen is being replaced (the
      // old heading going, or passing through "/") can be stale before it is read, or even before
      // the driver has finished handing it over.
      const headings = await driver.executeScript(
        'return Array.from(document.querySelectorAll("h1"), (h1) => h1.innerText)',
      );
      return headings.length === 1 && headings[0] === text;
    },
    timeout_ms,
    `the heading "${text}"`,
  );
  return driver.findElement(By.css('h1'));
}

/** Arrives on a screen: its route in the address and its heading on the page. */
export async function wait_for_screen(driver, { route, heading }) {
  await wait_for_route(driver, route);
  await wait_for_heading(driver, heading);
}

export function field(driver, placeholder) {
  return driver.wait(
    until.elementLocated(By.css(`input[placeholder="${placeholder}"]`)),
    kUiTimeoutMs,
    `the field "${placeholder}"`,
  );
}

export async function fill(driver, values) {
  for (const [placeholder, text] of Object.entries(values)) {
    const input = await field(driver, placeholder);
    await input.clear();
    await input.sendKeys(text);
  }
}

export async function press(driver, label) {
  const button = await driver.wait(
    until.elementLocated(By.xpath(`//button[normalize-space(.)=${xpath_literal(label)}]`)),
    kUiTimeoutMs,
    `the button "${label}"`,
  );
  await button.click();
}

// XPath 1.0 has no escapes: a text with both quote kinds has to be spelled with concat().
function xpath_literal(text) {
  if (!text.includes('"')) return `"${text}"`;
  if (!text.includes("'")) return `'${text}'`;
  return `concat(${text
    .split('"')
    .map((part) => `"${part}"`)
    .join(`, '"', `)})`;
}

/** When a picture is taken: once the screen is at rest, or at once (after a failure, when the page
 * may not answer at all). */
export const Moment = Object.freeze({ AtRest: 'at rest', AsIs: 'as is' });

/**
 * Moves the pointer off the controls and waits for hover transitions to finish, so a picture shows
 * the screen as it looks at rest rather than the button WebDriver last clicked.
 */
export async function come_to_rest(driver) {
  // The driver skips a move to where its pointer already is, and an element click does not move
  // that pointer: after a click on the last screen it still sits at the corner, the real one is
  // still over whatever replaced the clicked button. A step through a neighbouring point always
  // moves it.
  await driver
    .actions()
    .move({ x: 1, y: 1, origin: Origin.VIEWPORT })
    .move({ x: 0, y: 0, origin: Origin.VIEWPORT })
    .perform();
  await driver.wait(
    () => driver.executeScript('return document.getAnimations().length === 0'),
    kUiTimeoutMs,
    'transitions to finish',
  );
}

/**
 * Saves what the program's window shows to e2e/artifacts/<name>.png and returns the file's path.
 *
 * The picture is taken from the X server (ImageMagick's `import`), not through WebDriver: it is
 * what a student would see, and WebKit's own snapshot for WebDriver can wait forever for a repaint
 * when the page is idle in the non-composited mode we run in.
 */
export async function screenshot(harness, session, name, moment = Moment.AtRest) {
  await mkdir(kArtifactsDir, { recursive: true });
  if (moment === Moment.AtRest) await come_to_rest(session.driver);
  const file = path.join(kArtifactsDir, `${name}.png`);
  const windows = harness.shown_windows();
  if (windows.length !== 1) throw new Error(`expected one shown window to capture, found ${JSON.stringify(windows)}`);
  run_command('import', ['-display', harness.display, '-window', windows[0].id, file], { env: harness.program_env });
  return file;
}
