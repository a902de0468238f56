import { useCallback, useEffect, useRef, useState, type KeyboardEvent } from 'react';
import { useLocation, useNavigate } from '../app/router';
import { invokeCommand } from '../lib/bridge';
import type { AssesmentResult, Info, QuestionPair } from '../lib/records';
import { useAppCommand } from '../lib/useAppCommand';
import { Markup } from './Markup';
import { ErrorText } from './ErrorText';
import { useFocusOnArrival } from './useFocusOnArrival';

/** How many questions one assessment asks of the question service. */
const questionsPerAssessment = 5;

// The one account that is offered "Show Answer", for trying the question service out. A build-time
// setting: build the UI with VITE_ANSWER_REVEAL_USERNAME=<username> in the environment (or in
// ui/.env), e.g. `VITE_ANSWER_REVEAL_USERNAME=teacher npm run build`, to offer it to another account.
const answerRevealUsername: string = import.meta.env.VITE_ANSWER_REVEAL_USERNAME ?? 'brix';

interface AssessmentItem {
  pair: QuestionPair;
  /** Trimmed, in the letter case the student typed; empty until answered. */
  userAnswer: string;
  /** null until answered. */
  correct: boolean | null;
}

/**
 * Outer white space and letter case are forgiven on both sides; everything else must match,
 * inner spacing included. The expected answer is compared as the service sent it, so a markup
 * answer can only be matched by typing its markup.
 */
function isRightAnswer(typed: string, expected: string) {
  return typed.trim().toLowerCase() === expected.trim().toLowerCase();
}

/** The topic the learn screen sent along; anything else counts as none. */
function topicFromNavigation(state: unknown): string {
  if (typeof state === 'object' && state !== null && 'topic' in state && typeof state.topic === 'string') {
    return state.topic;
  }
  return '';
}

export function AssessmentScreen() {
  const navigate = useNavigate();
  const location = useLocation();
  const { call, withAppDataDir } = useAppCommand();
  const focusOnArrival = useFocusOnArrival<HTMLHeadingElement>();
  const focusOnResults = useFocusOnArrival<HTMLHeadingElement>();
  const focusOnAnswerField = useFocusOnArrival<HTMLInputElement>();
  // The field stays the same element from question to question; after a click on "Next" the focus
  // is handed back to it, so the student types the next answer without reaching for the mouse.
  const answerField = useRef<HTMLInputElement | null>(null);
  const attachAnswerField = useCallback(
    (element: HTMLInputElement | null) => {
      answerField.current = element;
      focusOnAnswerField(element);
    },
    [focusOnAnswerField],
  );
  const [topic] = useState(() => topicFromNavigation(location.state));
  const [items, setItems] = useState<AssessmentItem[]>([]);
  const [currentIndex, setCurrentIndex] = useState(0);
  const [answer, setAnswer] = useState('');
  const [loading, setLoading] = useState(true);
  const [saving, setSaving] = useState(false);
  const [finished, setFinished] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [account, setAccount] = useState<Info | null>(null);
  // Set by the submission of the last answer. Two Enter presses (or clicks) can both be handled
  // before the screen has redrawn, each seeing the last question still on show; this is what keeps
  // the second from grading the assessment a second time.
  const gradingStarted = useRef(false);

  useEffect(() => {
    if (!topic) {
      navigate('/learn');
      return;
    }
    void (async () => {
      try {
        // Both with the one directory resolved for them.
        const [generated, details] = await withAppDataDir(async (appDataDir) => {
          const pairs = await invokeCommand<QuestionPair[]>('generate_assessment', {
            app_data_dir: appDataDir,
            topic,
            amount: questionsPerAssessment,
          });
          const items = pairs.map((pair): AssessmentItem => ({ pair, userAnswer: '', correct: null }));
          return [items, await invokeCommand<Info>('get_account_details', { app_data_dir: appDataDir })] as const;
        });
        setItems(generated);
        setAccount(details);
      } catch (failure) {
        setError(String(failure));
      }
      setLoading(false);
    })();
    // Once per visit: the topic is fixed for the life of the screen, and neither the router's
    // navigate nor withAppDataDir ever changes, so none of them starts the effect again.
  }, [navigate, topic, withAppDataDir]);

  async function grade(answered: AssessmentItem[]) {
    try {
      const results: AssesmentResult[] = answered.map((item) => ({ topic, correct: item.correct === true }));
      await call('grade_assessment', { results });
    } catch (failure) {
      setError(String(failure));
    }
    setSaving(false);
  }

  function submit() {
    const item = items[currentIndex];
    const typed = answer.trim();
    if (gradingStarted.current || !item || typed === '') return;

    const answered = items.slice();
    answered[currentIndex] = { pair: item.pair, userAnswer: typed, correct: isRightAnswer(typed, item.pair.answer) };
    setItems(answered);
    setAnswer('');
    if (currentIndex + 1 < answered.length) {
      setCurrentIndex(currentIndex + 1);
      answerField.current?.focus();
      return;
    }
    // The result view replaces the question view at once, saving until grading has answered.
    gradingStarted.current = true;
    setFinished(true);
    setSaving(true);
    void grade(answered);
  }

  function submitOnEnter(event: KeyboardEvent<HTMLInputElement>) {
    // An Enter that confirms an input method's composition belongs to the typing, not to us.
    if (event.key !== 'Enter' || event.nativeEvent.isComposing) return;
    event.preventDefault();
    submit();
  }

  // Entering without a topic: nothing to show while the screen sends the student back to choose one.
  if (!topic) return <main className="assessment-container" />;

  const topicHeading = (
    <h1 ref={focusOnArrival} tabIndex={-1}>
      {`Assessment: ${topic}`}
    </h1>
  );

  if (loading) {
    return (
      <main className="assessment-container">
        {topicHeading}
        <p role="status">Generating questions…</p>
      </main>
    );
  }

  if (error !== null) {
    return (
      <main className="assessment-container">
        <h1 ref={focusOnArrival} tabIndex={-1}>
          Assessment
        </h1>
        <ErrorText text={error} />
        <button type="button" onClick={() => navigate('/learn')}>
          Back
        </button>
      </main>
    );
  }

  if (finished) {
    const score = items.filter((item) => item.correct === true).length;
    return (
      <main className="assessment-container">
        {/* The answer field that held the focus is gone: hand it to the result's heading. */}
        <h1 ref={focusOnResults} tabIndex={-1}>
          Assessment Complete
        </h1>
        <p>
          Topic: <b>{topic}</b>
        </p>
        <p>
          Score: <b>{`${score} / ${items.length}`}</b>
        </p>
        <div className="results-list">
          {items.map((item, index) => (
            <div key={index} className={`result-item ${item.correct === true ? 'correct' : 'incorrect'}`}>
              <p>
                <b>{`Q${index + 1}:`}</b> <Markup html={item.pair.question} />
              </p>
              {/* The student's own text, never markup. */}
              <p>Your answer: {item.userAnswer}</p>
              {item.correct !== true && (
                <p>
                  Correct answer: <Markup html={item.pair.answer} />
                </p>
              )}
            </div>
          ))}
        </div>
        {saving && <p role="status">Saving results…</p>}
        <button type="button" disabled={saving} onClick={() => navigate('/learn')}>
          Back to Learn
        </button>
        <button type="button" disabled={saving} onClick={() => navigate('/')}>
          Home
        </button>
      </main>
    );
  }

  // The service answered with no questions: there is nothing to ask and nothing to grade.
  if (items.length === 0) {
    return (
      <main className="assessment-container">
        {topicHeading}
        <p role="status">No questions are available for this topic right now.</p>
        <button type="button" onClick={() => navigate('/learn')}>
          Back
        </button>
      </main>
    );
  }

  const item = items[currentIndex];
  const isLast = currentIndex + 1 === items.length;
  const mayRevealAnswers = account !== null && account.username === answerRevealUsername;
  return (
    <main className="assessment-container">
      {topicHeading}
      <p>{`Question ${currentIndex + 1} of ${items.length}`}</p>
      <div className="question-card">
        <h2>Question</h2>
        <Markup as="p" html={item.pair.question} />
        <label htmlFor="answer-input">Your answer:</label>
        <input
          id="answer-input"
          type="text"
          ref={attachAnswerField}
          value={answer}
          onChange={(event) => setAnswer(event.target.value)}
          onKeyDown={submitOnEnter}
        />
        <button type="button" disabled={answer.trim() === ''} onClick={submit}>
          {isLast ? 'Finish' : 'Next'}
        </button>
        {mayRevealAnswers && (
          // Keyed by question: a disclosure left open must not show the next question's answer.
          <details key={currentIndex}>
            <summary>Show Answer</summary>
            <Markup as="p" html={item.pair.answer} />
          </details>
        )}
      </div>
      <button type="button" onClick={() => navigate('/learn')}>
        Cancel
      </button>
    </main>
  );
}
