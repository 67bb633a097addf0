'use strict';
// Names of the common keys by scan code (set 1). A keyboard stroke's state bit 0x02 marks the E0
// prefix of the extended keys (the arrows, the right-hand Control and Alt, ...); the same code names
// another key with and without it.

const KEY_UP = 0x01;
const KEY_E0 = 0x02;
const KEY_E1 = 0x04;

// Rows of a table: kept as written, several entries to a line.
// prettier-ignore
const plain = [
    [1, 'Escape'], [2, '1'], [3, '2'], [4, '3'], [5, '4'], [6, '5'], [7, '6'], [8, '7'], [9, '8'],
    [10, '9'], [11, '0'], [12, 'Minus'], [13, 'Equal'], [14, 'Backspace'], [15, 'Tab'], [16, 'Q'],
    [17, 'W'], [18, 'E'], [19, 'R'], [20, 'T'], [21, 'Y'], [22, 'U'], [23, 'I'], [24, 'O'], [25, 'P'],
    [26, 'BracketLeft'], [27, 'BracketRight'], [28, 'Enter'], [29, 'ControlLeft'], [30, 'A'], [31, 'S'],
    [32, 'D'], [33, 'F'], [34, 'G'], [35, 'H'], [36, 'J'], [37, 'K'], [38, 'L'], [39, 'Semicolon'],
    [40, 'Quote'], [41, 'Backquote'], [42, 'ShiftLeft'], [43, 'Backslash'], [44, 'Z'], [45, 'X'],
    [46, 'C'], [47, 'V'], [48, 'B'], [49, 'N'], [50, 'M'], [51, 'Comma'], [52, 'Period'], [53, 'Slash'],
    [54, 'ShiftRight'], [55, 'NumpadMultiply'], [56, 'AltLeft'], [57, 'Space'], [58, 'CapsLock'],
    [59, 'F1'], [60, 'F2'], [61, 'F3'], [62, 'F4'], [63, 'F5'], [64, 'F6'], [65, 'F7'], [66, 'F8'],
    [67, 'F9'], [68, 'F10'], [69, 'NumLock'], [70, 'ScrollLock'], [71, 'Numpad7'], [72, 'Numpad8'],
    [73, 'Numpad9'], [74, 'NumpadSubtract'], [75, 'Numpad4'], [76, 'Numpad5'], [77, 'Numpad6'],
    [78, 'NumpadAdd'], [79, 'Numpad1'], [80, 'Numpad2'], [81, 'Numpad3'], [82, 'Numpad0'],
    [83, 'NumpadDecimal'], [86, 'IntlBackslash'], [87, 'F11'], [88, 'F12'],
];

// prettier-ignore
const extended = [
    [28, 'NumpadEnter'], [29, 'ControlRight'], [53, 'NumpadDivide'], [55, 'PrintScreen'],
    [56, 'AltRight'], [71, 'Home'], [72, 'ArrowUp'], [73, 'PageUp'], [75, 'ArrowLeft'],
    [77, 'ArrowRight'], [79, 'End'], [80, 'ArrowDown'], [81, 'PageDown'], [82, 'Insert'],
    [83, 'Delete'], [91, 'MetaLeft'], [92, 'MetaRight'], [93, 'ContextMenu'],
];

const plainNames = new Map(plain);
const extendedNames = new Map(extended);
const byName = new Map();
for (const [code, name] of plain) {
    byName.set(name.toLowerCase(), { code, extended: false });
}
for (const [code, name] of extended) {
    byName.set(name.toLowerCase(), { code, extended: true });
}
byName.set('esc', byName.get('escape'));
byName.set('return', byName.get('enter'));

// The name of a key: keyName(58) is "CapsLock", keyName(72, KEY_E0) is "ArrowUp"; null when unknown.
function keyName(code, state = 0) {
    const table = (state & KEY_E0) !== 0 ? extendedNames : plainNames;
    return table.get(code) ?? null;
}

// The key of a name, case-insensitive: {code, extended}; null when unknown.
function keyCode(name) {
    if (typeof name !== 'string') {
        return null;
    }
    return byName.get(name.toLowerCase()) ?? null;
}

// A readable text of a keyboard stroke: "CapsLock down", "ArrowUp up", "key 99 down".
function describeKey(stroke) {
    const name = keyName(stroke.code, stroke.state) ?? `key ${stroke.code}`;
    return `${name} ${(stroke.state & KEY_UP) !== 0 ? 'up' : 'down'}`;
}

module.exports = { keyName, keyCode, describeKey, KEY_UP, KEY_E0, KEY_E1 };
