import { act, screen, waitFor, within } from '@testing-library/preact';
import type { UserEvent } from '@testing-library/user-event';
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import type { SkillProgressionWithDate } from '../lib/records';
import { arrivalFailures, deferred, kAppDataDir, stubNative, type ArrivalFailure } from '../test/fakeNative';
import { expectPushedTo, renderScreen } from '../test/renderScreen';
import { formatTickDate, formatTooltipTime, formatTooltipValue, toChartPoints } from './chartPoints';
import { ProgressScreen } from './ProgressScreen';

vi.mock('../lib/bridge');

// The screen loads its chart module on first use. Loaded once here, the first test to draw a chart
// waits for the screen, not for the chart library to be transformed.
beforeAll(async () => {
  await import('./ProgressChart');
});

// jsdom does no layout: the chart's responsive container measures a width of 0 and draws nothing.
// Give every element the wrapper's width and let the container's size watcher exist.
beforeEach(() => {
  vi.stubGlobal(
    'ResizeObserver',
    class {
      observe() {}
      unobserve() {}
      disconnect() {}
    },
  );
  vi.spyOn(HTMLElement.prototype, 'clientWidth', 'get').mockReturnValue(800);
});

afterEach(() => {
  vi.unstubAllGlobals();
});

const record = (recordedAt: string, progression: number, skillName = 'Fractions'): SkillProgressionWithDate => ({
  skill_name: skillName,
  progression,
  recorded_at: recordedAt,
});

const localDate = (text: string) => new Date(text).toLocaleDateString();
const localDateTime = (text: string) => new Date(text).toLocaleString();

/** The labels under the time axis, left to right. */
function timeTicks() {
  const axis = document.querySelector('.recharts-xAxis-tick-labels');
  return [...(axis?.querySelectorAll('text') ?? [])].map((tick) => tick.textContent);
}

/** The labels beside the mastery axis, bottom to top. */
function masteryTicks() {
  const axis = document.querySelector('.recharts-yAxis-tick-labels');
  return [...(axis?.querySelectorAll('text') ?? [])].map((tick) => tick.textContent);
}

/** The tooltip's heading and its one row, as shown now. */
function tooltip() {
  const shown = document.querySelector('.recharts-default-tooltip');
  return [
    shown?.querySelector('.recharts-tooltip-label')?.textContent ?? '',
    shown?.querySelector('.recharts-tooltip-item')?.textContent ?? '',
  ];
}

/**
 * Walks the chart's points as a keyboard user does: focusing the chart shows the first point's
 * tooltip, each right arrow the next one's. Consecutive points must differ in their tooltips, which
 * is how the walk knows the chart has moved on.
 */
async function readTooltips(user: UserEvent, count: number) {
  const shownAfter = (before: string) =>
    waitFor(() => {
      const now = tooltip();
      expect(now.join('|')).not.toBe(before);
      return now;
    });
  act(() => screen.getByRole('application').focus());
  const seen = [await shownAfter('|')];
  while (seen.length < count) {
    const before = seen.at(-1)!.join('|');
    await user.keyboard('{ArrowRight}');
    seen.push(await shownAfter(before));
  }
  return seen;
}

describe('toChartPoints', () => {
  it.each([
    {
      name: 'sorts records received out of time order, earliest first',
      history: [
        record('2024-03-02T09:00:00Z', 0.3),
        record('2024-01-15T09:00:00Z', 0.1),
        record('2024-02-20T09:00:00Z', 0.2),
      ],
      progressions: [0.1, 0.2, 0.3],
    },
    {
      name: 'keeps records with equal times in the order received',
      history: [
        record('2024-05-01T08:00:00Z', 0.7),
        record('2024-05-01T08:00:00Z', 0.4),
        record('2024-04-30T08:00:00Z', 0.2),
        record('2024-05-01T08:00:00Z', 0.9),
      ],
      progressions: [0.2, 0.7, 0.4, 0.9],
    },
    {
      // The text sorts the other way round: the order is the instant's, not the text's.
      name: 'orders by the instant a time zone offset gives',
      history: [record('2024-06-01T12:00:00+03:00', 0.6), record('2024-06-01T10:00:00Z', 0.5)],
      progressions: [0.6, 0.5],
    },
    {
      name: 'puts records with unreadable dates after every dated one, in the order received',
      history: [
        record('yesterday', 0.8),
        record('2024-02-01T00:00:00Z', 0.2),
        record('', 0.5),
        record('2024-01-01T00:00:00Z', 0.1),
      ],
      progressions: [0.1, 0.2, 0.8, 0.5],
    },
    { name: 'draws nothing for no records', history: [], progressions: [] },
  ])('$name', ({ history, progressions }) => {
    const received = structuredClone(history);

    const points = toChartPoints(history);

    expect(points.map((point) => point.progression)).toEqual(progressions);
    // The screen's state is handed in: it must come out as it went in.
    expect(history).toEqual(received);
  });

  it('reads each date as milliseconds since 1970 UTC', () => {
    expect(toChartPoints([record('2024-01-01T00:00:01.5Z', 0.25)])).toEqual([
      { time: Date.UTC(2024, 0, 1, 0, 0, 1, 500), progression: 0.25 },
    ]);
  });
});

describe('chart labels', () => {
  it.each([
    { value: 0.5, shown: '0.500' },
    { value: 1, shown: '1.000' },
    { value: 0, shown: '0.000' },
    { value: 0.12345, shown: '0.123' },
    { value: 0.6666, shown: '0.667' },
    { value: 'n/a', shown: 'n/a' },
    { value: undefined, shown: '' },
  ])('the tooltip shows the value $value as "$shown"', ({ value, shown }) => {
    expect(formatTooltipValue(value)).toBe(shown);
  });

  it('shows a time as a local date on the axis and as local date and time in the tooltip', () => {
    const time = Date.parse('2024-07-04T15:30:00Z');
    expect(formatTickDate(time)).toBe(new Date(time).toLocaleDateString());
    expect(formatTooltipTime(time)).toBe(new Date(time).toLocaleString());
  });

  it.each([Infinity, NaN, undefined, 'soon'])('labels the unreadable time %s with empty text', (time) => {
    expect(formatTickDate(time)).toBe('');
    expect(formatTooltipTime(time)).toBe('');
  });
});

describe('ProgressScreen', () => {
  it('lists the skills, preselects the first and draws its history', async () => {
    const skills = deferred<string[]>();
    const history = deferred<SkillProgressionWithDate[]>();
    const invoke = stubNative({
      handle_fetch_historical_skills: () => skills.promise,
      handle_fetch_skill_history: () => history.promise,
    });

    renderScreen('/progress', <ProgressScreen />);
    const heading = screen.getByRole('heading', { level: 1, name: 'Progress History' });
    expect(heading).toHaveFocus();
    expect(screen.getByRole('status')).toHaveTextContent(/^Loading skills\.\.\.$/);
    expect(screen.queryByRole('combobox')).toBeNull();

    // The service's order and its repeats are kept.
    skills.resolve(['Fractions', 'Linear equations', 'Fractions']);
    const dropdown = await screen.findByRole('combobox', { name: /^Select Skill:/ });
    expect(dropdown).toHaveClass('skill-dropdown');
    expect(dropdown).toHaveValue('Fractions');
    const options = within(dropdown).getAllByRole<HTMLOptionElement>('option');
    expect(options.map((option) => [option.textContent, option.value])).toEqual([
      ['Fractions', 'Fractions'],
      ['Linear equations', 'Linear equations'],
      ['Fractions', 'Fractions'],
    ]);
    expect(screen.getByRole('status')).toHaveTextContent(/^Loading history\.\.\.$/);
    expect(screen.getByRole('button', { name: 'Home' })).toHaveClass('navoptions');

    history.resolve([record('2024-02-10T12:00:00Z', 0.5), record('2024-01-10T12:00:00Z', 0.25)]);

    const chart = await screen.findByRole('application', { name: 'Progression of Fractions over time' });
    expect(screen.queryByRole('status')).toBeNull();
    expect(screen.getByRole('main')).toHaveClass('progress-container');
    expect(chart.closest('.chart-wrapper')).not.toBeNull();
    expect(timeTicks()).toEqual([localDate('2024-01-10T12:00:00Z'), localDate('2024-02-10T12:00:00Z')]);
    expect(heading).toHaveFocus();
    expect(invoke.mock.calls).toEqual([
      ['handle_fetch_historical_skills', { app_data_dir: kAppDataDir }],
      ['handle_fetch_skill_history', { app_data_dir: kAppDataDir, skill_name: 'Fractions' }],
    ]);
  });

  it('draws records in time order, equal times as received, one dot each, on a fixed 0 to 1 scale', async () => {
    const history = [
      record('2024-03-01T10:00:00Z', 0.6),
      record('2024-01-01T10:00:00Z', 0.4),
      record('not a date', 0.55),
      record('2024-03-01T10:00:00Z', 0.5),
      record('2024-02-01T10:00:00Z', 0.45),
    ];
    stubNative({
      handle_fetch_historical_skills: () => ['Fractions'],
      handle_fetch_skill_history: () => history,
    });
    const { user } = renderScreen('/progress', <ProgressScreen />);
    await screen.findByRole('application');

    expect(timeTicks()).toEqual([
      localDate('2024-01-01T10:00:00Z'),
      localDate('2024-02-01T10:00:00Z'),
      localDate('2024-03-01T10:00:00Z'),
      localDate('2024-03-01T10:00:00Z'),
      '',
    ]);
    // One position per point, equally spaced, however far apart the records are in time.
    const dots = [...document.querySelectorAll('.recharts-line-dot')].map((dot) => Number(dot.getAttribute('cx')));
    expect(dots).toHaveLength(5);
    const gaps = dots.slice(1).map((x, index) => x - dots[index]);
    for (const gap of gaps) expect(gap).toBeCloseTo(gaps[0], 3);
    expect(gaps[0]).toBeGreaterThan(0);
    expect(masteryTicks()).toEqual(['0', '0.25', '0.5', '0.75', '1']);
    expect(await readTooltips(user, 5)).toEqual([
      [localDateTime('2024-01-01T10:00:00Z'), 'progression : 0.400'],
      [localDateTime('2024-02-01T10:00:00Z'), 'progression : 0.450'],
      [localDateTime('2024-03-01T10:00:00Z'), 'progression : 0.600'],
      [localDateTime('2024-03-01T10:00:00Z'), 'progression : 0.500'],
      ['', 'progression : 0.550'],
    ]);
  });

  it.each([
    { name: 'no skill has a history', skills: [], calls: ['handle_fetch_historical_skills'] },
    {
      name: 'the chosen skill has an empty history',
      skills: ['Fractions'],
      calls: ['handle_fetch_historical_skills', 'handle_fetch_skill_history'],
    },
  ])('says "No historical data for this skill." when $name', async ({ skills, calls }) => {
    const invoke = stubNative({
      handle_fetch_historical_skills: () => skills,
      handle_fetch_skill_history: () => [],
    });

    renderScreen('/progress', <ProgressScreen />);

    expect(await screen.findByText('No historical data for this skill.')).toBeInTheDocument();
    expect(within(screen.getByRole('combobox')).queryAllByRole('option')).toHaveLength(skills.length);
    expect(screen.queryByRole('application')).toBeNull();
    expect(document.querySelector('.chart-wrapper')).toBeNull();
    expect(screen.getByRole('button', { name: 'Home' })).toBeInTheDocument();
    expect(invoke.mock.calls.map(([name]) => name)).toEqual(calls);
  });

  it.each<ArrivalFailure>([
    ...arrivalFailures('handle_fetch_historical_skills', 'the skill list'),
    {
      // The skill list had loaded: the drop-down and "Home" go all the same.
      failing: 'the history',
      commands: {
        handle_fetch_historical_skills: () => ['Fractions'],
        handle_fetch_skill_history: () => {
          throw 'API error 404 Not Found: no data';
        },
      },
      directory: () => Promise.resolve(kAppDataDir),
      error: 'API error 404 Not Found: no data',
    },
    {
      failing: 'the history with an empty text',
      commands: {
        handle_fetch_historical_skills: () => ['Fractions'],
        handle_fetch_skill_history: () => {
          throw '';
        },
      },
      directory: () => Promise.resolve(kAppDataDir),
      error: '',
    },
  ])(
    'replaces everything under the heading with the error when $failing fails',
    async ({ commands, directory, error }) => {
      stubNative(commands, directory);

      renderScreen('/progress', <ProgressScreen />);

      await waitFor(() => expect(screen.getByRole('status').textContent).toMatch(/^Error: /));
      expect(screen.getByRole('status').textContent).toBe(`Error: ${error}`);
      expect(screen.getByRole('main').textContent).toBe(`Progress HistoryError: ${error}`);
      expect(screen.queryByRole('combobox')).toBeNull();
      expect(screen.queryByRole('button')).toBeNull();
    },
  );

  it('fetches and draws the history of the skill chosen next', async () => {
    const second = deferred<SkillProgressionWithDate[]>();
    const invoke = stubNative({
      handle_fetch_historical_skills: () => ['Fractions', 'Ratios & rates ÷'],
      handle_fetch_skill_history: ({ skill_name: skillName }) =>
        skillName === 'Fractions' ? [record('2024-01-01T10:00:00Z', 0.3)] : second.promise,
    });
    const { user } = renderScreen('/progress', <ProgressScreen />);
    await screen.findByRole('application');

    await user.selectOptions(screen.getByRole('combobox'), 'Ratios & rates ÷');

    expect(screen.getByRole('combobox')).toHaveValue('Ratios & rates ÷');
    expect(screen.getByRole('status')).toHaveTextContent('Loading history...');
    expect(screen.queryByRole('application')).toBeNull();
    expect(invoke).toHaveBeenLastCalledWith('handle_fetch_skill_history', {
      app_data_dir: kAppDataDir,
      skill_name: 'Ratios & rates ÷',
    });

    second.resolve([record('2025-06-01T10:00:00Z', 0.9, 'Ratios & rates ÷')]);
    await screen.findByRole('application', { name: 'Progression of Ratios & rates ÷ over time' });
    expect(timeTicks()).toEqual([localDate('2025-06-01T10:00:00Z')]);
    expect(invoke.mock.calls.filter(([name]) => name === 'handle_fetch_skill_history')).toHaveLength(2);
  });

  it('fetches nothing again when a repeat of the chosen name is picked', async () => {
    const invoke = stubNative({
      handle_fetch_historical_skills: () => ['Fractions', 'Decimals', 'Fractions'],
      handle_fetch_skill_history: () => [record('2024-01-01T10:00:00Z', 0.3)],
    });
    const { user } = renderScreen('/progress', <ProgressScreen />);
    const dropdown = await screen.findByRole('combobox');
    await screen.findByRole('application');

    await user.selectOptions(dropdown, within(dropdown).getAllByRole('option')[2]);

    expect(dropdown).toHaveValue('Fractions');
    expect(screen.getByRole('application')).toBeInTheDocument();
    expect(invoke.mock.calls.filter(([name]) => name === 'handle_fetch_skill_history')).toHaveLength(1);
  });

  // Quick changes of skill overlap their calls; whatever order the answers come back in, the chart
  // is the chosen skill's, and the earlier skill's answer, or failure, is dropped.
  it.each([
    { order: 'the earlier answer arrives last', first: 'chosen', late: 'answer' },
    { order: 'the earlier answer arrives first', first: 'earlier', late: 'answer' },
    { order: 'the earlier call fails last', first: 'chosen', late: 'failure' },
  ] as const)('draws only the chosen skill when $order', async ({ first, late }) => {
    const calls: Record<string, ReturnType<typeof deferred<SkillProgressionWithDate[]>>> = {
      Fractions: deferred(),
      Decimals: deferred(),
    };
    stubNative({
      handle_fetch_historical_skills: () => ['Fractions', 'Decimals'],
      handle_fetch_skill_history: ({ skill_name: skillName }) => calls[skillName as string].promise,
    });
    const { user } = renderScreen('/progress', <ProgressScreen />);
    await user.selectOptions(await screen.findByRole('combobox'), 'Decimals');

    const settleEarlier = async () => {
      if (late === 'answer') calls.Fractions.resolve([record('2024-01-01T10:00:00Z', 0.1, 'Fractions')]);
      else calls.Fractions.reject('API error 500 Internal Server Error: ');
      // Let the dropped answer reach the screen before looking.
      await act(() => new Promise<void>((done) => setTimeout(done, 0)));
    };
    if (first === 'earlier') {
      await settleEarlier();
      expect(screen.getByRole('status')).toHaveTextContent('Loading history...');
    }
    calls.Decimals.resolve([record('2025-02-02T10:00:00Z', 0.7, 'Decimals')]);
    await screen.findByRole('application');
    if (first === 'chosen') await settleEarlier();

    expect(screen.getByRole('application', { name: 'Progression of Decimals over time' })).toBeInTheDocument();
    expect(timeTicks()).toEqual([localDate('2025-02-02T10:00:00Z')]);
    expect(screen.getByRole('combobox')).toHaveValue('Decimals');
  });

  it('"Home" goes back through "/"', async () => {
    stubNative({ handle_fetch_historical_skills: () => ['Fractions'], handle_fetch_skill_history: () => [] });
    const { user } = renderScreen('/progress', <ProgressScreen />);

    await user.click(await screen.findByRole('button', { name: 'Home' }));

    await expectPushedTo('/');
  });
});
