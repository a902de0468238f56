// A story: steps of one student's session that each build on the one before. After a failed step
// the rest are skipped rather than failing with confusing errors of their own, and a picture of
// the window at the failure is kept as artifacts/<prefix>-<step>.png.
import { it } from 'node:test';
import { kStartTimeoutMs } from './harness.js';
import { Moment, screenshot } from './screens.js';

/**
 * Returns `step(name, body)`, which declares one step as a test. `current()` gives the story's
 * `{ harness, session }` as they are when the step runs (sessions change across restarts); `body`
 * gets the session's driver.
 */
export function story_steps(current, { picture_prefix = 'failed' } = {}) {
  let failed_step;
  return function step(name, body) {
    it(name, { timeout: 4 * kStartTimeoutMs }, async (t) => {
      if (failed_step) {
        t.skip(`step "${failed_step}" failed`);
        return;
      }
      const { harness, session } = current();
      try {
        await body(session.driver);
      } catch (error) {
        failed_step = name;
        const picture = `${picture_prefix}-${name.replace(/\W+/g, '-')}`;
        await screenshot(harness, current().session, picture, Moment.AsIs).catch(() => {});
        throw error;
      }
    });
  };
}
