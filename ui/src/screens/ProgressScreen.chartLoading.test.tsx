import { screen, waitFor } from '@testing-library/preact';
import { describe, expect, it, vi } from 'vitest';
import { stubNative } from '../test/fakeNative';
import { renderScreen } from '../test/renderScreen';
import { ProgressScreen } from './ProgressScreen';

vi.mock('../lib/bridge');
// The chart's own code never arrives: the load the screen starts when it first draws a chart,
// stretched out for as long as the test looks.
vi.mock('./ProgressChart', () => new Promise(() => {}));

describe('ProgressScreen while the chart is still loading', () => {
  it('keeps its heading, its choice and its way home, and holds the chart its room', async () => {
    stubNative({
      handle_fetch_historical_skills: async () => ['Fractions'],
      handle_fetch_skill_history: async () => [
        { skill_name: 'Fractions', progression: 0.5, recorded_at: '2024-02-10T12:00:00Z' },
      ],
    });

    renderScreen('/progress', <ProgressScreen />);
    await waitFor(() => expect(screen.queryByRole('status')).toBeNull());

    expect(screen.getByRole('heading', { level: 1, name: 'Progress History' })).toHaveFocus();
    expect(screen.getByRole('combobox', { name: /^Select Skill:/ })).toHaveValue('Fractions');
    expect(screen.getByRole('button', { name: 'Home' })).toBeInTheDocument();
    expect(document.querySelector('.chart-wrapper')).toBeEmptyDOMElement();
  });
});
