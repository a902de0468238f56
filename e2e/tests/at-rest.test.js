// The screens a student sees at launch, left alone: each fits the 800 × 600 window. A page even a
// few pixels taller than its window has a scrollbar, which the web view keeps redrawing for a
// while after everything else is still: CPU time spent on a screen nobody touches.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { Harness, kStartTimeoutMs, Services } from '../lib/harness.js';
import { come_to_rest, press, wait_for_screen } from '../lib/screens.js';

const kScreens = [
  { name: 'sign-in', route: '/signin', heading: 'Sign In', from: null },
  { name: 'sign-up', route: '/signup', heading: 'Sign Up', from: 'Sign Up' },
];

describe('the first screens at rest', { timeout: 4 * kStartTimeoutMs }, () => {
  let harness;
  let session;

  before(async () => {
    harness = await Harness.start({ services: Services.Reference });
    session = await harness.open_program(await harness.new_data_home());
  });

  after(async () => {
    await harness?.stop();
  });

  for (const screen of kScreens) {
    it(`${screen.name}: fits the window, with nothing left to scroll`, async () => {
      const { driver } = session;
      if (screen.from) await press(driver, screen.from);
      await wait_for_screen(driver, screen);
      await come_to_rest(driver);
      const size = await driver.executeScript(`
        const root = document.documentElement;
        return { page: [root.scrollWidth, root.scrollHeight], window: [innerWidth, innerHeight] };`);
      assert.deepEqual(size.page, size.window, `the ${screen.name} page is ${size.page.join(' × ')}`);
    });
  }
});
