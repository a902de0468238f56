// Placeholder so the route table is complete; the screen itself comes with its own feature.
export function ProgressScreen() {
  return null;
}
