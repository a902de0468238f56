import { useEffect, useState } from 'react';
import { useNavigate } from '../app/router';
import { useAppCommand } from '../lib/useAppCommand';
import { ErrorText } from './ErrorText';
import { useFocusOnArrival } from './useFocusOnArrival';

export function LearnScreen() {
  const navigate = useNavigate();
  const { call } = useAppCommand();
  const focusOnArrival = useFocusOnArrival<HTMLHeadingElement>();
  const [topics, setTopics] = useState<string[]>([]);
  const [selectedTopic, setSelectedTopic] = useState('');
  const [loading, setLoading] = useState(true);
  const [error, setError] = useState<string | null>(null);

  // Fetched on every visit, and the first topic chosen afresh each time.
  useEffect(() => {
    void (async () => {
      try {
        const names = await call<string[]>('handle_fetch_topics');
        setTopics(names);
        if (names.length > 0) setSelectedTopic(names[0]);
      } catch (failure) {
        setError(String(failure));
      }
      setLoading(false);
    })();
  }, [call]);

  function startAssessment() {
    if (!selectedTopic) return;
    navigate('/assessment', { state: { topic: selectedTopic } });
  }

  // Every state starts with the same heading, so the element that took the focus on arrival stays.
  const heading = (
    <h1 ref={focusOnArrival} tabIndex={-1}>
      Learn
    </h1>
  );

  if (loading) {
    return (
      <main className="learn-container">
        {heading}
        <p role="status">Loading topics…</p>
      </main>
    );
  }

  // Without topics there is nothing to start, and nothing to retry with but leaving the screen.
  if (error !== null) {
    return (
      <main className="learn-container">
        {heading}
        <ErrorText text={error} />
      </main>
    );
  }

  return (
    <main className="learn-container">
      {heading}
      <label htmlFor="topic-select">Select a topic:</label>
      <select id="topic-select" value={selectedTopic} onChange={(event) => setSelectedTopic(event.target.value)}>
        {topics.map((topic, index) => (
          // By position: the service's list is shown as it comes, repeats included.
          <option key={index} value={topic}>
            {topic}
          </option>
        ))}
      </select>
      <button type="button" disabled={!selectedTopic} onClick={startAssessment}>
        Start Assessment
      </button>
      <button type="button" onClick={() => navigate('/')}>
        Home
      </button>
    </main>
  );
}
