'use strict';
// Reading the library's responses. A response is compact JSON with its keys in ascending order (the
// library's writer guarantees it), so the response of an "exchange" starts with its "accepted" count and
// ends with its list of strokes: exchangeSummary reads those two without parsing the whole text, and
// falls back to null for anything else. test/response.test.js holds it against the library's own texts.
const { QuarrowError } = require('./errors');

const EXCHANGE_HEAD = '{"ok":true,"result":{"accepted":';
const STROKES = ',"strokes":[';
const NO_STROKES = ',"strokes":[]}}';

// {accepted, taken} of a successful exchange's response text; null for any other text.
function exchangeSummary(text) {
    if (text === null || !text.startsWith(EXCHANGE_HEAD)) {
        return null;
    }
    const end = text.indexOf(STROKES, EXCHANGE_HEAD.length);
    if (end < 0 || !text.endsWith(']}}')) {
        return null;
    }
    const digits = text.slice(EXCHANGE_HEAD.length, end);
    if (!/^(0|[1-9][0-9]{0,4})$/.test(digits)) {
        return null;
    }
    return {
        accepted: Number(digits),
        taken: !(text.length === end + NO_STROKES.length && text.endsWith(NO_STROKES)),
    };
}

// The number of entries {"device":N,"stroke":{...}} in a response text: each holds the one "device" key
// of the text, since a stroke's fields are never named so.
function countEntries(text) {
    let count = 0;
    for (let at = text.indexOf('"device":'); at >= 0; at = text.indexOf('"device":', at + 9)) {
        count += 1;
    }
    return count;
}

// The response text parsed, or null for no response.
function parseResponse(text) {
    return text === null ? null : JSON.parse(text);
}

// The result of a response text, or the QuarrowError that it carries.
function envelopeResult(operation, text) {
    if (text === null) {
        throw new QuarrowError(8, 'The library produced no response', { operation });
    }
    const response = JSON.parse(text);
    if (!response.ok) {
        throw new QuarrowError(response.code, response.message, { operation });
    }
    return response.result;
}

module.exports = { exchangeSummary, countEntries, parseResponse, envelopeResult };
