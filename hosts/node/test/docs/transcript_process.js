'use strict';
// Runs one transcript in a process of its own (its simulated machine new, its devnodes counted from 1,
// its "last_error" record empty) and a new session: the setup steps must succeed (or answer the response
// written after them); every other step's
// answer is given for comparison with the one written. Reads {library, setup, steps} on standard input
// and writes [{request, expected, actual}] on standard output.
const fs = require('node:fs');
const koffi = require('koffi');

const workerData = JSON.parse(fs.readFileSync(0, 'utf8'));
const library = koffi.load(workerData.library);
const release = library.func('void node_quarrow_json_free(void *response)');
const Response = koffi.disposable('TranscriptResponse', 'str', release);
const open = library.func('uint32_t node_quarrow_json_open(_Out_ uint64_t *session)');
const call = library.func('node_quarrow_json_call', Response, ['uint64_t', 'const void *', 'uint32_t']);
const close = library.func('uint32_t node_quarrow_json_close(uint64_t session)');
const control = library.func('quarrow_sim_control', Response, ['const void *', 'uint32_t']);

function send(session, step) {
    const bytes = Buffer.from(step.request, 'utf8');
    return step.to === 'library' ? call(session, bytes, bytes.length) : control(bytes, bytes.length);
}

const BUSY = '{"code":170,';

const pause = new Int32Array(new SharedArrayBuffer(4));

// A library call on one of koffi's threads while this thread makes the second thread's call, a
// millisecond apart, until it meets the first (for at most 5 s): answers [the second call's first 170,
// or its last answer; the call's answer]. A call that the second thread's call refused is made again.
async function sendWithMeanwhile(session, step) {
    const bytes = Buffer.from(step.request, 'utf8');
    for (let attempt = 1; ; attempt++) {
        const answered = new Promise((resolve, reject) =>
            call.async(session, bytes, bytes.length, (error, text) =>
                error ? reject(error) : resolve(text),
            ),
        );
        const deadline = Date.now() + 5000;
        let meanwhile;
        do {
            Atomics.wait(pause, 0, 0, 1);
            meanwhile = send(session, { to: 'library', request: step.meanwhile.request });
        } while (!(meanwhile ?? '').startsWith(BUSY) && Date.now() < deadline);
        const answer = await answered;
        if (!(answer ?? '').startsWith(BUSY) || attempt === 5) {
            return [meanwhile, answer];
        }
    }
}

async function main() {
    const results = [];
    send(0, { to: 'machine', request: '{"action":"reset"}' });
    const out = [0];
    if (open(out) !== 0) {
        throw new Error('Cannot open a session');
    }
    const session = out[0];
    try {
        for (const step of workerData.setup) {
            const actual = send(session, step);
            const expected = step.response ?? '{"ok":true,...}';
            if (
                step.response === undefined
                    ? actual === null || !actual.startsWith('{"ok":true')
                    : actual !== step.response
            ) {
                results.push({ request: `(setup) ${step.request}`, expected, actual });
            }
        }
        for (const step of workerData.steps) {
            let actual;
            if (step.meanwhile === undefined) {
                actual = send(session, step);
            } else {
                const [meanwhile, answer] = await sendWithMeanwhile(session, step);
                actual = answer;
                if (step.meanwhile.response !== undefined) {
                    results.push({
                        request: `(second thread) ${step.meanwhile.request}`,
                        expected: step.meanwhile.response,
                        actual: meanwhile,
                    });
                }
            }
            if (step.response !== undefined) {
                results.push({ request: step.request, expected: step.response, actual });
            }
        }
    } finally {
        close(session);
        send(0, { to: 'machine', request: '{"action":"reset"}' });
    }
    process.stdout.write(JSON.stringify(results));
}

main().catch((error) => {
    process.stderr.write(`${error.stack}\n`);
    process.exitCode = 1;
});
