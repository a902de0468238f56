import { render, screen, waitFor } from '@testing-library/preact';
import userEvent from '@testing-library/user-event';
import { MemoryRouter, useLocation, useNavigationType, useRoutes } from '../app/router';
import { describe, expect, it, vi } from 'vitest';
import { arrivalFailures, deferred, kAppDataDir, stubNative } from '../test/fakeNative';
import { expectPushedTo, renderScreen } from '../test/renderScreen';
import { LearnScreen } from './LearnScreen';

vi.mock('../lib/bridge');

const kTopics = ['Addition', 'Exponents', 'Fractions'];

// Stands in for the assessment screen: shows how it was reached and the state it was handed.
function AssessmentProbe() {
  const location = useLocation();
  const how = useNavigationType();
  return <output data-testid="assessment-probe">{`${how} ${JSON.stringify(location.state)}`}</output>;
}

function LearnThenAssessment() {
  return useRoutes([
    { path: '/learn', element: <LearnScreen /> },
    { path: '/assessment', element: <AssessmentProbe /> },
  ]);
}

function renderLearnBeforeAssessment() {
  const user = userEvent.setup();
  render(
    <MemoryRouter initialEntries={['/learn']}>
      <LearnThenAssessment />
    </MemoryRouter>,
  );
  return { user };
}

describe('LearnScreen', () => {
  it('shows "Loading topics…" until the topics arrive, then offers them with the first chosen', async () => {
    const topics = deferred<string[]>();
    const invoke = stubNative({ handle_fetch_topics: () => topics.promise });

    renderScreen('/learn', <LearnScreen />);
    const heading = screen.getByRole('heading', { level: 1, name: 'Learn' });
    expect(screen.getByRole('main')).toHaveClass('learn-container');
    expect(screen.getByRole('status')).toHaveTextContent(/^Loading topics…$/);
    expect(heading).toHaveFocus();
    expect(screen.queryByRole('combobox')).toBeNull();
    topics.resolve(kTopics);

    const select = await screen.findByRole('combobox', { name: 'Select a topic:' });
    expect(select).toHaveAttribute('id', 'topic-select');
    expect(select).toHaveValue('Addition');
    expect(
      screen.getAllByRole<HTMLOptionElement>('option').map((option) => [option.value, option.textContent]),
    ).toEqual(kTopics.map((topic) => [topic, topic]));
    expect(screen.getByRole('button', { name: 'Start Assessment' })).toBeEnabled();
    expect(screen.getByRole('button', { name: 'Home' })).toBeEnabled();
    expect(screen.queryByRole('status')).toBeNull();
    // The heading that took the focus on arrival keeps it.
    expect(heading).toHaveFocus();
    expect(invoke.mock.calls).toEqual([['handle_fetch_topics', { app_data_dir: kAppDataDir }]]);
  });

  it('starts the assessment on the chosen topic, handing it over in the navigation state', async () => {
    stubNative({ handle_fetch_topics: () => kTopics });
    const { user } = renderLearnBeforeAssessment();

    await user.selectOptions(await screen.findByRole('combobox'), 'Fractions');
    await user.click(screen.getByRole('button', { name: 'Start Assessment' }));

    expect((await screen.findByTestId('assessment-probe')).textContent).toBe('PUSH {"topic":"Fractions"}');
  });

  it('starts on the first topic without the student choosing', async () => {
    stubNative({ handle_fetch_topics: () => kTopics });
    const { user } = renderLearnBeforeAssessment();

    await user.click(await screen.findByRole('button', { name: 'Start Assessment' }));

    expect((await screen.findByTestId('assessment-probe')).textContent).toBe('PUSH {"topic":"Addition"}');
  });

  it('with no topics offers an empty drop-down and no start, but "Home" still works', async () => {
    stubNative({ handle_fetch_topics: () => [] });
    const { user } = renderScreen('/learn', <LearnScreen />);

    await screen.findByRole('combobox', { name: 'Select a topic:' });
    expect(screen.queryAllByRole('option')).toHaveLength(0);
    const start = screen.getByRole('button', { name: 'Start Assessment' });
    expect(start).toBeDisabled();
    await user.click(start);
    expect(screen.queryByTestId('elsewhere')).toBeNull();

    await user.click(screen.getByRole('button', { name: 'Home' }));
    await expectPushedTo('/');
  });

  it('"Home" goes to "/"', async () => {
    stubNative({ handle_fetch_topics: () => kTopics });
    const { user } = renderScreen('/learn', <LearnScreen />);

    await user.click(await screen.findByRole('button', { name: 'Home' }));

    await expectPushedTo('/');
  });

  it.each(arrivalFailures('handle_fetch_topics'))(
    'when $failing fails shows only the heading and the error text',
    async ({ commands, directory, error }) => {
      stubNative(commands, directory);

      renderScreen('/learn', <LearnScreen />);

      await waitFor(() => expect(screen.getByRole('status')).toHaveTextContent(error));
      const message = screen.getByRole('status');
      expect(message.tagName).toBe('P');
      expect(message).toHaveClass('error');
      expect(message.textContent).toBe(error);
      expect(screen.getByRole('main').textContent).toBe(`Learn${error}`);
      expect(screen.queryByRole('button')).toBeNull();
      expect(screen.queryByRole('combobox')).toBeNull();
    },
  );
});
