// The window's history keys, as a student stuck on a screen without a control uses them: the main
// menu that cannot load the account, and the learn and progress screens that cannot reach the
// services, show no button, so Alt+Left is the way back to the screen before, and Alt+Right the
// way forward again. Each step builds on the one before, so after a failed step the rest are
// skipped.
import assert from 'node:assert/strict';
import { after, before, describe } from 'node:test';
import { By, Key } from 'selenium-webdriver';
import { story_steps } from '../lib/story.js';
import { Harness, kStartTimeoutMs, kUiTimeoutMs, Services } from '../lib/harness.js';
import { fill, press, wait_for_route, wait_for_screen } from '../lib/screens.js';
import { KnowledgeTracing } from '../lib/services.js';

const kStudent = { username: 'lin.history', password: 'alt left 42', first_name: 'Lin', last_name: 'Okafor' };

const kSignIn = { route: '/signin', heading: 'Sign In' };
const kMainMenu = { route: '/main', heading: `Welcome to Velmora, ${kStudent.first_name}` };
const kSettings = { route: '/settings', heading: 'Settings' };

// The screens without a control when the services are gone, each reached from the main menu.
const kDeadEnds = [
  { button: 'Learn', route: '/learn', error: '.learn-container .error' },
  { button: 'Progress', route: '/progress', error: '.progress-container p' },
];

describe('Alt+Left and Alt+Right lead out of every dead end', () => {
  let harness;
  let session;

  const step = story_steps(() => ({ harness, session }), { picture_prefix: 'failed-history' });

  async function history_key(driver, arrow) {
    await driver.actions().keyDown(Key.ALT).sendKeys(arrow).keyUp(Key.ALT).perform();
  }

  async function wait_for_text(driver, css, pattern, what) {
    await driver.wait(
      async () => {
        const texts = await driver.executeScript(
          `return Array.from(document.querySelectorAll(${JSON.stringify(css)}), (e) => e.innerText)`,
        );
        return texts.some((text) => pattern.test(text));
      },
      kUiTimeoutMs,
      what,
    );
  }

  // Back on a main menu that offers its buttons, through the settings' button (the main menu may be
  // the screen on show already, failed).
  async function to_main_menu(driver) {
    await harness.restart_services();
    await driver.executeScript("window.location.hash = '#/settings'");
    await wait_for_screen(driver, kSettings);
    await press(driver, 'Back to Main Menu');
    await wait_for_screen(driver, kMainMenu);
  }

  const main_menu_failed = (driver) =>
    wait_for_text(
      driver,
      'main.main-container',
      /^Failed to load account$/,
      'the main menu to show "Failed to load account"',
    );

  before(
    async () => {
      harness = await Harness.start({ services: Services.Reference });
      await new KnowledgeTracing(harness.services.knowledge_tracing_url).register(kStudent);
      session = await harness.open_program(await harness.new_data_home());
    },
    { timeout: 2 * kStartTimeoutMs },
  );

  after(async () => {
    await harness?.stop();
  });

  step('signs in and opens the settings', async (driver) => {
    await wait_for_screen(driver, kSignIn);
    await fill(driver, { Username: kStudent.username, Password: kStudent.password });
    await press(driver, 'Sign In');
    await wait_for_screen(driver, kMainMenu);
    await press(driver, 'Settings');
    await wait_for_screen(driver, kSettings);
  });

  step('from "Failed to load account", Alt+Left returns to the settings and Alt+Right comes back', async (driver) => {
    await harness.stop_services();
    await press(driver, 'Back to Main Menu');
    await wait_for_route(driver, kMainMenu.route);
    await main_menu_failed(driver);
    assert.equal((await driver.findElements(By.css('main.main-container button'))).length, 0, 'no control');

    await history_key(driver, Key.ARROW_LEFT);
    await wait_for_screen(driver, kSettings);
    await history_key(driver, Key.ARROW_RIGHT);
    await wait_for_route(driver, kMainMenu.route);
    await main_menu_failed(driver);
  });

  for (const dead_end of kDeadEnds) {
    step(
      `from the ${dead_end.route} error, Alt+Left returns to the main menu and Alt+Right comes back`,
      async (driver) => {
        // The main menu needs the services to offer its buttons; the screen behind them must not have them.
        await to_main_menu(driver);
        await harness.stop_services();
        await press(driver, dead_end.button);
        await wait_for_route(driver, dead_end.route);
        await wait_for_text(driver, dead_end.error, /error sending request/, `the ${dead_end.route} error`);
        assert.equal((await driver.findElements(By.css('main button'))).length, 0, 'no control');

        await history_key(driver, Key.ARROW_LEFT);
        await wait_for_route(driver, kMainMenu.route);
        // The menu is fetched afresh, and the services are still gone.
        await main_menu_failed(driver);
        await history_key(driver, Key.ARROW_RIGHT);
        await wait_for_route(driver, dead_end.route);
        await wait_for_text(driver, dead_end.error, /error sending request/, `the ${dead_end.route} error again`);
      },
    );
  }

  step('in a text field the keys still go back, but plain arrows only move the caret', async (driver) => {
    await to_main_menu(driver);
    await press(driver, 'Learn');
    await wait_for_screen(driver, { route: '/learn', heading: 'Learn' });
    await driver.executeScript("window.location.hash = '#/signup'");
    await wait_for_screen(driver, { route: '/signup', heading: 'Sign Up' });
    const field = await driver.findElement(By.css('input[placeholder="Username"]'));
    await field.sendKeys('abc', Key.ARROW_LEFT, Key.ARROW_LEFT);
    assert.equal(await driver.executeScript('return document.activeElement.selectionStart'), 1, 'the caret moved');
    assert.equal(await driver.executeScript('return window.location.hash'), '#/signup', 'plain Left stays');
    await history_key(driver, Key.ARROW_LEFT);
    await wait_for_screen(driver, { route: '/learn', heading: 'Learn' });
  });
});
