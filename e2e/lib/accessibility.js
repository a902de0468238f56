// Accessibility checks in the real window: an axe-core audit of what the page shows, where the
// keyboard focus lands on arrival at a screen, and whether text still fits at twice its size.
//
//   await expect_no_findings(driver, 'the sign-in screen');
//       Runs axe-core in the page as it is now and fails, listing each finding, unless there is
//       none besides the kept exceptions below. Moves the pointer off the controls first, so the
//       audit sees the resting look rather than the button WebDriver last clicked.
//   const { findings, excused } = await audit(driver);
//       The same audit as data, for a test that wants to look at it itself.
//   await expect_focus_on_arrival(driver, { heading: 'Sign In' });
//   await expect_focus_on_arrival(driver, { selector: 'main.main-container', text: 'Failed to load account' });
//       Fails unless the focused element is the screen's h1 reading exactly `heading`, or the
//       element matching `selector` (whose text is `text`, when given), out of the Tab order and
//       with no focus ring. Call it as soon as the screen has arrived (after wait_for_screen),
//       before anything else is clicked.
//   await expect_text_fits_enlarged(driver, 'the main menu');
//       Sets the root font size to 200 % for a moment (what a student's larger text setting does
//       to every size in rem) and fails naming each element whose text no longer fits its box.
//
// A finding is { rule, kind, impact, help, target, html, summary } (plus the element's computed
// `colours` for a contrast finding): kind is "violation" or "needs review" (axe's "incomplete").
// Both count: a "needs review" that nobody reviews is a finding nobody looked at. The audit runs
// axe's default rules (WCAG 2.x A and AA, and its best practices). What is kept on purpose is
// listed once, in kKeptExceptions below, each with its reason; a finding is only ever excused by
// an entry there.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { kUiTimeoutMs } from './harness.js';
import { come_to_rest } from './screens.js';

const kAxeSource = readFileSync(createRequire(import.meta.url).resolve('axe-core/axe.min.js'), 'utf8');

/**
 * The findings that stay, each with its reason: the rule, the elements it is kept for (a selector
 * the element of the finding must match) and, for contrast, the computed colours the look
 * prescribes for them. An exception holds only while the element still has exactly those colours:
 * a control whose colours change is audited afresh.
 */
export const kKeptExceptions = Object.freeze([
  {
    rule: 'color-contrast',
    what: 'the "Sign Out" button',
    selector: '.main-container > .mainmenu > button',
    colours: { color: 'rgb(255, 255, 255)', 'background-color': 'rgb(255, 107, 107)' },
    reason: 'white on the danger red #ff6b6b (about 2.8:1) is how the look marks the one button that ends the session',
  },
  {
    rule: 'color-contrast',
    what: 'the accent buttons of every screen',
    selector: 'button',
    colours: {
      color: 'rgb(255, 255, 255)',
      'background-image': 'linear-gradient(135deg, rgb(100, 108, 255), rgb(83, 91, 242))',
    },
    reason:
      'white on the accent gradient #646cff to #535bf2 (about 4.1:1 at its light end) is the look of every main action; axe cannot rate text over a gradient and asks for review',
  },
  {
    rule: 'color-contrast',
    what: 'the "Show Answer" summary of the assessment',
    selector: '.assessment-container details > summary',
    colours: { color: 'rgb(100, 108, 255)' },
    reason:
      'the accent #646cff on the question card (about 4.1:1 at weight 500) is how the look marks the one disclosure, offered only to the account that tries the question service out',
  },
  {
    rule: 'color-contrast',
    what: 'the tick labels of the progress chart',
    selector: '.chart-wrapper .recharts-cartesian-axis-tick-value tspan',
    colours: { fill: 'rgb(102, 102, 102)' },
    reason:
      "the chart library's #666 on the page's white is 5.7:1, but axe cannot see the background behind SVG text and asks for review",
  },
  {
    rule: 'color-contrast',
    what: 'the error texts of the learn and assessment screens',
    selector: ':is(.learn-container, .assessment-container) .error',
    colours: { color: 'rgb(255, 76, 76)' },
    reason: 'the error red #ff4c4c on white (about 3.3:1) is how the look marks a failure; the text is also announced',
  },
  {
    rule: 'page-has-heading-one',
    what: 'the main menu while it shows "Loading account…" or "Failed to load account"',
    selector: 'html:has(main.main-container > [role="status"])',
    reason:
      'these states have no heading by design (one would change what is drawn); the failure block takes the focus on arrival instead, so a screen reader reads it at once',
  },
]);

/* global document, getComputedStyle, window -- the functions below that say "in the page" are sent
   to the window and run there, where these exist. */

// Runs in the page: axe over the whole document, then each node checked against the exceptions
// (which need the live element and its computed style, so this cannot happen on our side).
function run_axe_in_page(exceptions, done) {
  const element_of = (target) => (target.length === 1 ? document.querySelector(target[0]) : null);
  // What the element shows now, so that a contrast finding that no exception took says why.
  const colours_of = (target) => {
    const element = element_of(target);
    if (!element) return null;
    const style = getComputedStyle(element);
    return `${style.color} on ${style.backgroundColor} / ${style.backgroundImage}`;
  };
  const matches_exception = (rule, target) => {
    const element = element_of(target);
    if (!element) return null;
    const style = getComputedStyle(element);
    return (
      exceptions.find(
        (exception) =>
          exception.rule === rule &&
          element.matches(exception.selector) &&
          Object.entries(exception.colours ?? {}).every(
            ([property, value]) => style.getPropertyValue(property) === value,
          ),
      ) ?? null
    );
  };
  window.axe
    .run(document, { resultTypes: ['violations', 'incomplete'] })
    .then((results) => {
      const findings = [];
      const excused = [];
      const groups = [
        ['violation', results.violations],
        ['needs review', results.incomplete],
      ];
      for (const [kind, group] of groups) {
        for (const result of group) {
          for (const node of result.nodes) {
            const finding = {
              rule: result.id,
              kind,
              impact: node.impact ?? result.impact ?? null,
              help: result.help,
              target: node.target.join(' '),
              html: node.html,
              summary: node.failureSummary ?? '',
            };
            if (result.id === 'color-contrast') finding.colours = colours_of(node.target);
            const exception = matches_exception(result.id, node.target);
            if (exception) excused.push({ ...finding, excused_as: exception.what });
            else findings.push(finding);
          }
        }
      }
      done({ findings, excused });
    })
    .catch((error) => done({ error: String(error?.stack ?? error) }));
}

/** Injects axe-core into the page (once per document) and audits it; see the top of this file. */
export async function audit(driver) {
  await come_to_rest(driver);
  const present = await driver.executeScript('return typeof window.axe === "object"');
  if (!present) {
    await driver.executeScript(kAxeSource);
    assert.equal(await driver.executeScript('return typeof window.axe'), 'object', 'axe-core did not load in the page');
  }
  await driver.manage().setTimeouts({ script: kUiTimeoutMs });
  const outcome = await driver.executeAsyncScript(
    `(${run_axe_in_page.toString()})(arguments[0], arguments[arguments.length - 1]);`,
    kKeptExceptions,
  );
  if (outcome.error) throw new Error(`axe-core failed in the page: ${outcome.error}`);
  return outcome;
}

function describe_finding(finding) {
  const summary = finding.summary.replace(/\s+/g, ' ').trim();
  const colours = finding.colours ? `\n    colours: ${finding.colours}` : '';
  return `- ${finding.rule} (${finding.kind}, ${finding.impact}) on ${finding.target}: ${finding.help}\n    ${finding.html}\n    ${summary}${colours}`;
}

/** Fails listing every finding on the page that is not a kept exception. */
export async function expect_no_findings(driver, where) {
  const { findings } = await audit(driver);
  assert.ok(findings.length === 0, `accessibility findings on ${where}:\n${findings.map(describe_finding).join('\n')}`);
}

/** Fails unless the keyboard focus is on the arriving screen's heading or the named element. */
export async function expect_focus_on_arrival(driver, { heading, selector, text }) {
  const focused = await driver.executeScript(
    `const element = document.activeElement;
     return element && {
       tag: element.tagName.toLowerCase(),
       text: element.textContent,
       tab_index: element.tabIndex,
       outline: getComputedStyle(element).outlineStyle,
       matches: arguments[0] ? element.matches(arguments[0]) : false,
       html: element.outerHTML.slice(0, 200),
     };`,
    selector ?? null,
  );
  const where = heading !== undefined ? `the heading "${heading}"` : selector;
  assert.ok(focused, `nothing has the focus; expected ${where}`);
  if (heading !== undefined) {
    assert.ok(focused.tag === 'h1' && focused.text === heading, `the focus is on ${focused.html}, not on ${where}`);
  } else {
    assert.ok(focused.matches, `the focus is on ${focused.html}, not on ${where}`);
    if (text !== undefined) assert.equal(focused.text, text, `the text of the focused ${selector}`);
  }
  // Reachable by script only: the Tab key still goes from control to control as before.
  assert.equal(focused.tab_index, -1, `${where} is focusable but must stay out of the Tab order`);
  // It is no control, so it shows no focus ring: the screen looks as it did before it took the focus.
  assert.equal(focused.outline, 'none', `the outline of ${where} while it has the focus`);
}

// Runs in the page: every element whose content is wider or taller than its own box while its
// overflow is not scrollable, i.e. text that is cut off or spills out over something else.
function find_overflowing_in_page() {
  const overflowing = [];
  for (const element of document.body.querySelectorAll('*')) {
    // A text field scrolls its own text; that is how fields work at any size.
    if (element.matches('input, textarea, select')) continue;
    const style = getComputedStyle(element);
    if (style.display === 'inline' || style.display === 'none') continue;
    const scrolls = (axis) => ['auto', 'scroll'].includes(style[axis]);
    const wide = element.scrollWidth > element.clientWidth + 1 && !scrolls('overflowX');
    const tall = element.scrollHeight > element.clientHeight + 1 && !scrolls('overflowY');
    if (wide || tall) {
      overflowing.push(
        `${element.outerHTML.slice(0, 120)} (content ${element.scrollWidth}×${element.scrollHeight}, box ${element.clientWidth}×${element.clientHeight})`,
      );
    }
  }
  return overflowing;
}

/**
 * Fails naming every element whose content overflows its box with the root font size at 200 %.
 * Every font size of the look is in rem (or the default), so this is what a student's larger text
 * setting does, while fixed widths in px stay as they are. The page is put back afterwards.
 */
export async function expect_text_fits_enlarged(driver, where) {
  const size_before = await driver.executeScript(
    `const before = document.documentElement.style.fontSize;
     document.documentElement.style.fontSize = '200%';
     return before;`,
  );
  let overflowing;
  try {
    // Some controls animate every property, their font size included: measure once that is over.
    await come_to_rest(driver);
    overflowing = await driver.executeScript(`return (${find_overflowing_in_page.toString()})()`);
  } finally {
    await driver.executeScript('document.documentElement.style.fontSize = arguments[0]', size_before);
  }
  assert.deepEqual(overflowing, [], `text that does not fit at 200 % on ${where}`);
}
