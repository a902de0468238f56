// Every screen and state a student can reach without taking an assessment, as a keyboard and
// screen-reader user meets it in the real window: the focus arrives on the screen's heading (or
// on the failure block of a main menu that could not load the account), axe-core finds nothing
// beyond the kept exceptions, and nothing is cut off with the text at 200 %. The last step stops
// the services to reach "Failed to load account", so it has to stay last.
import { after, before, describe } from 'node:test';
import { expect_focus_on_arrival, expect_no_findings, expect_text_fits_enlarged } from '../lib/accessibility.js';
import { story_steps } from '../lib/story.js';
import { Harness, kStartTimeoutMs, kUiTimeoutMs, Services } from '../lib/harness.js';
import { fill, press, screenshot, wait_for_route, wait_for_screen } from '../lib/screens.js';

const kStudent = { username: 'grace.a11y', password: 'tab order 42', first_name: 'Grace', last_name: 'Hopper' };

const kSignIn = { route: '/signin', heading: 'Sign In' };
const kSignUp = { route: '/signup', heading: 'Sign Up' };
const kMainMenu = { route: '/main', heading: `Welcome to Velmora, ${kStudent.first_name}` };
const kSettings = { route: '/settings', heading: 'Settings' };

describe('every screen with the keyboard, a screen reader and text at 200 %', () => {
  let harness;
  let session;

  const step = story_steps(() => ({ harness, session }), { picture_prefix: 'failed-a11y' });

  // Arrival, audit and enlarged text for one screen, in the order a student meets them.
  async function check_screen(driver, screen, where) {
    await wait_for_screen(driver, screen);
    await expect_focus_on_arrival(driver, { heading: screen.heading });
    await expect_no_findings(driver, where);
    await expect_text_fits_enlarged(driver, where);
  }

  before(
    async () => {
      harness = await Harness.start({ services: Services.Reference });
      session = await harness.open_program(await harness.new_data_home());
    },
    { timeout: 2 * kStartTimeoutMs },
  );

  after(async () => {
    await harness?.stop();
  });

  step('the sign-in and sign-up screens', async (driver) => {
    await check_screen(driver, kSignIn, 'the sign-in screen');
    await press(driver, 'Sign Up');
    await check_screen(driver, kSignUp, 'the sign-up screen');

    await fill(driver, {
      Username: kStudent.username,
      Password: kStudent.password,
      'First Name': kStudent.first_name,
      'Last Name': kStudent.last_name,
    });
    await press(driver, 'Sign Up');
    await wait_for_screen(driver, kSignIn);
    await expect_focus_on_arrival(driver, { heading: kSignIn.heading });
  });

  step('the main menu', async (driver) => {
    await fill(driver, { Username: kStudent.username, Password: kStudent.password });
    await press(driver, 'Sign In');
    // At 200 % "Progress" and "Settings" are wider than the buttons' 200px: they must grow.
    await check_screen(driver, kMainMenu, 'the main menu');
  });

  step('the settings screen', async (driver) => {
    await press(driver, 'Settings');
    await check_screen(driver, kSettings, 'the settings screen');
  });

  step('the main menu when the account cannot be loaded', async (driver) => {
    // With the services gone the stored session stays, but the account details cannot be had.
    await harness.server_process.stop();
    await press(driver, 'Back to Main Menu');
    await wait_for_route(driver, kMainMenu.route);
    await driver.wait(
      async () =>
        (await driver.executeScript('return document.querySelector("main.main-container")?.innerText')) ===
        'Failed to load account',
      kUiTimeoutMs,
      'the main menu to show "Failed to load account"',
    );

    await expect_focus_on_arrival(driver, { selector: 'main.main-container', text: 'Failed to load account' });
    await screenshot(harness, session, 'main-menu-failed');
    await expect_no_findings(driver, 'the main menu showing "Failed to load account"');
    await expect_text_fits_enlarged(driver, 'the main menu showing "Failed to load account"');
  });
});
