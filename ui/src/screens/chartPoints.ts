import type { SkillProgressionWithDate } from '../lib/records';

/** One point of the progress chart: when the estimate was recorded, and the estimate. */
export interface ChartPoint {
  /** Milliseconds since 1970-01-01 UTC; Infinity when the date text could not be read. */
  time: number;
  progression: number;
}

/**
 * The history as the chart draws it: earliest first, equal times in the order received.
 *
 * A record whose `recorded_at` the date parser cannot read has no place in time, yet its estimate
 * is real, and dropping it could hide a whole history whose dates the web view merely fails to
 * read. So such records come after every dated one, in the order received (a service lists history
 * in the order it was recorded), drawn with an empty date rather than "Invalid Date". Their time is
 * Infinity, not the parser's NaN: it sorts after every date and equals itself, which is what both
 * the sort and the chart's category axis need (a NaN category matches no tick and loses its dot).
 */
export function toChartPoints(history: readonly SkillProgressionWithDate[]): ChartPoint[] {
  const points = history.map((record) => {
    const time = Date.parse(record.recorded_at);
    return { time: Number.isNaN(time) ? Infinity : time, progression: record.progression };
  });
  // Array.prototype.sort is stable, which keeps equal times (the undated ones too) as received;
  // two Infinities compare as equal because sort counts a NaN difference as 0.
  return points.sort((a, b) => a.time - b.time);
}

/** A tick of the time axis: the local date, without the time of day. */
export function formatTickDate(time: unknown): string {
  return isTime(time) ? new Date(time).toLocaleDateString() : '';
}

/** The tooltip's heading: the local date and time of the point. */
export function formatTooltipTime(time: unknown): string {
  return isTime(time) ? new Date(time).toLocaleString() : '';
}

/** The tooltip's value: a number with exactly three decimals, any other value as it is. */
export function formatTooltipValue<T>(value: T | undefined): T | string {
  if (typeof value === 'number') return value.toFixed(3);
  // Returning nothing would make the chart library drop the whole row; keep it with an empty value.
  return value ?? '';
}

function isTime(value: unknown): value is number {
  return typeof value === 'number' && Number.isFinite(value);
}
