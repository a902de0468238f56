// No finished assessment is lost to an outage: a student finishes an assessment while the services
// are down and is told the answers are kept; the services come back; the next assessment is
// finished normally, and the student's history holds both, every answer in order. Each step builds
// on the one before, so after a failed step the rest are skipped.
import assert from 'node:assert/strict';
import { after, before, describe } from 'node:test';
import { By, Key, until } from 'selenium-webdriver';
import { story_steps } from '../lib/story.js';
import { Harness, kStartTimeoutMs, kUiTimeoutMs, Services } from '../lib/harness.js';
import { fill, press, screenshot, wait_for_screen } from '../lib/screens.js';
import { KnowledgeTracing, logged_answers, traced_mastery } from '../lib/services.js';

// The username the packaged UI offers "Show Answer" to, so the test can answer as it means to.
const kStudent = { username: 'brix', password: 'kept through outages 42', first_name: 'Brix', last_name: 'Osei' };
const kTopic = 'Fractions';

const kMainMenu = { route: '/main', heading: `Welcome to Velmora, ${kStudent.first_name}` };
const kLearn = { route: '/learn', heading: 'Learn' };
const kAssessment = { route: '/assessment', heading: `Assessment: ${kTopic}` };
const kResult = { route: '/assessment', heading: 'Assessment Complete' };
const kProgress = { route: '/progress', heading: 'Progress History' };

// Right or wrong, question by question: a pattern the service's estimate tells apart from others.
const kDuringOutage = [true, false, true, true, false];
const kAfterOutage = [false, true, true, false, true];

describe('an assessment finished during an outage reaches the history once the services are back', () => {
  let harness;
  let service;
  let session;

  const step = story_steps(() => ({ harness, session }), { picture_prefix: 'failed-outage' });

  const located = (driver, css) => driver.wait(until.elementLocated(By.css(css)), kUiTimeoutMs, css);

  async function start_assessment(driver) {
    await wait_for_screen(driver, kLearn);
    const select = await located(driver, '#topic-select');
    await select.findElement(By.xpath(`.//option[. = "${kTopic}"]`)).click();
    await press(driver, 'Start Assessment');
    await wait_for_screen(driver, kAssessment);
  }

  // Answers as `plan` says, reading each expected answer from "Show Answer"; `before_last` runs
  // right before the last answer is given.
  async function answer(driver, plan, { before_last } = {}) {
    for (const [index, correct] of plan.entries()) {
      await driver.wait(
        async () =>
          (
            await driver.executeScript(
              "return Array.from(document.querySelectorAll('.assessment-container p'), (p) => p.innerText)",
            )
          ).includes(`Question ${index + 1} of ${plan.length}`),
        kUiTimeoutMs,
        `question ${index + 1}`,
      );
      await (await located(driver, '.question-card details summary')).click();
      const expected = (await (await located(driver, '.question-card details p')).getText()).trim();
      if (index === plan.length - 1 && before_last) await before_last();
      const input = await located(driver, '#answer-input');
      await input.sendKeys(correct ? expected : `${expected}9`, Key.ENTER);
    }
  }

  before(
    async () => {
      harness = await Harness.start({ services: Services.Reference });
      service = new KnowledgeTracing(harness.services.knowledge_tracing_url);
      await service.register(kStudent);
      session = await harness.open_program(await harness.new_data_home());
    },
    { timeout: 2 * kStartTimeoutMs },
  );

  after(async () => {
    await harness?.stop();
  });

  step('finishes an assessment with the services stopped and is told the answers are kept', async (driver) => {
    await wait_for_screen(driver, { route: '/signin', heading: 'Sign In' });
    await fill(driver, { Username: kStudent.username, Password: kStudent.password });
    await press(driver, 'Sign In');
    await wait_for_screen(driver, kMainMenu);
    await press(driver, 'Learn');
    await start_assessment(driver);
    await answer(driver, kDuringOutage, { before_last: () => harness.stop_services() });

    await wait_for_screen(driver, { route: '/assessment', heading: 'Assessment' });
    const failure = await (await located(driver, '.assessment-container .error')).getText();
    assert.match(failure, /^Failed to update knowledge: /);
    assert.match(failure, /saved/, 'the student is told the answers are kept');
    await screenshot(harness, session, 'outage-grading-kept');
  });

  step('the services come back, still without anything of the student', async () => {
    await harness.restart_services();
    assert.deepEqual(await service.progression(kStudent), [], 'nothing arrived during the outage');
  });

  step('finishes the next assessment normally', async (driver) => {
    await press(driver, 'Back');
    await start_assessment(driver);
    await answer(driver, kAfterOutage);
    await wait_for_screen(driver, kResult);
    await driver.wait(
      async () => {
        const buttons = await driver.findElements(By.css('.assessment-container button'));
        for (const button of buttons) if (!(await button.isEnabled())) return false;
        return buttons.length > 0;
      },
      kUiTimeoutMs,
      'the results to be saved',
    );
    assert.equal((await driver.findElements(By.css('.assessment-container .error'))).length, 0, 'no error view');
    const score = kAfterOutage.filter(Boolean).length;
    assert.match(await (await located(driver, '.assessment-container')).getText(), new RegExp(`Score: ${score} / 5`));
  });

  step('both assessments are in the history, every answer in order', async (driver) => {
    // The kept answers went first, then the new ones; then one log per assessment, so both entries
    // hold the estimate after all ten.
    const logged = logged_answers(harness.services_database, kStudent.username, kTopic);
    assert.deepEqual(
      logged.map((answer) => answer.correct),
      [...kDuringOutage, ...kAfterOutage],
      'all ten answers, in order',
    );
    const expected = traced_mastery(logged);
    const history = await service.history(kStudent, kTopic);
    assert.equal(history.length, 2, `two history entries: ${JSON.stringify(history)}`);
    for (const entry of history) {
      assert.equal(entry.skill_name, kTopic);
      assert.ok(Math.abs(entry.progression - expected) < 1e-9, `${entry.progression} is ${expected}`);
    }

    await press(driver, 'Home');
    await wait_for_screen(driver, kMainMenu);
    await press(driver, 'Progress');
    await wait_for_screen(driver, kProgress);
    await driver.wait(
      async () => (await driver.findElements(By.css('.chart-wrapper .recharts-line-dots circle'))).length === 2,
      kUiTimeoutMs,
      'two dots on the chart',
    );
    await screenshot(harness, session, 'outage-progress');
  });
});
