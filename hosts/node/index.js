'use strict';
// Keyboard and mouse capture, filtering and injection through the QuarrowKeyboardMouse driver.
const { Session, open } = require('./lib/session');
const { QuarrowError } = require('./lib/errors');
const { Simulator } = require('./lib/simulator');
const { parseHardwareId } = require('./lib/hardware_id');
const { keyName, keyCode, describeKey, KEY_UP, KEY_E0, KEY_E1 } = require('./lib/keys');
const { defaultLibrary } = require('./lib/library_path');

// Filter bits of set_filter: keyboard key-down and key-up, every keyboard stroke; mouse movement and
// every mouse stroke.
const Filter = Object.freeze({
    NONE: 0x0000,
    KEY_DOWN: 0x0001,
    KEY_UP: 0x0002,
    KEY_ALL: 0xffff,
    MOUSE_MOVE: 0x1000,
    MOUSE_ALL: 0xffff,
});

module.exports = {
    open,
    Session,
    Simulator,
    QuarrowError,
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
