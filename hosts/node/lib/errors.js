'use strict';
// The package's errors, of two kinds. A QuarrowError carries a Windows error code: the library's own
// failures with the code it answered, and the package's (a library that cannot be loaded, a handler that
// answered too late) with the Windows code of the same meaning. Whatever the package refuses before it
// asks the library (an argument, an option it does not know, a timeline entry) is a TypeError with
// Node's code ERR_INVALID_ARG_VALUE; an answer of a stroke handler it cannot send is a TypeError with
// ERR_INVALID_RETURN_VALUE.

class QuarrowError extends Error {
    // options: operation (what failed), lastError (the library's "last_error" record, when the
    // operation reported its failure through it), file (the library file, for a load failure).
    constructor(code, message, { operation, lastError, file } = {}) {
        super(message);
        this.name = 'QuarrowError';
        this.code = code;
        if (operation !== undefined) {
            this.operation = operation;
        }
        if (lastError !== undefined) {
            this.lastError = lastError;
        }
        if (file !== undefined) {
            this.file = file;
        }
    }
}

// Codes of the package's own failures, named as Windows names them.
const Codes = Object.freeze({
    NOT_ENOUGH_MEMORY: 8,
    INVALID_HANDLE: 6,
    NOT_SUPPORTED: 50,
    MOD_NOT_FOUND: 126,
    BAD_EXE_FORMAT: 193,
    BUSY: 170,
    GEN_FAILURE: 31,
    REVISION_MISMATCH: 1306,
    TIMEOUT: 1460,
});

// An argument of the wrong type or value: a TypeError with the code Node gives its own.
function invalidArgument(message) {
    const error = new TypeError(message);
    error.code = 'ERR_INVALID_ARG_VALUE';
    return error;
}

// The options of a call, checked: an object (or undefined, which is none), whose every member `known`
// names; an unknown option is refused rather than ignored, so that a misspelt one is seen.
function checkedOptions(options, known, what) {
    if (options === undefined) {
        return {};
    }
    if (options === null || typeof options !== 'object' || Array.isArray(options)) {
        throw invalidArgument(`The options of ${what} are an object`);
    }
    for (const key of Object.keys(options)) {
        if (!known.includes(key)) {
            throw invalidArgument(`Unknown option ${key} of ${what}: ${known.join(', ')}`);
        }
    }
    return options;
}

module.exports = { QuarrowError, Codes, invalidArgument, checkedOptions };
