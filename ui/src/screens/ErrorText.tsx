/**
 * A failure's text in words, in a status region so that a screen reader announces it as soon as it
 * replaces the loading text; each screen's `.error` rule places and colours it.
 */
export function ErrorText({ text }: { text: string }) {
  return (
    <p className="error" role="status">
      {text}
    </p>
  );
}
