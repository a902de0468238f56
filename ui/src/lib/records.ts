// Records the native commands answer with, as their JSON keys spell them.

/** The account of the signed-in student, from get_account_details. */
export interface Info {
  first_name: string;
  last_name: string;
  username: string;
}
