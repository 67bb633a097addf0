'use strict';
// The files that the command reads, and the way it shows their faults: "file:line:column: error: text",
// the form that editors and CI logs link to the place.
const fs = require('node:fs');
const { parseSource, SourceError } = require('../json_source');
const { QuarrowError } = require('../errors');

// A fault that has been shown to the user already; the command ends with exit code 1.
class Shown extends Error {
    constructor(message) {
        super(message);
        this.name = 'Shown';
    }
}

// The text of a file; a file that cannot be read is shown and thrown as Shown.
function readText(file, print) {
    try {
        return fs.readFileSync(file, 'utf8');
    } catch (error) {
        print(`${file}: error: cannot read it: ${error.message}`);
        throw new Shown(error.message);
    }
}

// A JSON file (comments allowed) as a Source, from its text when that was read already; a file that
// cannot be read or parsed is shown and thrown as Shown.
function readSource(file, print, text = readText(file, print)) {
    try {
        return parseSource(text, file);
    } catch (error) {
        if (error instanceof SourceError) {
            print(sourceErrorText(error));
            throw new Shown(error.message);
        }
        throw error;
    }
}

function sourceErrorText(error) {
    return `${error.file}:${error.line}:${error.column}: error: ${error.fault}`;
}

// A message of the library about the document of `source`, its pointer relative to the document: the
// simulation names the document "/rules" among its arguments. Null for a message about something else.
function aboutDocument(message, prefix) {
    if (prefix === '') {
        return message;
    }
    if (message.startsWith(`${prefix}/`) || message.startsWith(`${prefix}:`)) {
        const rest = message.slice(prefix.length);
        return rest.startsWith(':') ? rest.replace(/^:\s*/, '') : rest;
    }
    return null;
}

// Code 170 from an operation that creates the capture context: the machine's one context belongs to
// another program (another quarrow-remap, a script), which is what a user needs to hear.
function capturedElsewhere(error) {
    return error instanceof QuarrowError && error.code === 170
        ? `another program is capturing input on this machine (code 170): end it, then run this again`
        : null;
}

// A refusal of the library about a document of `source` (87, "/devices/0/...: text") at its place in
// the file; any other failure as the library said it. `prefix` is the pointer of the document in the
// operation's arguments ("/rules" for the simulation).
function libraryFaultText(source, error, prefix = '') {
    if (error instanceof QuarrowError && error.code === 87) {
        const message = aboutDocument(error.message, prefix);
        if (message !== null) {
            return source.explain(message, 'error');
        }
    }
    const elsewhere = capturedElsewhere(error);
    if (elsewhere !== null) {
        return `${source.file}: error: ${elsewhere}`;
    }
    const code = error instanceof QuarrowError ? ` (code ${error.code})` : '';
    return `${source.file}: error: the library could not take it: ${error.message}${code}`;
}

// The warnings of the library and of the file itself (a member written twice), each at its place.
function warningTexts(source, warnings, prefix = '') {
    return [
        ...source
            .duplicates()
            .map(({ line, column, message }) => `${source.file}:${line}:${column}: warning: ${message}`),
        ...warnings.map((warning) => {
            const message = aboutDocument(warning, prefix);
            return message === null
                ? `${source.file}: warning: ${warning}`
                : source.explain(message, 'warning');
        }),
    ];
}

module.exports = {
    capturedElsewhere,
    readText,
    readSource,
    sourceErrorText,
    libraryFaultText,
    warningTexts,
    Shown,
};
