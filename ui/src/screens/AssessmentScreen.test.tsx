import { act, fireEvent, screen, waitFor, within } from '@testing-library/preact';
import type { UserEvent } from '@testing-library/user-event';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { resolveAppDataDir } from '../lib/bridge';
import type { Info, QuestionPair } from '../lib/records';
import { deferred, kAppDataDir, stubNative } from '../test/fakeNative';
import { expectPushedTo, renderScreen, settle } from '../test/renderScreen';
import { AssessmentScreen } from './AssessmentScreen';

vi.mock('../lib/bridge');

type NativeAnswers = Parameters<typeof stubNative>[0];

const kTopic = 'Fractions';

const kPairs: QuestionPair[] = [
  { question: 'What is 2<sup>5</sup>? Answer as a whole number.', answer: '32' },
  { question: 'Simplify 2/4, in lowest terms.', answer: '1/2' },
  { question: 'Name the shape with three sides.', answer: 'Triangle' },
];

const account = (username: string): Info => ({ first_name: 'Brix', last_name: 'Nakamura', username });

// Entered the way the learn screen enters it: with the topic as navigation state.
function renderAssessment(state: unknown = { topic: kTopic }) {
  return renderScreen('/assessment', <AssessmentScreen />, state);
}

/** The native side of a whole assessment: questions, the account, and grading that succeeds. */
function stubAssessment(options: { pairs?: QuestionPair[]; username?: string; grade?: () => unknown } = {}) {
  return stubNative({
    generate_assessment: () => options.pairs ?? kPairs,
    get_account_details: () => account(options.username ?? 'ada'),
    grade_assessment: options.grade ?? (() => null),
  });
}

const answerField = () => screen.getByRole('textbox', { name: 'Your answer:' });
const submitButton = () => within(questionCard()).getByRole('button', { name: /^(Next|Finish)$/ });
const questionCard = () => document.querySelector<HTMLElement>('.question-card')!;
/** The paragraphs of the result view above its list, as read. */
const resultLines = () => [...document.querySelectorAll('.assessment-container > p')].map((p) => p.textContent);
const gradeCalls = (invoke: ReturnType<typeof stubNative>) =>
  invoke.mock.calls.filter(([name]) => name === 'grade_assessment');

async function answer(user: UserEvent, text: string, how: 'Enter' | 'click' = 'Enter') {
  await user.type(answerField(), text);
  if (how === 'Enter') await user.keyboard('{Enter}');
  else await user.click(submitButton());
}

describe('AssessmentScreen', () => {
  describe('opening', () => {
    it('generates five questions, then looks up the account, then puts the first question', async () => {
      const generated = deferred<QuestionPair[]>();
      const details = deferred<Info>();
      const invoke = stubNative({
        generate_assessment: () => generated.promise,
        get_account_details: () => details.promise,
      });

      renderAssessment();
      const heading = screen.getByRole('heading', { level: 1, name: `Assessment: ${kTopic}` });
      expect(screen.getByRole('main')).toHaveClass('assessment-container');
      expect(screen.getByRole('status')).toHaveTextContent(/^Generating questions…$/);
      expect(heading).toHaveFocus();

      await waitFor(() => expect(invoke).toHaveBeenCalledTimes(1));
      expect(invoke).toHaveBeenLastCalledWith('generate_assessment', {
        app_data_dir: kAppDataDir,
        topic: kTopic,
        amount: 5,
      });
      generated.resolve(kPairs);
      await waitFor(() => expect(invoke).toHaveBeenCalledTimes(2));
      expect(invoke).toHaveBeenLastCalledWith('get_account_details', { app_data_dir: kAppDataDir });
      // Still generating as far as the student can tell, until the account is known.
      expect(screen.getByRole('status')).toHaveTextContent('Generating questions…');
      details.resolve(account('ada'));

      const field = await screen.findByRole('textbox', { name: 'Your answer:' });
      expect(field).toHaveAttribute('id', 'answer-input');
      expect(field).toHaveFocus();
      expect(screen.getByRole('heading', { level: 1 }).textContent).toBe(`Assessment: ${kTopic}`);
      expect(screen.getByText('Question 1 of 3')).toBeInTheDocument();
      expect(within(questionCard()).getByRole('heading', { level: 2 }).textContent).toBe('Question');
      expect(submitButton()).toHaveTextContent('Next');
      expect(submitButton()).toBeDisabled();
      // "Cancel" sits outside the card.
      expect(within(questionCard()).queryByRole('button', { name: 'Cancel' })).toBeNull();
      expect(screen.getByRole('button', { name: 'Cancel' })).toBeEnabled();
      expect(vi.mocked(resolveAppDataDir)).toHaveBeenCalledTimes(1);
    });

    it.each([
      { entered: 'without navigation state', state: null },
      { entered: 'with a state missing the topic', state: { subject: kTopic } },
      { entered: 'with an empty topic', state: { topic: '' } },
      { entered: 'with a topic that is not text', state: { topic: 7 } },
    ])('entered $entered goes straight back to /learn without any call', async ({ state }) => {
      const invoke = stubAssessment();

      renderAssessment(state);

      await expectPushedTo('/learn');
      expect(invoke).not.toHaveBeenCalled();
      expect(vi.mocked(resolveAppDataDir)).not.toHaveBeenCalled();
    });

    it.each<{ failing: string; commands: NativeAnswers; directory: () => Promise<string>; error: string }>([
      {
        failing: 'generate_assessment',
        commands: {
          generate_assessment: () => {
            throw 'Failed to generate questions: API returned 503 Service Unavailable: busy';
          },
        },
        directory: () => Promise.resolve(kAppDataDir),
        error: 'Failed to generate questions: API returned 503 Service Unavailable: busy',
      },
      {
        failing: 'get_account_details after the questions came',
        commands: {
          generate_assessment: () => kPairs,
          get_account_details: () => {
            throw 'Failed to get access token: no refresh token';
          },
        },
        directory: () => Promise.resolve(kAppDataDir),
        error: 'Failed to get access token: no refresh token',
      },
      {
        failing: 'the directory lookup',
        commands: {},
        directory: () => Promise.reject(new Error('path facility refused')),
        error: 'Error: path facility refused',
      },
    ])('when $failing fails shows the error view', async ({ commands, directory, error }) => {
      stubNative(commands, directory);
      const { user } = renderAssessment();

      const message = await screen.findByText(error);
      expect(message.tagName).toBe('P');
      expect(message).toHaveClass('error');
      expect(message).toHaveAttribute('role', 'status');
      expect(screen.getByRole('heading', { level: 1 }).textContent).toBe('Assessment');
      expect(screen.getByRole('main').textContent).toBe(`Assessment${error}Back`);
      expect(screen.queryByRole('textbox')).toBeNull();

      await user.click(screen.getByRole('button', { name: 'Back' }));
      await expectPushedTo('/learn');
    });

    it('with no questions generated says so, offers the way back and grades nothing', async () => {
      const invoke = stubAssessment({ pairs: [] });
      const { user } = renderAssessment();

      const message = await screen.findByText('No questions are available for this topic right now.');
      expect(message).toHaveAttribute('role', 'status');
      expect(screen.getByRole('heading', { level: 1 }).textContent).toBe(`Assessment: ${kTopic}`);
      expect(screen.queryByRole('textbox')).toBeNull();
      expect(screen.getAllByRole('button').map((button) => button.textContent)).toEqual(['Back']);

      await user.click(screen.getByRole('button', { name: 'Back' }));
      await expectPushedTo('/learn');
      expect(gradeCalls(invoke)).toHaveLength(0);
    });
  });

  describe('answering', () => {
    // One question each: the result view shows how the answer was judged, and grading reports it.
    it.each([
      { why: 'the same text', expected: '32', typed: '32', correct: true },
      { why: 'another letter case', expected: 'Triangle', typed: 'tRIANGLE', correct: true },
      { why: 'outer white space typed', expected: 'triangle', typed: '  TRIANGLE\t', correct: true },
      { why: 'outer white space expected', expected: ' 1/2\n', typed: '1/2', correct: true },
      { why: 'inner spacing typed', expected: '1/2', typed: '1 / 2', correct: false },
      { why: 'inner spacing doubled', expected: 'right angle', typed: 'right  angle', correct: false },
      { why: 'another number', expected: '32', typed: '33', correct: false },
      { why: 'the rendered form of a markup answer', expected: 'x<sup>2</sup>', typed: 'x2', correct: false },
      { why: 'the markup of a markup answer', expected: 'x<sup>2</sup>', typed: 'X<SUP>2</SUP>', correct: true },
    ])('judges $why as correct=$correct', async ({ expected, typed, correct }) => {
      const invoke = stubAssessment({ pairs: [{ question: 'Q?', answer: expected }] });
      const { user } = renderAssessment();
      await screen.findByRole('textbox');

      await answer(user, typed);

      const item = await screen.findByText(/^Your answer: /);
      expect(item.textContent).toBe(`Your answer: ${typed.trim()}`);
      const entry = item.closest('.result-item')!;
      expect(entry).toHaveClass(correct ? 'correct' : 'incorrect');
      expect(entry).not.toHaveClass(correct ? 'incorrect' : 'correct');
      expect(within(entry as HTMLElement).queryByText(/^Correct answer:/) !== null).toBe(!correct);
      expect(resultLines()).toContain(`Score: ${correct ? 1 : 0} / 1`);
      await waitFor(() => expect(gradeCalls(invoke)).toHaveLength(1));
      expect(gradeCalls(invoke)[0][1]).toEqual({ app_data_dir: kAppDataDir, results: [{ topic: kTopic, correct }] });
    });

    it.each([
      { typed: '', shown: 'empty' },
      { typed: '   ', shown: 'spaces' },
      { typed: ' \t ', shown: 'spaces and a tab' },
    ])('never submits a blank answer ($shown)', async ({ typed }) => {
      const invoke = stubAssessment({ pairs: kPairs.slice(0, 1) });
      const { user } = renderAssessment();
      await screen.findByRole('textbox');

      if (typed) await user.type(answerField(), typed);
      expect(submitButton()).toBeDisabled();
      await user.keyboard('{Enter}');
      await user.click(submitButton());
      await settle();

      expect(screen.getByText('Question 1 of 1')).toBeInTheDocument();
      expect(answerField()).toHaveValue(typed);
      expect(gradeCalls(invoke)).toHaveLength(0);
    });

    it('enables the button once something other than white space is typed', async () => {
      stubAssessment();
      const { user } = renderAssessment();
      await screen.findByRole('textbox');

      await user.type(answerField(), ' ');
      expect(submitButton()).toBeDisabled();
      await user.type(answerField(), '3');
      expect(submitButton()).toBeEnabled();
    });

    it('takes three answers through "Next", "Next", "Finish" and shows the score and the corrections', async () => {
      const grading = deferred<null>();
      const invoke = stubAssessment({ grade: () => grading.promise });
      const { user } = renderAssessment();
      await screen.findByRole('textbox');

      expect(screen.getByText('Question 1 of 3')).toBeInTheDocument();
      expect(submitButton()).toHaveTextContent('Next');
      await answer(user, ' 32 ', 'Enter');
      expect(screen.getByText('Question 2 of 3')).toBeInTheDocument();
      // The field is emptied for the next question and keeps the focus Enter was pressed in.
      expect(answerField()).toHaveValue('');
      expect(answerField()).toHaveFocus();
      expect(submitButton()).toHaveTextContent('Next');
      await answer(user, '2/4', 'click');
      expect(screen.getByText('Question 3 of 3')).toBeInTheDocument();
      // A click on "Next" hands the focus back to the field, ready for the next answer.
      expect(answerField()).toHaveFocus();
      expect(submitButton()).toHaveTextContent('Finish');
      await answer(user, 'TRIANGLE', 'click');

      // The result view shows at once, saving, with its buttons held back.
      const heading = screen.getByRole('heading', { level: 1, name: 'Assessment Complete' });
      expect(heading).toHaveFocus();
      expect(screen.getByRole('status')).toHaveTextContent(/^Saving results…$/);
      expect(screen.getByRole('button', { name: 'Back to Learn' })).toBeDisabled();
      expect(screen.getByRole('button', { name: 'Home' })).toBeDisabled();
      expect(screen.queryByRole('textbox')).toBeNull();

      expect(resultLines()).toEqual([`Topic: ${kTopic}`, 'Score: 2 / 3', 'Saving results…']);
      const paragraphs = [...document.querySelectorAll('.assessment-container > p')];
      expect(paragraphs[0].querySelector('b')?.textContent).toBe(kTopic);
      expect(paragraphs[1].querySelector('b')?.textContent).toBe('2 / 3');

      const entries = [...document.querySelectorAll('.results-list > .result-item')];
      expect(entries.map((entry) => [entry.className, [...entry.children].map((p) => p.textContent)])).toEqual([
        ['result-item correct', ['Q1: What is 25? Answer as a whole number.', 'Your answer: 32']],
        ['result-item incorrect', ['Q2: Simplify 2/4, in lowest terms.', 'Your answer: 2/4', 'Correct answer: 1/2']],
        ['result-item correct', ['Q3: Name the shape with three sides.', 'Your answer: TRIANGLE']],
      ]);
      expect(entries[0].querySelector('p > b')?.textContent).toBe('Q1:');
      expect(entries[0].querySelector('sup')?.textContent).toBe('5');

      expect(gradeCalls(invoke)).toEqual([
        [
          'grade_assessment',
          {
            app_data_dir: kAppDataDir,
            results: [
              { topic: kTopic, correct: true },
              { topic: kTopic, correct: false },
              { topic: kTopic, correct: true },
            ],
          },
        ],
      ]);

      grading.resolve(null);
      await waitFor(() => expect(screen.getByRole('button', { name: 'Home' })).toBeEnabled());
      expect(screen.getByRole('button', { name: 'Back to Learn' })).toBeEnabled();
      expect(screen.queryByText('Saving results…')).toBeNull();
      expect(resultLines()).toEqual([`Topic: ${kTopic}`, 'Score: 2 / 3']);
      expect(gradeCalls(invoke)).toHaveLength(1);
      expect(vi.mocked(resolveAppDataDir)).toHaveBeenCalledTimes(2);
    });

    it.each([
      { button: 'Back to Learn', destination: '/learn' },
      { button: 'Home', destination: '/' },
    ])('"$button" on the results goes to $destination', async ({ button, destination }) => {
      stubAssessment({ pairs: kPairs.slice(0, 1) });
      const { user } = renderAssessment();
      await screen.findByRole('textbox');
      await answer(user, '32');

      await waitFor(() => expect(screen.getByRole('button', { name: button })).toBeEnabled());
      await user.click(screen.getByRole('button', { name: button }));

      await expectPushedTo(destination);
    });

    it('"Cancel" leaves for /learn and grades nothing', async () => {
      const invoke = stubAssessment();
      const { user } = renderAssessment();
      await screen.findByRole('textbox');
      await answer(user, '32');
      await user.type(answerField(), '1/2');

      await user.click(screen.getByRole('button', { name: 'Cancel' }));

      await expectPushedTo('/learn');
      expect(gradeCalls(invoke)).toHaveLength(0);
    });

    it('replaces the results with the error view when grading fails', async () => {
      const grading = deferred<null>();
      stubAssessment({ pairs: kPairs.slice(0, 1), grade: () => grading.promise });
      const { user } = renderAssessment();
      await screen.findByRole('textbox');
      await answer(user, '32');
      await waitFor(() => expect(resultLines()).toContain('Score: 1 / 1'));

      grading.reject('Failed to update knowledge: Request failed: connection refused');

      const message = await screen.findByText('Failed to update knowledge: Request failed: connection refused');
      expect(message).toHaveClass('error');
      expect(screen.getByRole('heading', { level: 1 }).textContent).toBe('Assessment');
      expect(screen.queryByText(/Score/)).toBeNull();
      expect(document.querySelector('.results-list')).toBeNull();
      expect(screen.getAllByRole('button').map((button) => button.textContent)).toEqual(['Back']);
      await user.click(screen.getByRole('button', { name: 'Back' }));
      await expectPushedTo('/learn');
    });
  });

  describe('grading is sent once', () => {
    // Two key presses handled before the screen redraws both see the question they were pressed on.
    function pressEnterTwiceBeforeRedraw() {
      act(() => {
        fireEvent.keyDown(answerField(), { key: 'Enter' });
        fireEvent.keyDown(answerField(), { key: 'Enter' });
      });
    }

    it('when Enter is pressed twice on the last question', async () => {
      const invoke = stubAssessment({ pairs: kPairs.slice(0, 1) });
      const { user } = renderAssessment();
      await screen.findByRole('textbox');
      await user.type(answerField(), '32');

      pressEnterTwiceBeforeRedraw();
      await screen.findByRole('heading', { name: 'Assessment Complete' });
      await waitFor(() => expect(screen.getByRole('button', { name: 'Home' })).toBeEnabled());

      expect(gradeCalls(invoke)).toHaveLength(1);
    });

    it('when "Finish" is double-clicked', async () => {
      const invoke = stubAssessment({ pairs: kPairs.slice(0, 1) });
      const { user } = renderAssessment();
      await screen.findByRole('textbox');
      await user.type(answerField(), '32');

      await user.dblClick(submitButton());
      await waitFor(() => expect(screen.getByRole('button', { name: 'Home' })).toBeEnabled());

      expect(gradeCalls(invoke)).toHaveLength(1);
    });

    it('and a double Enter on an earlier question skips none', async () => {
      stubAssessment();
      renderAssessment();
      await screen.findByRole('textbox');
      fireEvent.change(answerField(), { target: { value: '32' } });

      pressEnterTwiceBeforeRedraw();

      expect(screen.getByText('Question 2 of 3')).toBeInTheDocument();
      expect(answerField()).toHaveValue('');
    });
  });

  describe('"Show Answer"', () => {
    it.each([
      { username: 'brix', offered: true },
      { username: 'Brix', offered: false },
      { username: 'brix ', offered: false },
      { username: 'ada', offered: false },
    ])('is offered to "$username": $offered', async ({ username, offered }) => {
      stubAssessment({ username });
      renderAssessment();
      await screen.findByRole('textbox');

      expect(within(questionCard()).queryByText('Show Answer') !== null).toBe(offered);
      expect(document.querySelector('details') !== null).toBe(offered);
    });

    it('shows the expected answer, and starts closed on every question', async () => {
      stubAssessment({ username: 'brix', pairs: [kPairs[1], { question: 'Square x.', answer: 'x<sup>2</sup>' }] });
      const { user } = renderAssessment();
      await screen.findByRole('textbox');

      const disclosure = () => questionCard().querySelector('details')!;
      expect(disclosure()).not.toHaveAttribute('open');
      expect(disclosure().querySelector('summary')?.textContent).toBe('Show Answer');
      await user.click(within(questionCard()).getByText('Show Answer'));
      expect(disclosure()).toHaveAttribute('open');
      expect(disclosure().querySelector('p')?.textContent).toBe('1/2');
      // Opening it is all it does: the question stays, nothing is typed or sent.
      expect(screen.getByText('Question 1 of 2')).toBeInTheDocument();
      expect(answerField()).toHaveValue('');

      await answer(user, '1/2');

      expect(screen.getByText('Question 2 of 2')).toBeInTheDocument();
      expect(disclosure()).not.toHaveAttribute('open');
      expect(disclosure().querySelector('p sup')?.textContent).toBe('2');
    });
  });

  describe('markup from the question service', () => {
    // Each hostile piece would mark the page if it ever ran (inline handlers run in the page's own
    // scope, so the mark goes on the document), or restyle the page outside the text.
    const kHostile = [
      '<script>document.body.dataset.pwned = "script"</script>',
      '<img src="missing.png" onerror="document.body.dataset.pwned = \'onerror\'">',
      '<b onclick="document.body.dataset.pwned = \'onclick\'">tap</b>',
      '<a href="javascript:document.body.dataset.pwned = \'link\'">link</a>',
      '<style>.assessment-container h1 { color: red; }</style>',
    ].join(' ');

    // A mark left by a failing case must not be blamed on the next one.
    afterEach(() => {
      delete document.body.dataset.pwned;
    });

    function expectNothingRuns(root: ParentNode) {
      for (const image of root.querySelectorAll('img')) image.dispatchEvent(new Event('error'));
      for (const element of root.querySelectorAll('b, a')) (element as HTMLElement).click();
      expect(document.body.dataset.pwned).toBeUndefined();
      expect(root.querySelector('script, style')).toBeNull();
      expect(root.querySelector('[onerror], [onclick]')).toBeNull();
      expect(root.querySelector('a')?.getAttribute('href') ?? null).toBeNull();
    }

    it('keeps formatting and removes what could run, in every place a text is shown', async () => {
      const pair = { question: `Compute 2<sup>5</sup>. ${kHostile}`, answer: `3<sub>2</sub> ${kHostile}` };
      stubAssessment({ username: 'brix', pairs: [pair] });
      const { user } = renderAssessment();
      await screen.findByRole('textbox');

      // The question and the revealed answer.
      const question = questionCard().querySelector(':scope > p')!;
      expect(question.querySelector('sup')?.textContent).toBe('5');
      expect(question.textContent).toContain('Compute 25.');
      const revealed = questionCard().querySelector('details p')!;
      expect(revealed.querySelector('sub')?.textContent).toBe('2');
      expectNothingRuns(questionCard());

      await answer(user, 'wrong');

      // The result entry shows both again, the answer as the correction.
      const entry = (await screen.findByText(/^Your answer: /)).closest('.result-item')!;
      expect(entry.querySelector('sup')?.textContent).toBe('5');
      expect(
        within(entry as HTMLElement)
          .getByText(/^Correct answer:/)
          .querySelector('sub')?.textContent,
      ).toBe('2');
      expectNothingRuns(entry);
    });

    it("shows the student's own answer as plain text", async () => {
      stubAssessment({ pairs: kPairs.slice(0, 1) });
      const { user } = renderAssessment();
      await screen.findByRole('textbox');

      await answer(user, '<b>32</b> <img src=x onerror="document.body.dataset.pwned = 1">');

      const own = await screen.findByText(/^Your answer: /);
      expect(own.textContent).toBe('Your answer: <b>32</b> <img src=x onerror="document.body.dataset.pwned = 1">');
      expect(own.children).toHaveLength(0);
      expect(document.body.dataset.pwned).toBeUndefined();
    });
  });
});
