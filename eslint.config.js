'use strict';
// ESLint for the JavaScript of the repository: the Node package, its examples and the Windows host tests.
// The tools are the Node package's development dependencies (hosts/node/package-lock.json).
const path = require('node:path');
const { createRequire } = require('node:module');

const fromPackage = createRequire(path.join(__dirname, 'hosts', 'node', 'package.json'));
const js = fromPackage('@eslint/js');
const globals = fromPackage('globals');

module.exports = [
    { ignores: ['**/node_modules/**', 'build/**', '**/native/**'] },
    js.configs.recommended,
    {
        files: ['**/*.js'],
        languageOptions: { sourceType: 'commonjs', globals: globals.node },
    },
    {
        files: ['**/*.mjs'],
        languageOptions: { sourceType: 'module', globals: globals.node },
    },
    {
        rules: {
            'no-unused-vars': ['error', { caughtErrors: 'none' }],
            eqeqeq: 'error',
            'no-var': 'error',
            'prefer-const': 'error',
            strict: ['error', 'global'],
        },
    },
    {
        files: ['**/*.mjs'],
        rules: { strict: 'off' },
    },
    {
        // The rules page's scripts run in the browser, as classic scripts that share window.
        files: ['hosts/node/lib/ui/assets/**/*.js'],
        languageOptions: {
            sourceType: 'script',
            globals: { ...globals.browser, QuarrowKeyboard: 'readonly', QuarrowForm: 'readonly' },
        },
    },
];
