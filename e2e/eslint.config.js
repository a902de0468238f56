import js from '@eslint/js';
import prettier from 'eslint-config-prettier';
import globals from 'globals';

// Correctness only: the layout is Prettier's (`npm run lint` checks both), so eslint-config-prettier
// comes last and turns off every rule that would argue with it.
export default [
  { ignores: ['artifacts/'] },
  js.configs.recommended,
  {
    files: ['**/*.js'],
    languageOptions: { ecmaVersion: 'latest', sourceType: 'module', globals: globals.node },
  },
  prettier,
];
