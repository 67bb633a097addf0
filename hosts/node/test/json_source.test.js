'use strict';
// Rules files as people write them: comments, faults at their line and column, and the library's JSON
// pointers found again in the text.
const { test } = require('node:test');
const assert = require('node:assert/strict');
const { parseSource, pointerTokens, pointerOf } = require('../lib/json_source');

const RULES = [
    '{',
    '  // CapsLock is Escape on the laptop keyboard',
    '  "devices": [',
    '    { "match": { "vid": "046D", "pid": "C31C" },',
    '      "layers": {',
    '        "base": { "CapsLock": "Escape", /* for now */ "a/b~c": "B" },',
    '        "nav":',
    '          { "J": "ArrowLeft" }',
    '      }',
    '    }',
    '  ]',
    '}',
].join('\n');

test('comments are allowed and the value is the plain JSON', () => {
    const source = parseSource(RULES, 'rules.json');
    assert.deepEqual(source.value, {
        devices: [
            {
                match: { vid: '046D', pid: 'C31C' },
                layers: { base: { CapsLock: 'Escape', 'a/b~c': 'B' }, nav: { J: 'ArrowLeft' } },
            },
        ],
    });
});

test('a pointer is found at the member name, or at the element of an array', () => {
    const source = parseSource(RULES, 'rules.json');
    const cases = [
        ['', 1, 1, true],
        ['/devices', 3, 3, true],
        ['/devices/0', 4, 5, true],
        ['/devices/0/match/pid', 4, 33, true],
        ['/devices/0/layers/base/CapsLock', 6, 19, true],
        ['/devices/0/layers/base/a~1b~0c', 6, 55, true],
        ['/devices/0/layers/nav', 7, 9, true],
        ['/devices/0/layers/nav/J', 8, 13, true],
        // What the text lacks: the deepest part it has.
        ['/devices/0/layers/fn/K', 5, 7, false],
        ['/devices/3', 3, 3, false],
        ['/devices/0/match/vid/x', 4, 18, false],
        ['/devices/01', 3, 3, false],
    ];
    for (const [pointer, line, column, exact] of cases) {
        assert.deepEqual(source.locate(pointer), { line, column, exact }, pointer);
    }
});

test('a message of the library is placed by the pointer it starts with', () => {
    const source = parseSource(RULES, 'rules.json');
    assert.equal(
        source.explain('/devices/0/layers/nav/J: unknown key "Lefft"', 'error'),
        'rules.json:8:13: error: /devices/0/layers/nav/J: unknown key "Lefft"',
    );
    assert.equal(
        source.explain('/devices/0/layers/fn: no rule reaches this layer', 'warning'),
        'rules.json:5:7: warning: /devices/0/layers/fn: no rule reaches this layer',
    );
    assert.equal(source.explain('Rules must be an object'), 'rules.json:1:1: Rules must be an object');
    // A name with ": " in it: the split that names a value of the text wins.
    const odd = parseSource('{"a: b": {"c": 1}}', 'odd.json');
    assert.equal(odd.pointerIn('/a: b/c: expected a key'), '/a: b/c');
    assert.equal(odd.pointerIn('/x: y: z'), '/x');
});

test('a fault of the text is refused at its line and column, in words', () => {
    const cases = [
        ['{"a": 1,}', 1, 9, 'a comma before the end of an object or array (JSON allows none)'],
        ['[1,\n 2,\n]', 3, 1, 'a comma before the end of an object or array (JSON allows none)'],
        [
            '{"u": "http://x", // a comment\n}',
            2,
            1,
            'a comma before the end of an object or array (JSON allows none)',
        ],
        ['{"a": 1', 1, 8, 'expected "}"'],
        ['{"a" 1}', 1, 6, 'expected ":" after the member name'],
        ['{"a": 1 "b": 2}', 1, 9, 'expected "," or the end of the object or array'],
        ['{a: 1}', 1, 2, 'unexpected character'],
        ['{"a": 1, 2}', 1, 10, 'expected a member name in double quotes'],
        ['{"a": "x', 1, 7, 'string not closed'],
        ['{"a": 1} 2', 1, 10, 'expected the end of the text'],
        ['/* open', 1, 1, 'comment not closed'],
        ['', 1, 1, 'the text ends before the value does'],
        ['\r\n\r\n  {"a": tru}', 3, 9, 'unexpected character'],
        ['{\r"a":\r1e}', 3, 1, 'number not finished'],
    ];
    for (const [text, line, column, fault] of cases) {
        assert.throws(
            () => parseSource(text, 'f.json'),
            { name: 'SourceError', line, column, fault, message: `f.json:${line}:${column}: ${fault}` },
            JSON.stringify(text),
        );
    }
});

test('a byte order mark is no fault and keeps the columns', () => {
    const source = parseSource('\ufeff{"a": {"b": 1}}', 'bom.json');
    assert.deepEqual(source.value, { a: { b: 1 } });
    assert.deepEqual(source.locate('/a/b'), { line: 1, column: 9, exact: true });
});

test('a member written twice is found at the earlier place, which JSON ignores', () => {
    const source = parseSource('{"l": {"A": "B",\n "A": "C", "x": [{"k": 1, "k": 2}]}}', 'twice.json');
    assert.equal(source.value.l.A, 'C');
    assert.deepEqual(source.locate('/l/A'), { line: 2, column: 2, exact: true });
    assert.deepEqual(
        source.duplicates().map(({ pointer, line, column }) => [pointer, line, column]),
        [
            ['/l/A', 1, 8],
            ['/l/x/0/k', 2, 19],
        ],
    );
    assert.deepEqual(parseSource(RULES).duplicates(), []);
});

test('pointer tokens are unescaped and escaped back', () => {
    const cases = [
        ['', []],
        ['/a', ['a']],
        ['/a~1b/~0/0', ['a/b', '~', '0']],
        ['/', ['']],
    ];
    for (const [pointer, tokens] of cases) {
        assert.deepEqual(pointerTokens(pointer), tokens);
        assert.equal(pointerOf(tokens), pointer);
    }
    assert.throws(() => pointerTokens('a/b'), TypeError);
});
