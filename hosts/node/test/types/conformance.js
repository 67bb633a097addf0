// @ts-check
'use strict';
// The declarations held against the code: the types that TypeScript infers from lib/*.js must fit what
// index.d.ts declares, so a method or export that is declared but missing (or misnamed) fails to compile.

/** @type {typeof import('../../index')} */
const api = require('../../lib/api.js');

/** @type {import('../../index').Session} */
const session = /** @type {InstanceType<typeof import('../../lib/session.js').Session>} */ (
    /** @type {unknown} */ (null)
);

/** @type {import('../../index').Simulator} */
const simulator = /** @type {InstanceType<typeof import('../../lib/simulator.js').Simulator>} */ (
    /** @type {unknown} */ (null)
);

/** @type {import('../../index').Capture} */
const capture = /** @type {InstanceType<typeof import('../../lib/capture.js').Capture>} */ (
    /** @type {unknown} */ (null)
);

module.exports = { api, session, simulator, capture };
