'use strict';
// A JSON file as a person wrote it: // and /* */ comments are allowed, any other fault is refused with
// its line and column, and the value that a JSON pointer names can be found in the text again, so that
// a fault the library reports as "/devices/0/layers/base/Lefft: unknown key" is shown where it is.
//
//     const source = parseSource(text, 'rules.json');      // throws a SourceError with .line, .column
//     source.value                                          // the plain value, comments gone
//     source.locate('/devices/0/layers/base/Lefft')         // {line: 7, column: 13, exact: true}
//     source.explain('/devices/0/match/vid: expected ...', 'error')
//                                          // "rules.json:4:16: error: /devices/0/match/vid: expected ..."
//
// Lines and columns count from 1; a column counts UTF-16 code units, as editors do.
const { parseTree, stripComments } = require('jsonc-parser');
const { invalidArgument } = require('./errors');

// What the parser's fault codes mean, in the words of a person reading the file.
const FAULTS = {
    1: 'unexpected character',
    2: 'malformed number',
    3: 'expected a member name in double quotes',
    4: 'expected a value',
    5: 'expected ":" after the member name',
    6: 'expected "," or the end of the object or array',
    7: 'expected "}"',
    8: 'expected "]"',
    9: 'expected the end of the text',
    10: 'malformed comment',
    11: 'comment not closed',
    12: 'string not closed',
    13: 'number not finished',
    14: 'malformed \\u escape',
    15: 'unknown escape in a string',
    16: 'control character in a string',
};

// A fault of the text, or of its content, at a place in a file.
class SourceError extends Error {
    constructor(file, line, column, message) {
        super(`${file}:${line}:${column}: ${message}`);
        this.name = 'SourceError';
        this.file = file;
        this.line = line;
        this.column = column;
        this.fault = message;
    }
}

// The offsets at which the lines of a text start: after "\n", "\r\n" or a lone "\r".
function lineStarts(text) {
    const starts = [0];
    for (let i = 0; i < text.length; i++) {
        const c = text.charCodeAt(i);
        if (c === 13 && text.charCodeAt(i + 1) === 10) {
            continue;
        }
        if (c === 10 || c === 13) {
            starts.push(i + 1);
        }
    }
    return starts;
}

// The line and column of an offset, given the offsets at which the lines start.
function positionIn(starts, offset) {
    let low = 0;
    let high = starts.length - 1;
    while (low < high) {
        const middle = (low + high + 1) >> 1;
        if (starts[middle] <= offset) {
            low = middle;
        } else {
            high = middle - 1;
        }
    }
    return { line: low + 1, column: offset - starts[low] + 1 };
}

// The tokens of a JSON pointer ("/a~1b/0" is ["a/b", "0"]); "" names the whole value.
function pointerTokens(pointer) {
    if (pointer === '') {
        return [];
    }
    if (!pointer.startsWith('/')) {
        throw invalidArgument(`A JSON pointer starts with "/": ${JSON.stringify(pointer)}`);
    }
    return pointer
        .slice(1)
        .split('/')
        .map((token) => token.replace(/~1/g, '/').replace(/~0/g, '~'));
}

// The pointer of a path of tokens.
function pointerOf(tokens) {
    return tokens.map((token) => `/${String(token).replace(/~/g, '~0').replace(/\//g, '~1')}`).join('');
}

class Source {
    constructor(text, file, root) {
        this.text = text;
        this.file = file;
        this._root = root;
        this._starts = lineStarts(text);
        // Plain objects, as JSON.parse makes them: the last of two members with one name counts.
        this.value = JSON.parse(stripComments(text));
    }

    // The line and column of an offset into the text.
    position(offset) {
        return positionIn(this._starts, offset);
    }

    // Where the value named by `pointer` is written: a member's name for a member of an object, the
    // value itself otherwise. A pointer into something the text lacks answers the deepest part that it
    // has, with exact false.
    locate(pointer) {
        let node = this._root;
        let place = node;
        let exact = true;
        for (const token of pointerTokens(pointer)) {
            let next;
            if (node.type === 'object') {
                // Of two members with one name, the last counts, as JSON.parse takes it.
                const members = node.children.filter((member) => member.children[0].value === token);
                next = members[members.length - 1];
                if (next !== undefined) {
                    place = next.children[0];
                    node = next.children[1];
                }
            } else if (node.type === 'array' && /^(0|[1-9][0-9]*)$/.test(token)) {
                next = node.children[Number(token)];
                if (next !== undefined) {
                    place = next;
                    node = next;
                }
            }
            if (next === undefined || node === undefined) {
                exact = false;
                break;
            }
        }
        return { ...this.position(place.offset), exact };
    }

    // A message of the library that starts with a JSON pointer, as "file:line:column: label: message";
    // a message without one is placed at the start of the value.
    explain(message, label) {
        const at = this.pointerIn(message);
        const { line, column } = at === null ? this.position(this._root.offset) : this.locate(at);
        return `${this.file}:${line}:${column}: ${label === undefined ? '' : `${label}: `}${message}`;
    }

    // The JSON pointer that a message starts with ("/devices/0/J: unknown key"), or null. A name with
    // ": " in it makes the split ambiguous: the first split that names a value of this text wins.
    pointerIn(message) {
        if (!message.startsWith('/')) {
            return null;
        }
        let first = null;
        for (let at = message.indexOf(': '); at >= 0; at = message.indexOf(': ', at + 1)) {
            const pointer = message.slice(0, at);
            first ??= pointer;
            if (this.locate(pointer).exact) {
                return pointer;
            }
        }
        return first;
    }

    // Members written twice in one object: JSON keeps the last, so each earlier one is a silent fault of
    // the file. Answers [{pointer, line, column, message}] in the order of the text.
    duplicates() {
        const found = [];
        const walk = (node, tokens) => {
            if (node.type === 'object') {
                const last = new Map();
                for (const member of node.children) {
                    last.set(member.children[0].value, member);
                }
                for (const member of node.children) {
                    const name = member.children[0].value;
                    if (last.get(name) !== member) {
                        const pointer = pointerOf([...tokens, name]);
                        found.push({
                            pointer,
                            ...this.position(member.offset),
                            message: `${pointer}: written again later in the same object, which replaces this one`,
                        });
                    }
                    if (member.children[1] !== undefined) {
                        walk(member.children[1], [...tokens, name]);
                    }
                }
            } else if (node.type === 'array') {
                node.children.forEach((child, index) => walk(child, [...tokens, index]));
            }
        };
        walk(this._root, []);
        return found;
    }
}

// Parses a JSON text with comments; throws a SourceError at the first fault.
function parseSource(text, file = '<text>') {
    const errors = [];
    const body = text.charCodeAt(0) === 0xfeff ? ` ${text.slice(1)}` : text;
    const root = parseTree(body, errors, { disallowComments: false, allowTrailingComma: false });
    if (errors.length > 0 || root === undefined) {
        const error = errors[0] ?? { error: 4, offset: body.length };
        const { line, column } = positionIn(lineStarts(body), error.offset);
        throw new SourceError(file, line, column, describeFault(body, error));
    }
    return new Source(body, file, root);
}

function describeFault(text, { error, offset }) {
    // A comma right before a closing bracket: the parser asks for another member or value.
    if (
        (error === 3 || error === 4) &&
        /[}\]]/.test(text[offset] ?? '') &&
        /,\s*$/.test(stripComments(text.slice(0, offset)))
    ) {
        return 'a comma before the end of an object or array (JSON allows none)';
    }
    if (error === 4 && offset >= text.trimEnd().length) {
        return 'the text ends before the value does';
    }
    return FAULTS[error] ?? 'malformed JSON';
}

module.exports = { parseSource, SourceError, pointerTokens, pointerOf };
