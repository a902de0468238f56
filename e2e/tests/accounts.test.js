// A student's first days with the program, in the real window against the real services: create
// an account, sign in, stay signed in across restarts, change the one setting, sign out. Each step
// builds on the one before, so after a failed step the rest are skipped rather than failing with
// confusing errors of their own.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { By, until } from 'selenium-webdriver';
import { Harness, kStartTimeoutMs, kUiTimeoutMs, Services } from '../lib/harness.js';
import { fill, Moment, press, screenshot, wait_for_screen } from '../lib/screens.js';

const kStudent = { username: 'ada.e2e', password: 'correct horse 7', first_name: 'Ada', last_name: 'Lovelace' };

const kSignIn = { route: '/signin', heading: 'Sign In' };
const kSignUp = { route: '/signup', heading: 'Sign Up' };
const kMainMenu = { route: '/main', heading: `Welcome to Velmora, ${kStudent.first_name}` };
const kSettings = { route: '/settings', heading: 'Settings' };

describe('a student signs up, stays signed in, changes the question mode and signs out', () => {
  let harness;
  let data_home;
  let session;
  let failed_step;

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

  function step(name, body) {
    it(name, { timeout: 4 * kStartTimeoutMs }, async (t) => {
      if (failed_step) {
        t.skip(`step "${failed_step}" failed`);
        return;
      }
      try {
        await body();
      } catch (error) {
        failed_step = name;
        await screenshot(harness, session, `failed-${name.replace(/\W+/g, '-')}`, Moment.AsIs).catch(() => {});
        throw error;
      }
    });
  }

  before(async () => {
    harness = await Harness.start({ services: Services.Reference });
    data_home = await harness.new_data_home();
    session = await harness.open_program(data_home);
  }, { timeout: 2 * kStartTimeoutMs });

  after(async () => {
    await harness?.stop();
  });

  step('signs up and is sent on to sign in, with empty fields', async () => {
    const { driver } = session;
    await wait_for_screen(driver, kSignIn);
    await press(driver, 'Sign Up');
    await wait_for_screen(driver, kSignUp);
    await screenshot(harness, session, 'sign-up');
    await fill(driver, {
      Username: kStudent.username,
      Password: kStudent.password,
      'First Name': kStudent.first_name,
      'Last Name': kStudent.last_name,
    });
    await press(driver, 'Sign Up');

    // Through "/" (no stored session yet) back to a fresh sign-in screen.
    await wait_for_screen(driver, kSignIn);
    for (const placeholder of ['Username', 'Password']) {
      const value = await driver.findElement(By.css(`input[placeholder="${placeholder}"]`)).getAttribute('value');
      assert.equal(value, '', `the ${placeholder} field after sign-up`);
    }
  });

  step('signs in and is greeted by first name', async () => {
    const { driver } = session;
    await fill(driver, { Username: kStudent.username, Password: kStudent.password });
    await press(driver, 'Sign In');
    await wait_for_screen(driver, kMainMenu);
    await screenshot(harness, session, 'main-menu');
  });

  step('is still signed in after the program is closed and started again', async () => {
    await restart();
    await wait_for_screen(session.driver, kMainMenu);
  });

  step('turns the AI question mode on, and finds it on after a restart', async () => {
    await press(session.driver, 'Settings');
    await wait_for_screen(session.driver, kSettings);
    await wait_for_question_mode(false);

    // The whole row is the checkbox's label: a click on its text is how most students will do it.
    await session.driver.findElement(By.css('label.toggle-row span')).click();
    await wait_for_question_mode(true);
    await screenshot(harness, session, 'settings');

    await restart();
    await wait_for_screen(session.driver, kMainMenu);
    await press(session.driver, 'Settings');
    await wait_for_screen(session.driver, kSettings);
    await wait_for_question_mode(true);
  });

  step('goes back to the main menu and signs out to the sign-in screen, for good', async () => {
    await press(session.driver, 'Back to Main Menu');
    await wait_for_screen(session.driver, kMainMenu);
    await press(session.driver, 'Sign Out');
    await wait_for_screen(session.driver, kSignIn);

    await restart();
    await wait_for_screen(session.driver, kSignIn);
  });
});
