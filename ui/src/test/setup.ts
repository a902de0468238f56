import '@testing-library/jest-dom/vitest';
import '../app/preactOptions';
import { cleanup } from '@testing-library/preact';
import { afterEach } from 'vitest';

afterEach(() => {
  cleanup();
});
