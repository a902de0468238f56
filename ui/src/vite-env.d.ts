/// <reference types="vite/client" />

// Build-time settings of the UI, read through import.meta.env. Vite takes them from the
// environment (or a .env file in ui/) when the bundle is built, and bakes their values in.
interface ImportMetaEnv {
  /** The account offered "Show Answer" during an assessment; "brix" when unset. */
  readonly VITE_ANSWER_REVEAL_USERNAME?: string;
}

interface ImportMeta {
  readonly env: ImportMetaEnv;
}
