// Lint rules of the page. Model text is data: nothing may turn a string into
// markup or code, so the ways to do that are refused outright. Imports keep
// to the layers written in src/layers.txt (kelvara/layers).
import js from '@eslint/js';
import reactHooks from 'eslint-plugin-react-hooks';
import tseslint from 'typescript-eslint';
import { layersRule } from './scripts/layers.mjs';

const markupFromText = 'Model and Live text is data: build React elements instead.';

export default tseslint.config(
  { ignores: ['dist', 'node_modules'] },
  js.configs.recommended,
  ...tseslint.configs.recommended,
  {
    files: ['**/*.{mjs,js}'],
    languageOptions: { globals: { process: 'readonly', console: 'readonly' } },
  },
  {
    files: ['**/*.{ts,tsx}'],
    plugins: { 'react-hooks': reactHooks, kelvara: { rules: { layers: layersRule } } },
    rules: {
      'kelvara/layers': 'error',
      ...reactHooks.configs.recommended.rules,
      'no-eval': 'error',
      'no-implied-eval': 'error',
      'no-new-func': 'error',
      'no-restricted-properties': [
        'error',
        { property: 'innerHTML', message: markupFromText },
        { property: 'outerHTML', message: markupFromText },
        { property: 'insertAdjacentHTML', message: markupFromText },
      ],
      'no-restricted-syntax': [
        'error',
        { selector: "JSXAttribute[name.name='dangerouslySetInnerHTML']", message: markupFromText },
        { selector: "Property[key.name='dangerouslySetInnerHTML']", message: markupFromText },
        { selector: "AssignmentExpression > MemberExpression[property.name='innerHTML']", message: markupFromText },
      ],
      '@typescript-eslint/no-unused-vars': ['error', { argsIgnorePattern: '^_' }],
    },
  },
);
