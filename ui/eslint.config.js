import js from '@eslint/js';
import { defineConfig } from 'eslint/config';
import prettier from 'eslint-config-prettier';
import reactHooks from 'eslint-plugin-react-hooks';
import globals from 'globals';
import tseslint from 'typescript-eslint';

// Correctness only: the layout is Prettier's (`npm run lint` checks both), so eslint-config-prettier
// comes last and turns off every rule that would argue with it.
export default defineConfig(
  { ignores: ['dist/'] },
  js.configs.recommended,
  tseslint.configs.recommended,
  {
    files: ['**/*.{ts,tsx}'],
    languageOptions: { globals: globals.browser },
    plugins: { 'react-hooks': reactHooks },
    rules: {
      // As tsc's noUnusedParameters: a parameter named with a leading underscore is there for its type.
      '@typescript-eslint/no-unused-vars': ['error', { argsIgnorePattern: '^_' }],
      // Our own names are camelCase (PascalCase for components); the native commands' keys keep
      // their snake_case spelling, which this leaves alone as it checks no object keys.
      '@typescript-eslint/naming-convention': [
        'error',
        { selector: 'variableLike', format: ['camelCase', 'PascalCase'], leadingUnderscore: 'allow' },
      ],
      'react-hooks/rules-of-hooks': 'error',
      'react-hooks/exhaustive-deps': 'error',
    },
  },
  {
    // The configuration files run in Node.
    files: ['*.{js,ts}', 'vite/**/*.ts'],
    languageOptions: { globals: globals.node },
  },
  prettier,
);
