import { lazy, Suspense, useCallback, useEffect, useRef, useState, type ReactNode } from 'react';
import { useNavigate } from '../app/router';
import type { SkillProgressionWithDate } from '../lib/records';
import { useAppCommand } from '../lib/useAppCommand';
import { toChartPoints } from './chartPoints';
import { useFocusOnArrival } from './useFocusOnArrival';

// The chart library is most of the bundle's script; loaded only when a chart is first drawn, it is
// neither fetched nor parsed at launch, when the first screen is all a student waits for.
const ProgressChart = lazy(() => import('./ProgressChart').then((module) => ({ default: module.ProgressChart })));

export function ProgressScreen() {
  const navigate = useNavigate();
  const { call } = useAppCommand();
  const focusOnArrival = useFocusOnArrival<HTMLHeadingElement>();
  const [skills, setSkills] = useState<string[]>([]);
  const [selectedSkill, setSelectedSkill] = useState('');
  const [history, setHistory] = useState<SkillProgressionWithDate[]>([]);
  const [loadingSkills, setLoadingSkills] = useState(true);
  const [loadingHistory, setLoadingHistory] = useState(false);
  const [error, setError] = useState<string | null>(null);
  // Numbers the history calls, so only the answer for the skill chosen last is drawn.
  const latestHistoryCall = useRef(0);

  // Quick changes of the drop-down start overlapping calls whose answers may come back in any
  // order. Drawing whichever came last could leave one skill's chart under another skill's name,
  // so an answer (or failure) for a skill no longer chosen is dropped, and "Loading history..."
  // stays until the chosen skill's own answer is in.
  // The same function for the life of the screen (it reads only a ref, state setters and call), so
  // the effect below that calls it runs once per visit.
  const showHistory = useCallback(
    async (skill: string) => {
      const number = ++latestHistoryCall.current;
      const current = () => number === latestHistoryCall.current;
      setLoadingHistory(true);
      try {
        const records = await call<SkillProgressionWithDate[]>('handle_fetch_skill_history', { skill_name: skill });
        if (!current()) return;
        setHistory(records);
      } catch (failure) {
        if (!current()) return;
        setError(errorText(failure));
      }
      setLoadingHistory(false);
    },
    [call],
  );

  function chooseSkill(skill: string) {
    // The list may name a skill twice; picking its repeat is no new choice and fetches nothing.
    if (skill === selectedSkill) return;
    setSelectedSkill(skill);
    if (skill) void showHistory(skill);
  }

  // Fetched on every visit, and the first skill chosen afresh each time.
  useEffect(() => {
    void (async () => {
      try {
        const names = await call<string[]>('handle_fetch_historical_skills');
        setSkills(names);
        if (names.length > 0) {
          setSelectedSkill(names[0]);
          if (names[0]) void showHistory(names[0]);
        }
      } catch (failure) {
        setError(errorText(failure));
      }
      setLoadingSkills(false);
    })();
  }, [call, showHistory]);

  let content: ReactNode;
  if (loadingSkills) {
    content = <p role="status">Loading skills...</p>;
  } else if (error !== null) {
    // A failure of either call replaces everything under the heading, the way out included.
    content = <p role="status">Error: {error}</p>;
  } else {
    content = (
      <>
        <label>
          Select Skill:
          <select
            className="skill-dropdown"
            value={selectedSkill}
            onChange={(event) => chooseSkill(event.target.value)}
          >
            {skills.map((skill, index) => (
              // By position: the service's list is shown as it comes, repeats included.
              <option key={index} value={skill}>
                {skill}
              </option>
            ))}
          </select>
        </label>
        <HistoryPart loading={loadingHistory} history={history} skill={selectedSkill} />
        <button type="button" className="navoptions" onClick={() => navigate('/')}>
          Home
        </button>
      </>
    );
  }

  // The heading leads every state, so the element that took the focus on arrival stays.
  return (
    <main className="progress-container">
      <h1 ref={focusOnArrival} tabIndex={-1}>
        Progress History
      </h1>
      {content}
    </main>
  );
}

function HistoryPart({
  loading,
  history,
  skill,
}: {
  loading: boolean;
  history: SkillProgressionWithDate[];
  skill: string;
}) {
  if (loading) return <p role="status">Loading history...</p>;
  if (history.length === 0) return <p>No historical data for this skill.</p>;
  return (
    <div className="chart-wrapper">
      {/* The wrapper holds the chart's room while the library loads, so nothing below it moves. */}
      <Suspense fallback={null}>
        <ProgressChart points={toChartPoints(history)} label={`Progression of ${skill} over time`} />
      </Suspense>
    </div>
  );
}

/** Commands reject with their error text; anything else thrown on the way is shown by its message. */
function errorText(failure: unknown): string {
  return failure instanceof Error ? failure.message : String(failure);
}
