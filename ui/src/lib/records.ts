// Records the native commands answer with, as their JSON keys spell them.

/** The account of the signed-in student, from get_account_details. */
export interface Info {
  first_name: string;
  last_name: string;
  username: string;
}

/** One generated question and its expected answer; both may carry HTML markup. */
export interface QuestionPair {
  question: string;
  answer: string;
}

/** One answered question as grade_assessment reads it; the name keeps the native record's spelling. */
export interface AssesmentResult {
  topic: string;
  correct: boolean;
}

/**
 * One dated entry of a skill's history, from handle_fetch_skill_history. `recorded_at` is the
 * service's text exactly as sent; the progress screen reads it as a date-time.
 */
export interface SkillProgressionWithDate {
  skill_name: string;
  progression: number;
  recorded_at: string;
}
