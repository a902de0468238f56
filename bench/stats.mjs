// Figures shared by the benchmarks.

export const median = (values) => quantile(values, 0.5);

// Linear interpolation between the two nearest ranks, as most statistics packages do.
export function quantile(values, q) {
  const sorted = [...values].sort((a, b) => a - b);
  const position = (sorted.length - 1) * q;
  const below = Math.floor(position);
  const above = Math.min(below + 1, sorted.length - 1);
  return sorted[below] + (sorted[above] - sorted[below]) * (position - below);
}

export const fmt = (value, digits = 0) => value.toFixed(digits);
