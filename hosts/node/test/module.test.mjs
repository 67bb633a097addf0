import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import * as esm from '../index.mjs';

const require = createRequire(import.meta.url);

test('the ES module exports the CommonJS objects', () => {
    const cjs = require('../index.js');
    for (const name of Object.keys(cjs)) {
        assert.equal(esm[name], cjs[name], name);
    }
    assert.equal(esm.default, cjs);
    assert.equal(typeof esm.open, 'function');
});
