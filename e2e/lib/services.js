// A student's view of the reference services from outside the window: creating an account without
// going through the screens, and reading back what the program reported, so a test can check what
// actually arrived at the service rather than what the screens say about it.

import { execFileSync } from 'node:child_process';

async function expect_ok(response, what) {
  if (response.ok) return response;
  throw new Error(`${what}: ${response.status} ${await response.text()}`);
}

/** The path segment the client sends for a topic or skill name. */
export function path_segment(name) {
  // encodeURIComponent leaves !'()* alone; the client encodes every byte but A–Z a–z 0–9 - . _ ~.
  return encodeURIComponent(name).replace(/[!'()*]/g, (c) => `%${c.charCodeAt(0).toString(16).toUpperCase()}`);
}

export class KnowledgeTracing {
  constructor(base_url) {
    this.base_url = base_url;
  }

  async register({ first_name, last_name, username, password }) {
    await expect_ok(
      await fetch(`${this.base_url}/accounts/register`, {
        method: 'POST',
        headers: { 'content-type': 'application/json' },
        body: JSON.stringify({ first_name, last_name, username, password }),
      }),
      `registering ${username}`,
    );
  }

  /** An access token for the student, as the program obtains one: log in, then validate. */
  async access_token({ username, password }) {
    const login = await expect_ok(
      await fetch(`${this.base_url}/accounts/login`, {
        method: 'POST',
        headers: { 'content-type': 'application/json' },
        body: JSON.stringify({ username, password }),
      }),
      `logging in ${username}`,
    );
    const refresh_token = await login.text();
    const validated = await expect_ok(
      await fetch(`${this.base_url}/accounts/validate`, {
        method: 'POST',
        headers: { 'content-type': 'application/json' },
        body: JSON.stringify({ token: refresh_token }),
      }),
      `validating ${username}'s refresh token`,
    );
    return (await validated.json()).jwt_token;
  }

  async #get(path, student) {
    const token = await this.access_token(student);
    const response = await fetch(`${this.base_url}${path}`, { headers: { authorization: `Bearer ${token}` } });
    return (await expect_ok(response, `GET ${path}`)).json();
  }

  /** [{ skill_name, progression }] for every skill the student has practised. */
  progression(student) {
    return this.#get('/students/skills/', student);
  }

  /** [{ skill_name, progression, recorded_at }], oldest first. */
  history(student, skill) {
    return this.#get(`/students/skills/${path_segment(skill)}/history`, student);
  }
}

/**
 * The guess and slip the service starts each question level of a skill with, before any fit:
 * easier levels are easier to guess and harder to slip on. Level 0 is an answer whose question's
 * level the service did not know.
 */
export function default_level_parameters(level) {
  if (level === 0) return { guess: 0.2, slip: 0.1 };
  const step = Math.min(level, 5) - 1;
  return { guess: 0.25 - 0.05 * step, slip: 0.05 + 0.05 * step };
}

/**
 * The service's mastery estimate after the given answers ({ correct, level }), from its starting
 * estimate: one Bayesian knowledge-tracing step per answer with the service's default parameters
 * for the answer's level. Lets a test tell that every answer arrived, in order, from the one
 * number the service keeps.
 */
export function traced_mastery(answers, { prior = 0.2, learn = 0.1 } = {}) {
  let known = prior;
  for (const { correct, level } of answers) {
    const { guess, slip } = default_level_parameters(level);
    const posterior = correct
      ? (known * (1 - slip)) / (known * (1 - slip) + (1 - known) * guess)
      : (known * slip) / (known * slip + (1 - known) * (1 - guess));
    known = posterior + (1 - posterior) * learn;
  }
  return known;
}

/**
 * The answers the reference service logged for the student on the skill, oldest first, as
 * [{ correct, level }], read from its database file: what reached it, in the order it took them.
 */
export function logged_answers(database, username, skill) {
  const quoted = (text) => `'${text.replaceAll("'", "''")}'`;
  const rows = execFileSync(
    'sqlite3',
    [
      '-readonly',
      database,
      `SELECT a.correct, a.level FROM attempts a JOIN users u ON u.id = a.user_id ` +
        `WHERE u.username = ${quoted(username)} AND a.skill_name = ${quoted(skill)} ORDER BY a.id`,
    ],
    { encoding: 'utf8' },
  );
  return rows
    .split('\n')
    .filter((line) => line !== '')
    .map((line) => {
      const [correct, level] = line.split('|').map(Number);
      return { correct: correct === 1, level };
    });
}
