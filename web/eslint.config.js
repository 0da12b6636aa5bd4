// The pages' lint (npm run lint, in the test command): ESLint's own
// recommended rules and the rules of hooks (hooks are called in the same
// order on every render, and effects name what they read) over the sources
// and the tests. The TypeScript is parsed by Babel's parser, which needs no
// TypeScript compiler of its own; the type check (npm run check) stays tsc's.
import babelParser from '@babel/eslint-parser';
import js from '@eslint/js';
import reactHooks from 'eslint-plugin-react-hooks';

// Babel's parser with the syntax plugins of TypeScript (and of JSX in .tsx).
const parsing = (plugins) => ({
  parser: babelParser,
  parserOptions: {
    requireConfigFile: false,
    babelOptions: { babelrc: false, configFile: false, parserOpts: { plugins } },
  },
});

export default [
  { ignores: ['node_modules/', 'test-build/', 'dist/'] },
  { files: ['**/*.ts'], languageOptions: parsing(['typescript']) },
  { files: ['**/*.tsx'], languageOptions: parsing(['typescript', 'jsx']) },
  {
    files: ['**/*.ts', '**/*.tsx'],
    plugins: { 'react-hooks': reactHooks },
    rules: {
      ...js.configs.recommended.rules,
      // The type check knows the names: globals of the DOM and of Node, and
      // names used only as types, which this parser does not resolve.
      'no-undef': 'off',
      'no-unused-vars': 'off',
      'react-hooks/rules-of-hooks': 'error',
      'react-hooks/exhaustive-deps': 'error',
    },
  },
];
