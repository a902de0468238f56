import { CartesianGrid, Line, LineChart, ResponsiveContainer, Tooltip, XAxis, YAxis } from 'recharts';
import { formatTickDate, formatTooltipTime, formatTooltipValue, type ChartPoint } from './chartPoints';

const kMasteryTicks = [0, 0.25, 0.5, 0.75, 1];

interface ProgressChartProps {
  points: ChartPoint[];
  /** What the chart shows, for screen readers; nothing of it is drawn. */
  label: string;
}

/**
 * Mastery (0 to 1) against the time of each record. The time axis is a category axis on purpose:
 * the points sit equally spaced in their order, however far apart the records are in time, so a
 * burst of assessments in one afternoon stays as readable as a month between two.
 */
// Room on the right for the last point's dot and date label: at the window's width the chart
// reaches the page's edge, where the vertical scrollbar would otherwise cover them.
const kChartMargin = { top: 5, right: 30, bottom: 5, left: 5 };

export function ProgressChart({ points, label }: ProgressChartProps) {
  return (
    <ResponsiveContainer width="100%" height={400}>
      {/* The accessibility layer (on by default) makes the plot one tab stop whose arrow keys walk
          the points and announce each in the tooltip; the label names that stop. */}
      <LineChart data={points} margin={kChartMargin} accessibilityLayer aria-label={label}>
        <CartesianGrid strokeDasharray="3 3" />
        <XAxis dataKey="time" type="category" tickFormatter={formatTickDate} />
        <YAxis type="number" domain={[0, 1]} ticks={kMasteryTicks} />
        <Tooltip labelFormatter={formatTooltipTime} formatter={formatTooltipValue} />
        <Line type="monotone" dataKey="progression" stroke="#8884d8" strokeWidth={2} dot />
      </LineChart>
    </ResponsiveContainer>
  );
}
