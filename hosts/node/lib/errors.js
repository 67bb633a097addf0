'use strict';

// A failure answered by the library: its Windows error code and message. `lastError` holds the
// library's "last_error" record ({code, message}) when the operation reported its failure through it.
class QuarrowError extends Error {
    constructor(code, message, { operation, lastError } = {}) {
        super(message);
        this.name = 'QuarrowError';
        this.code = code;
        if (operation !== undefined) {
            this.operation = operation;
        }
        if (lastError !== undefined) {
            this.lastError = lastError;
        }
    }
}

module.exports = { QuarrowError };
