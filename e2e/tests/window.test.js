// The program in its real window: who it says it is, how big its window is, and where a student
// with no stored session arrives.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { Harness, kStartTimeoutMs, Services } from '../lib/harness.js';
import { wait_until } from '../lib/processes.js';
import { screenshot, wait_for_screen } from '../lib/screens.js';

const kSignIn = { route: '/signin', heading: 'Sign In' };

describe('the program window', { timeout: 4 * kStartTimeoutMs }, () => {
  let harness;
  let session;

  before(async () => {
    harness = await Harness.start({ services: Services.Reference });
    // This already checks the program's name: the driver refuses the session ("Failed to match
    // capabilities") unless the program calls itself Velmora.
    session = await harness.open_program(await harness.new_data_home());
  });

  after(async () => {
    await harness?.stop();
  });

  it('shows one window titled "Velmora" whose inside is 800 × 600', async () => {
    // The document title is the page's own and may say anything; the window manager sees the
    // title the program gives its window, so ask the X server.
    const windows = await wait_until(
      () => {
        const shown = harness.shown_windows();
        return shown.length > 0 && shown;
      },
      { timeout_ms: kStartTimeoutMs, what: 'a shown window' },
    );
    assert.deepEqual(
      windows.map(({ name, width, height }) => ({ name, width, height })),
      [{ name: 'Velmora', width: 800, height: 600 }],
    );

    // The web view fills the window, so the page's viewport is the window's inner size. Our X
    // server runs no window manager, so there are no decorations and the outer rectangle that
    // WebDriver reports is the same size.
    const inner = await session.driver.executeScript('return [window.innerWidth, window.innerHeight]');
    assert.deepEqual(inner, [800, 600]);
    const { width, height } = await session.driver.manage().window().getRect();
    assert.deepEqual([width, height], [800, 600]);
  });

  it('leads from "/" to the sign-in screen when no one is signed in', async () => {
    // The program opens its page with an empty fragment, which the router reads as "/".
    await wait_for_screen(session.driver, kSignIn);
    await screenshot(harness, session, 'sign-in');
  });
});
