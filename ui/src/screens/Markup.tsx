import DOMPurify from 'dompurify';

// Question and answer texts come from the question service, some of them written by an AI model,
// and carry formatting such as 2<sup>5</sup>. Every insertion of such text as HTML goes through
// this module, so nothing in it can run: DOMPurify drops scripts, event-handler attributes and
// javascript: URLs. Style elements go too: a stylesheet inside a question would restyle the whole
// page, not only the question.
const kSanitizeConfig = { FORBID_TAGS: ['style'] };

/** The markup with everything that could run or restyle the page removed; formatting is kept. */
export function sanitizeMarkup(html: string): string {
  return DOMPurify.sanitize(html, kSanitizeConfig);
}

/** Shows service-supplied markup as HTML, sanitised, inside a paragraph or an inline span. */
export function Markup(props: { html: string; as?: 'p' | 'span' }) {
  const Element = props.as ?? 'span';
  return <Element dangerouslySetInnerHTML={{ __html: sanitizeMarkup(props.html) }} />;
}
