// Students' names as the main menu greets them, in the real window under Xvfb: written in Chinese,
// Japanese, Korean and Arabic they show as letters (each drawn with a glyph of some installed
// font, not the box of a missing one), and a name of 91 letters without a break wraps inside the
// heading rather than running out of the window. Pictures of each greeting land in artifacts/.
import assert from 'node:assert/strict';
import { after, before, describe } from 'node:test';
import { story_steps } from '../lib/story.js';
import { Harness, kStartTimeoutMs, Services } from '../lib/harness.js';
import { fill, press, screenshot, wait_for_screen } from '../lib/screens.js';
import { KnowledgeTracing } from '../lib/services.js';

// One long word, as some family-given names are: 91 letters, no place the text would break itself.
const kLongName = 'Wolfeschlegelsteinhausenbergerdorffvoralternwarengewissenhaftschaferswessenschafewarenwohlg';

const kStudents = [
  { script: 'Chinese', first_name: '王秀英', username: 'wang.names' },
  { script: 'Japanese', first_name: 'さくら', username: 'sakura.names' },
  { script: 'Korean', first_name: '김민준', username: 'minjun.names' },
  { script: 'Arabic', first_name: 'ليلى', username: 'layla.names' },
  { script: 'Latin, 91 letters', first_name: kLongName, username: 'long.names' },
].map((student) => ({ ...student, last_name: 'Names', password: 'letters not boxes 42' }));

/* global document, getComputedStyle -- the function below is sent to the window and runs there. */

// In the page: the characters of `text` that the heading's font (with its fallbacks) draws as the
// missing-glyph box. A code point that is unassigned has no glyph anywhere, so its drawing is the
// box; a character drawn the same way has none either.
function boxed_characters_in_page(text) {
  const heading = document.querySelector('main.main-container h1');
  const canvas = document.createElement('canvas');
  canvas.width = 96;
  canvas.height = 96;
  const context = canvas.getContext('2d', { willReadFrequently: true });
  const draw = (character) => {
    context.clearRect(0, 0, canvas.width, canvas.height);
    context.font = getComputedStyle(heading).font;
    context.fillStyle = '#000';
    context.fillText(character, 16, 64);
    return context.getImageData(0, 0, canvas.width, canvas.height).data.join(',');
  };
  const box = draw('\u0378');
  return [...text].filter((character) => character.trim() !== '' && draw(character) === box);
}

describe('names in every script show as letters, and a long one stays inside the window', () => {
  let harness;
  let session;

  const step = story_steps(() => ({ harness, session }), { picture_prefix: 'failed-names' });

  before(
    async () => {
      harness = await Harness.start({ services: Services.Reference });
      const service = new KnowledgeTracing(harness.services.knowledge_tracing_url);
      for (const student of kStudents) await service.register(student);
      session = await harness.open_program(await harness.new_data_home());
    },
    { timeout: 2 * kStartTimeoutMs },
  );

  after(async () => {
    await harness?.stop();
  });

  async function greet(driver, student) {
    await wait_for_screen(driver, { route: '/signin', heading: 'Sign In' });
    await fill(driver, { Username: student.username, Password: student.password });
    await press(driver, 'Sign In');
    await wait_for_screen(driver, { route: '/main', heading: `Welcome to Velmora, ${student.first_name}` });
  }

  for (const student of kStudents.slice(0, 4)) {
    step(`a name in ${student.script} shows as letters`, async (driver) => {
      await greet(driver, student);
      await screenshot(harness, session, `name-${student.script.toLowerCase()}`);
      const boxed = await driver.executeScript(
        `return (${boxed_characters_in_page})(arguments[0])`,
        student.first_name,
      );
      assert.deepEqual(boxed, [], `drawn as boxes: ${boxed.join(' ')}`);
      await press(driver, 'Sign Out');
    });
  }

  step('a name of 91 letters wraps inside the heading', async (driver) => {
    const student = kStudents[4];
    assert.equal(student.first_name.length, 91);
    await greet(driver, student);
    await screenshot(harness, session, 'name-long');
    const layout = await driver.executeScript(`
      const heading = document.querySelector('main.main-container h1');
      const container = heading.closest('main.main-container').getBoundingClientRect();
      const box = heading.getBoundingClientRect();
      const style = getComputedStyle(heading);
      return {
        heading: [box.left, box.right], container: [container.left, container.right],
        heading_scroll: [heading.scrollWidth, heading.clientWidth],
        page_width: [document.documentElement.scrollWidth, innerWidth],
        lines: Math.round(box.height / parseFloat(style.lineHeight === 'normal' ? style.fontSize : style.lineHeight)),
        look: [style.fontSize, style.fontWeight, style.color, style.marginBottom, style.textAlign],
      };`);
    const what = JSON.stringify(layout);
    assert.ok(
      layout.heading[0] >= layout.container[0] && layout.heading[1] <= layout.container[1],
      `inside the container: ${what}`,
    );
    assert.ok(layout.heading_scroll[0] <= layout.heading_scroll[1], `nothing overflows the heading: ${what}`);
    assert.deepEqual(layout.page_width[0], layout.page_width[1], `nothing to scroll sideways: ${what}`);
    assert.ok(layout.lines > 1, `the name wraps: ${what}`);
    // Only where the text may break has changed; the heading's look has not.
    assert.deepEqual(layout.look, ['40px', '600', 'rgb(51, 51, 51)', '32px', 'center'], what);
  });
});
