// The learning loop and the progress chart in the real window against the real services: a student
// picks a topic, answers five generated questions (some right with stray outer spaces, some
// wrong), sees the score and the corrections, and the results reach the knowledge-tracing service;
// after a second assessment the progress screen draws the two recorded estimates. A second student
// is offered no answers and has no history; with the services gone, each screen shows its error.
// Every screen and state on the way is also checked as a keyboard and screen-reader user meets it:
// where the focus lands, and an axe-core audit. Each step builds on the one before, so after a
// failed step the rest are skipped.
import assert from 'node:assert/strict';
import { after, before, describe } from 'node:test';
import { By, Key, until } from 'selenium-webdriver';
import { expect_focus_on_arrival, expect_no_findings, expect_text_fits_enlarged } from '../lib/accessibility.js';
import { story_steps } from '../lib/story.js';
import { Harness, kStartTimeoutMs, kUiTimeoutMs, Services } from '../lib/harness.js';
import { fill, press, screenshot, wait_for_screen } from '../lib/screens.js';
import { KnowledgeTracing, logged_answers, traced_mastery } from '../lib/services.js';

// The username the packaged UI offers "Show Answer" to.
const kRevealer = { username: 'brix', password: 'brix learns 42', first_name: 'Brix', last_name: 'Nakamura' };
const kOther = { username: 'noor.e2e', password: 'noor learns 42', first_name: 'Noor', last_name: 'Haddad' };

// Exponent questions carry markup (2<sup>5</sup>), so the question view shows it rendered.
const kTopic = 'Exponents';

const kSignIn = { route: '/signin', heading: 'Sign In' };
const kLearn = { route: '/learn', heading: 'Learn' };
const kAssessment = { route: '/assessment', heading: `Assessment: ${kTopic}` };
const kResult = { route: '/assessment', heading: 'Assessment Complete' };
const kProgress = { route: '/progress', heading: 'Progress History' };
const main_menu = (student) => ({ route: '/main', heading: `Welcome to Velmora, ${student.first_name}` });

// How each of the five answers is typed: the expected text with stray outer spaces still counts as
// right; a wrong answer is the expected one with a digit added.
const kFirstAnswers = [
  { correct: true, type: (answer) => `  ${answer} ` },
  { correct: false, type: (answer) => `${answer}7` },
  { correct: true, type: (answer) => answer },
  { correct: true, type: (answer) => ` ${answer}   ` },
  { correct: false, type: (answer) => `${answer}1` },
];
const kSecondAnswers = Array.from({ length: 5 }, () => ({ correct: true, type: (answer) => answer }));

describe('a student takes assessments and follows their mastery on the chart', () => {
  let harness;
  let service;
  let session;

  const step = story_steps(() => ({ harness, session }));

  const located = (css, what = css) => session.driver.wait(until.elementLocated(By.css(css)), kUiTimeoutMs, what);

  async function wait_for_text(css, text) {
    await session.driver.wait(
      async () => {
        const elements = await session.driver.findElements(By.css(css));
        for (const element of elements) if ((await element.getText()) === text) return true;
        return false;
      },
      kUiTimeoutMs,
      `"${text}" in ${css}`,
    );
  }

  async function sign_in(student) {
    await wait_for_screen(session.driver, kSignIn);
    await fill(session.driver, { Username: student.username, Password: student.password });
    await press(session.driver, 'Sign In');
    await wait_for_screen(session.driver, main_menu(student));
  }

  async function start_assessment() {
    await wait_for_screen(session.driver, kLearn);
    const select = await located('#topic-select');
    await select.findElement(By.xpath(`.//option[. = "${kTopic}"]`)).click();
    assert.equal(await select.getAttribute('value'), kTopic);
    await press(session.driver, 'Start Assessment');
    await wait_for_screen(session.driver, kAssessment);
    await located('#answer-input', 'the answer field');
  }

  // Answers the five questions as `plan` says, reading each expected answer from "Show Answer".
  async function answer_questions(plan, { on_first_question } = {}) {
    const { driver } = session;
    for (const [index, how] of plan.entries()) {
      await wait_for_text('.assessment-container p', `Question ${index + 1} of ${plan.length}`);
      if (index === 0 && on_first_question) await on_first_question();
      await (await located('.question-card details summary', '"Show Answer"')).click();
      const expected = (await (await located('.question-card details p')).getText()).trim();
      assert.notEqual(expected, '', `the answer to question ${index + 1}`);
      const input = await located('#answer-input');
      await input.sendKeys(how.type(expected));
      // Enter and the button both submit; use each.
      if (index % 2 === 0) await input.sendKeys(Key.ENTER);
      else await press(driver, index + 1 === plan.length ? 'Finish' : 'Next');
    }
    await wait_for_screen(driver, kResult);
    // Grading has finished once the buttons are usable again.
    await driver.wait(
      async () => {
        const buttons = await driver.findElements(By.css('.assessment-container button'));
        if (buttons.length === 0) return false;
        for (const button of buttons) if (!(await button.isEnabled())) return false;
        return true;
      },
      kUiTimeoutMs,
      'the results to be saved',
    );
    assert.equal((await driver.findElements(By.css('.assessment-container .error'))).length, 0, 'no error view');
  }

  before(
    async () => {
      harness = await Harness.start({ services: Services.Reference });
      service = new KnowledgeTracing(harness.services.knowledge_tracing_url);
      await service.register(kRevealer);
      await service.register(kOther);
      session = await harness.open_program(await harness.new_data_home());
    },
    { timeout: 2 * kStartTimeoutMs },
  );

  after(async () => {
    await harness?.stop();
  });

  step('opens Learn with the first topic chosen', async () => {
    await sign_in(kRevealer);
    await press(session.driver, 'Learn');
    await wait_for_screen(session.driver, kLearn);
    const select = await located('#topic-select');
    await expect_focus_on_arrival(session.driver, { heading: kLearn.heading });
    await expect_no_findings(session.driver, 'the learn screen');
    await expect_text_fits_enlarged(session.driver, 'the learn screen');
    const options = await select.findElements(By.css('option'));
    assert.ok(options.length > 1, 'the service offers several topics');
    assert.equal(await select.getAttribute('value'), await options[0].getAttribute('value'));
    assert.ok(await (await located('.learn-container button')).isEnabled(), '"Start Assessment" is usable');
    await screenshot(harness, session, 'learn');
  });

  step('answers five questions and sees the score and the corrections', async () => {
    const { driver } = session;
    await start_assessment();
    await answer_questions(kFirstAnswers, {
      on_first_question: async () => {
        const focused = await driver.switchTo().activeElement();
        assert.equal(await focused.getAttribute('id'), 'answer-input', 'the answer field has the focus');
        // The question's formatting is rendered, not shown as tags.
        assert.ok(
          (await driver.findElements(By.css('.question-card sup'))).length > 0,
          'a superscript in the question',
        );
        assert.doesNotMatch(await (await located('.question-card')).getText(), /<sup>/);
        await screenshot(harness, session, 'question');
        await expect_no_findings(driver, 'the question view');
        await expect_text_fits_enlarged(driver, 'the question view');
      },
    });

    const score = await located('.assessment-container p b');
    const paragraphs = await driver.findElements(By.css('.assessment-container > p'));
    const texts = await Promise.all(paragraphs.map((p) => p.getText()));
    assert.ok(texts.includes(`Topic: ${kTopic}`), `a topic line in ${JSON.stringify(texts)}`);
    assert.ok(texts.includes('Score: 3 / 5'), `the score line in ${JSON.stringify(texts)}`);
    assert.ok(score);

    const items = await driver.findElements(By.css('.results-list .result-item'));
    assert.equal(items.length, 5);
    for (const [index, item] of items.entries()) {
      const classes = (await item.getAttribute('class')).split(/\s+/);
      const { correct } = kFirstAnswers[index];
      assert.ok(classes.includes(correct ? 'correct' : 'incorrect'), `result ${index + 1} is marked ${classes}`);
      const text = await item.getText();
      assert.equal(text.includes('Correct answer: '), !correct, `result ${index + 1} reads ${text}`);
    }
    await screenshot(harness, session, 'assessment-result');
    await expect_focus_on_arrival(driver, { heading: kResult.heading });
    await expect_no_findings(driver, 'the result view');
  });

  step('the five answers and one log reached the service, in order', async () => {
    const logged = logged_answers(harness.services_database, kRevealer.username, kTopic);
    assert.deepEqual(
      logged.map((answer) => answer.correct),
      kFirstAnswers.map((how) => how.correct),
      'the five answers, in order',
    );
    // Each answer is traced at the level of the question it answered, as the service served them.
    assert.ok(
      logged.every((answer) => answer.level >= 1),
      `every answer's level is known: ${JSON.stringify(logged)}`,
    );
    const expected = traced_mastery(logged);
    const history = await service.history(kRevealer, kTopic);
    assert.equal(history.length, 1, 'one progress log, so one history entry');
    assert.equal(history[0].skill_name, kTopic);
    assert.ok(Math.abs(history[0].progression - expected) < 1e-9, `${history[0].progression} is ${expected}`);
    const progression = await service.progression(kRevealer);
    assert.deepEqual(
      progression.map((skill) => skill.skill_name),
      [kTopic],
    );
  });

  step('takes a second assessment on the same topic', async () => {
    await press(session.driver, 'Back to Learn');
    await start_assessment();
    await answer_questions(kSecondAnswers);
    await wait_for_text('.assessment-container > p', 'Score: 5 / 5');
    const history = await service.history(kRevealer, kTopic);
    assert.equal(history.length, 2);
  });

  step('sees both estimates on the progress chart, inside its 0 to 1 scale', async () => {
    const { driver } = session;
    await press(driver, 'Home');
    await wait_for_screen(driver, main_menu(kRevealer));
    await press(driver, 'Progress');
    await wait_for_screen(driver, kProgress);
    await expect_focus_on_arrival(driver, { heading: kProgress.heading });
    const select = await located('select.skill-dropdown');
    assert.equal(await select.getAttribute('value'), kTopic);

    await driver.wait(
      async () => (await driver.findElements(By.css('.chart-wrapper .recharts-line-dots circle'))).length === 2,
      kUiTimeoutMs,
      'two dots on the chart',
    );
    assert.equal((await driver.findElements(By.css('.chart-wrapper .recharts-line-curve'))).length, 1, 'one line');

    // Where the dots sit against the grid lines of 0 (lowest) and 1 (highest).
    const geometry = await driver.executeScript(`
      const centre = (element) => { const r = element.getBoundingClientRect(); return r.top + r.height / 2; };
      const rows = [...document.querySelectorAll('.chart-wrapper .recharts-cartesian-grid-horizontal line')].map(centre);
      const dots = [...document.querySelectorAll('.chart-wrapper .recharts-line-dots circle')]
        .map((dot) => { const r = dot.getBoundingClientRect(); return { x: r.left + r.width / 2, y: r.top + r.height / 2 }; });
      return { top: Math.min(...rows), bottom: Math.max(...rows), dots };
    `);
    const history = await service.history(kRevealer, kTopic);
    assert.ok(geometry.bottom - geometry.top > 100, `a plot of some height: ${JSON.stringify(geometry)}`);
    assert.ok(geometry.dots[0].x < geometry.dots[1].x, 'the earlier estimate is drawn first');
    for (const [index, dot] of geometry.dots.entries()) {
      const want = geometry.bottom - history[index].progression * (geometry.bottom - geometry.top);
      assert.ok(
        Math.abs(dot.y - want) < 2,
        `dot ${index + 1} at ${dot.y}, estimate ${history[index].progression} at ${want}`,
      );
    }
    // The line is drawn in with an animation that dashes it until it ends.
    await driver.wait(
      () =>
        driver.executeScript(
          "return !document.querySelector('.chart-wrapper .recharts-line-curve').hasAttribute('stroke-dasharray')",
        ),
      kUiTimeoutMs,
      'the line to be drawn in',
    );
    await screenshot(harness, session, 'progress-chart');
    // The dates along the time axis sit below the fold of the 600 px window.
    await driver.executeScript("document.querySelector('.chart-wrapper').scrollIntoView({ block: 'end' })");
    await screenshot(harness, session, 'progress-chart-dates');
    await expect_no_findings(driver, 'the progress chart');
  });

  step('another student is offered no answers and has no history', async () => {
    const { driver } = session;
    await press(driver, 'Home');
    await wait_for_screen(driver, main_menu(kRevealer));
    await press(driver, 'Sign Out');
    await sign_in(kOther);

    await press(driver, 'Learn');
    await start_assessment();
    assert.equal((await driver.findElements(By.css('.assessment-container details'))).length, 0, 'no "Show Answer"');
    await press(driver, 'Cancel');
    await wait_for_screen(driver, kLearn);
    assert.deepEqual(await service.progression(kOther), [], 'cancelling reported nothing');

    await press(driver, 'Home');
    await wait_for_screen(driver, main_menu(kOther));
    await press(driver, 'Progress');
    await wait_for_screen(driver, kProgress);
    await wait_for_text('.progress-container p', 'No historical data for this skill.');
    assert.equal((await driver.findElements(By.css('.chart-wrapper'))).length, 0, 'no chart');
    await screenshot(harness, session, 'progress-empty');
    await expect_no_findings(driver, 'the progress screen without history');
  });

  step('with the services gone, each screen shows the failure in words', async () => {
    const { driver } = session;
    await press(driver, 'Home');
    await wait_for_screen(driver, main_menu(kOther));
    await press(driver, 'Learn');
    await wait_for_screen(driver, kLearn);
    await located('#topic-select');
    await harness.server_process.stop();

    const kError = /^error sending request for url \(http:\/\/127\.0\.0\.1:\d+\//;
    await press(driver, 'Start Assessment');
    await wait_for_screen(driver, { route: '/assessment', heading: 'Assessment' });
    const failure = await located('.assessment-container .error');
    assert.match(await failure.getText(), /^Failed to generate questions: Request failed: error sending request/);
    await expect_focus_on_arrival(driver, { heading: 'Assessment' });
    await expect_no_findings(driver, 'the assessment error view');
    await screenshot(harness, session, 'assessment-error');

    await press(driver, 'Back');
    await wait_for_screen(driver, kLearn);
    assert.match(await (await located('.learn-container .error')).getText(), kError);
    assert.equal((await driver.findElements(By.css('.learn-container button'))).length, 0, 'no control');
    await expect_no_findings(driver, 'the learn error view');

    // The main menu cannot load the account now, so go by the address, as its button would.
    await driver.executeScript("window.location.hash = '#/progress'");
    await wait_for_screen(driver, kProgress);
    await driver.wait(
      async () => kError.test((await (await located('.progress-container p')).getText()).replace(/^Error: /, '')),
      kUiTimeoutMs,
      'the progress error',
    );
    assert.match(await (await located('.progress-container p')).getText(), /^Error: error sending request/);
    await expect_no_findings(driver, 'the progress error view');
  });
});
