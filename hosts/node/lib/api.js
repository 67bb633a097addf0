'use strict';
// The package's public surface, which index.js and index.mjs export and index.d.ts declares. The
// exports stay one object literal of plain names: Node reads the ES module's named exports from it.
const { Session, open } = require('./session');
const { QuarrowError } = require('./errors');
const { Simulator } = require('./simulator');
const { parseHardwareId } = require('./hardware_id');
const { keyName, keyCode, describeKey, KEY_UP, KEY_E0, KEY_E1 } = require('./keys');
const { defaultLibrary } = require('./library_path');
const { TimelineError } = require('./timeline');

// Filter bits of set_filter: keyboard key-down and key-up, every keyboard stroke; mouse movement and
// every mouse stroke.
const Filter = Object.freeze(
    /** @type {const} */ ({
        NONE: 0x0000,
        KEY_DOWN: 0x0001,
        KEY_UP: 0x0002,
        KEY_ALL: 0xffff,
        MOUSE_MOVE: 0x1000,
        MOUSE_ALL: 0xffff,
    }),
);

module.exports = {
    open,
    Session,
    Simulator,
    QuarrowError,
    TimelineError,
    Filter,
    parseHardwareId,
    keyName,
    keyCode,
    describeKey,
    KEY_UP,
    KEY_E0,
    KEY_E1,
    defaultLibrary,
};
