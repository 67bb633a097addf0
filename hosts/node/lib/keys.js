'use strict';
// Names of the keys by scan code (set 1), from the library's own table (key_names.json, written from the
// library's source by its quarrow_key_names program): a name the rules accept is a name here. A keyboard
// stroke's state bit 0x02 marks the E0 prefix of the extended keys (the arrows, the right-hand Control
// and Alt, ...); the same code names another key with and without it.
const table = require('./key_names.json');

const KEY_UP = 0x01;
const KEY_E0 = 0x02;
const KEY_E1 = 0x04;

const plainNames = new Map();
const extendedNames = new Map();
const byName = new Map();
for (const { code, extended, name } of table.keys) {
    (extended ? extendedNames : plainNames).set(code, name);
    byName.set(name.toLowerCase(), Object.freeze({ code, extended }));
}
for (const { code, extended, name } of table.aliases) {
    byName.set(name.toLowerCase(), Object.freeze({ code, extended }));
}

// The mouse's inputs by name, any case: a button {name, down, up} with the state bits of its press and
// release, or a wheel {name, state, rolling} with its state bit and the rolling of one notch.
const mouseInputByName = new Map(
    table.mouse_strokes.map((entry) => [entry.name.toLowerCase(), Object.freeze(entry)]),
);

// The name of a key: keyName(58) is "CapsLock", keyName(72, KEY_E0) is "ArrowUp"; null when unknown.
function keyName(code, state = 0) {
    const names = (state & KEY_E0) !== 0 ? extendedNames : plainNames;
    return names.get(code) ?? null;
}

// The key of a name, case-insensitive, canonical names and aliases ("Esc", "Ctrl"): {code, extended};
// null when unknown.
function keyCode(name) {
    if (typeof name !== 'string') {
        return null;
    }
    return byName.get(name.toLowerCase()) ?? null;
}

// A mouse input of its name ("MouseBack", "WheelUp"), any case, or null.
function mouseInput(name) {
    return typeof name === 'string' ? (mouseInputByName.get(name.toLowerCase()) ?? null) : null;
}

// Every mouse input, in the order of their state bits.
function mouseInputs() {
    return [...mouseInputByName.values()];
}

// A readable text of a keyboard stroke: "CapsLock down", "ArrowUp up", "key 99 down".
function describeKey(stroke) {
    const name = keyName(stroke.code, stroke.state) ?? `key ${stroke.code}`;
    return `${name} ${(stroke.state & KEY_UP) !== 0 ? 'up' : 'down'}`;
}

module.exports = { keyName, keyCode, mouseInput, mouseInputs, describeKey, KEY_UP, KEY_E0, KEY_E1 };
