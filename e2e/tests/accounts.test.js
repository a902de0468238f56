// A student's first days with the program, in the real window against the real services: create
// an account, sign in, stay signed in across restarts, change the one setting, sign out. Each step
// builds on the one before, so after a failed step the rest are skipped rather than failing with
// confusing errors of their own. Every arrival at a screen also checks that the keyboard focus came
// along to its heading, and each screen is audited for accessibility once.
import assert from 'node:assert/strict';
import { after, before, describe } from 'node:test';
import { By, until } from 'selenium-webdriver';
import { expect_focus_on_arrival, expect_no_findings } from '../lib/accessibility.js';
import { story_steps } from '../lib/story.js';
import { Harness, kStartTimeoutMs, kUiTimeoutMs, Services } from '../lib/harness.js';
import { fill, press, screenshot, wait_for_screen } from '../lib/screens.js';

const kStudent = { username: 'ada.e2e', password: 'correct horse 7', first_name: 'Ada', last_name: 'Lovelace' };

const kSignIn = { route: '/signin', heading: 'Sign In' };
const kSignUp = { route: '/signup', heading: 'Sign Up' };
const kMainMenu = { route: '/main', heading: `Welcome to Velmora, ${kStudent.first_name}` };
const kSettings = { route: '/settings', heading: 'Settings' };

describe('a student signs up, stays signed in, changes the question mode and signs out', () => {
  let harness;
  let data_home;
  let session;

  // A screen has arrived when its route and heading are there and the focus is on that heading.
  async function arrive(screen) {
    await wait_for_screen(session.driver, screen);
    await expect_focus_on_arrival(session.driver, { heading: screen.heading });
  }

  // Closing the window and starting the program again on the same data home.
  async function restart() {
    await session.close();
    session = await harness.open_program(data_home);
  }

  async function question_mode_box() {
    const box = await session.driver.wait(
      until.elementLocated(By.css('label.toggle-row input[type="checkbox"]')),
      kUiTimeoutMs,
      'the question-mode checkbox',
    );
    return box;
  }

  async function wait_for_question_mode(expected) {
    await session.driver.wait(
      async () => (await (await question_mode_box()).isSelected()) === expected,
      kUiTimeoutMs,
      `the question-mode checkbox to be ${expected ? 'checked' : 'unchecked'}`,
    );
  }

  const step = story_steps(() => ({ harness, session }));

  before(
    async () => {
      harness = await Harness.start({ services: Services.Reference });
      data_home = await harness.new_data_home();
      session = await harness.open_program(data_home);
    },
    { timeout: 2 * kStartTimeoutMs },
  );

  after(async () => {
    await harness?.stop();
  });

  step('signs up and is sent on to sign in, with empty fields', async () => {
    const { driver } = session;
    await arrive(kSignIn);
    await expect_no_findings(driver, 'the sign-in screen');
    await press(driver, 'Sign Up');
    await arrive(kSignUp);
    await screenshot(harness, session, 'sign-up');
    await expect_no_findings(driver, 'the sign-up screen');
    await fill(driver, {
      Username: kStudent.username,
      Password: kStudent.password,
      'First Name': kStudent.first_name,
      'Last Name': kStudent.last_name,
    });
    await press(driver, 'Sign Up');

    // Through "/" (no stored session yet) back to a fresh sign-in screen.
    await arrive(kSignIn);
    for (const placeholder of ['Username', 'Password']) {
      const value = await driver.findElement(By.css(`input[placeholder="${placeholder}"]`)).getAttribute('value');
      assert.equal(value, '', `the ${placeholder} field after sign-up`);
    }
  });

  step('signs in and is greeted by first name', async () => {
    const { driver } = session;
    await fill(driver, { Username: kStudent.username, Password: kStudent.password });
    await press(driver, 'Sign In');
    await arrive(kMainMenu);
    await screenshot(harness, session, 'main-menu');
    await expect_no_findings(driver, 'the main menu');
  });

  step('is still signed in after the program is closed and started again', async () => {
    await restart();
    await arrive(kMainMenu);
  });

  step('turns the AI question mode on, and finds it on after a restart', async () => {
    await press(session.driver, 'Settings');
    await arrive(kSettings);
    await wait_for_question_mode(false);

    // The whole row is the checkbox's label: a click on its text is how most students will do it.
    await session.driver.findElement(By.css('label.toggle-row span')).click();
    await wait_for_question_mode(true);
    await screenshot(harness, session, 'settings');
    await expect_no_findings(session.driver, 'the settings screen');

    await restart();
    await arrive(kMainMenu);
    await press(session.driver, 'Settings');
    await arrive(kSettings);
    await wait_for_question_mode(true);
  });

  step('goes back to the main menu and signs out to the sign-in screen, for good', async () => {
    await press(session.driver, 'Back to Main Menu');
    await arrive(kMainMenu);
    await press(session.driver, 'Sign Out');
    await arrive(kSignIn);

    await restart();
    await arrive(kSignIn);
  });
});
