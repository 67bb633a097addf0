'use strict';
// Failure answers for a host that calls on a stack of its own: node.exe with koffi's synchronous calls,
// which run the library on a stack that koffi allocated. Under Wine the first C++ exception raised there
// reaches the thread's outermost handler first (the unhandled-exception filter, which starts a debugger
// and can end the process), so the common failures must be answered without raising one. The testing
// DLL's control call counts the C++ exceptions raised in the process.
//
// Runs under node.exe with QUARROW_LIBRARY (the testing DLL) and QUARROW_KOFFI (koffi's folder) set.
const test = require('node:test');
const assert = require('node:assert/strict');
const { Worker, isMainThread, parentPort, workerData } = require('node:worker_threads');
const { load, controlled } = require('./library');

// Failing requests of the common kinds: the envelope's, the arguments', and the capture layer's (here a
// context that cannot be created, the driver missing). Each answers the same bytes every time, without
// raising.
const envelopeFailures = [
    '{"operation":"check"',
    '{"operation":"check"} x',
    '[1,2]',
    '"check"',
    '{"arguments":{}}',
    '{"operation":7}',
    '{"operation":null}',
    `{"operation":"${'x'.repeat(81)}"}`,
    '{"operation":"check","arguments":[]}',
    '{"operation":"nope"}',
    '{"operation":"check","arguments":{"device":"\u00e9\u00ff"',
];
const argumentFailures = [
    '{"operation":"check"}',
    '{"operation":"check","arguments":{"device":0}}',
    '{"operation":"check","arguments":{"device":21}}',
    '{"operation":"check","arguments":{"device":-1}}',
    '{"operation":"check","arguments":{"device":1.0}}',
    '{"operation":"check","arguments":{"device":"1"}}',
    '{"operation":"check_stroke","arguments":{"device":1}}',
    '{"operation":"check_stroke","arguments":{"device":1,"stroke":{"code":"x"}}}',
    '{"operation":"check_stroke","arguments":{"device":11,"stroke":{"x":1.5}}}',
    '{"operation":"check_stroke","arguments":{"device":11,"stroke":[]}}',
    '{"operation":"check_stroke","arguments":{"device":1,"stroke":{"code":70000}}}',
    '{"operation":"wait","arguments":{"timeout":101}}',
    '{"operation":"receive","arguments":{"device":1,"limit":0}}',
    '{"operation":"receive","arguments":{"device":1,"limit":1025}}',
    '{"operation":"send","arguments":{"device":1}}',
    '{"operation":"send","arguments":{"device":1,"strokes":[]}}',
    '{"operation":"send","arguments":{"device":1,"strokes":[{"code":-1}]}}',
    '{"operation":"set_filter","arguments":{"kind":"pen","filter":1}}',
    '{"operation":"set_filter","arguments":{"filter":1}}',
    '{"operation":"set_precedence","arguments":{"device":1}}',
    '{"operation":"set_precedence","arguments":{"device":1,"precedence":"high"}}',
    '{"operation":"get_filter","arguments":{}}',
    '{"operation":"hardware_id","arguments":{"device":0}}',
    '{"operation":"receive_all","arguments":{"limit":0}}',
    '{"operation":"receive_all","arguments":{"limit":1025}}',
    '{"operation":"send_all","arguments":{}}',
    '{"operation":"send_all","arguments":{"strokes":[]}}',
    '{"operation":"send_all","arguments":{"strokes":[{"device":0,"stroke":{}}]}}',
    '{"operation":"send_all","arguments":{"strokes":[{"device":1}]}}',
    '{"operation":"send_all","arguments":{"strokes":[{"device":1,"stroke":{"code":-1}}]}}',
    '{"operation":"exchange","arguments":{"timeout":101}}',
    '{"operation":"exchange","arguments":{"limit":0}}',
    '{"operation":"exchange","arguments":{"strokes":{}}}',
    '{"operation":"exchange","arguments":{"strokes":[{"device":11,"stroke":{"x":1.5}}]}}',
    '{"operation":"simulate_rules","arguments":{"input":[]}}',
    '{"operation":"simulate_rules","arguments":{"rules":[],"input":[]}}',
    '{"operation":"simulate_rules","arguments":{"rules":{"devices":[{"layers":{"base":{"J":"Lefft"}}}]},"input":[]}}',
    '{"operation":"simulate_rules","arguments":{"rules":{"devices":[{"layers":{"base":{"A":{"tap":"B","hold":"C","timeout":1.5}}}}]},"input":[]}}',
    '{"operation":"simulate_rules","arguments":{"rules":{"devices":[]},"input":[{"time":5,"device":1,"keyboard":{}},{"time":4,"device":1,"keyboard":{}}]}}',
    '{"operation":"simulate_rules","arguments":{"rules":{"devices":[]},"input":[{"time":0,"device":1,"keyboard":{"code":-1}}]}}',
    '{"operation":"simulate_rules","arguments":{"rules":{"devices":[]},"input":[{"time":0,"rules":{"devices":{}}}]}}',
];
const captureFailures = [
    '{"operation":"initialize"}',
    '{"operation":"get_filter","arguments":{"device":1}}',
    '{"operation":"receive","arguments":{"device":12}}',
    '{"operation":"wait","arguments":{"timeout":0}}',
    '{"operation":"send","arguments":{"device":11,"strokes":[{"x":1}]}}',
];
const requests = [...envelopeFailures, ...argumentFailures];

// Failures of a live capture context that the operations report through "last_error": each request is
// followed by "last_error", whose answer carries the failure.
const lastError = '{"operation":"last_error"}';
const reportedFailures = [
    '{"operation":"set_precedence","arguments":{"device":1,"precedence":5}}',
    lastError,
    '{"operation":"send","arguments":{"device":7,"strokes":[{"code":30}]}}',
    lastError,
];

// Once capture has stopped (here by "cancel", which may come again and changes nothing more), every
// operation of a host loop fails through "last_error" with 995.
const stoppedFailures = [
    '{"operation":"cancel"}',
    '{"operation":"get_filter","arguments":{"device":1}}',
    lastError,
    '{"operation":"exchange","arguments":{"timeout":0}}',
    lastError,
    '{"operation":"receive_all","arguments":{"limit":4}}',
    '{"operation":"wait","arguments":{"timeout":0}}',
    '{"operation":"receive","arguments":{"device":1}}',
    '{"operation":"set_filter","arguments":{"kind":"all","filter":1}}',
    lastError,
];

// `count` calls cycling through the requests on this thread; every answer is compared with the first
// one of its request. Returns what a test checks and the figures it reports.
function run(count, requests, { driver = false } = {}) {
    const api = load();
    controlled(api, { action: 'reset' });
    controlled(api, { action: 'driver', installed: driver });
    const session = [0n];
    assert.equal(api.open(session), 0);
    if (driver) {
        const started = Buffer.from('{"operation":"initialize"}', 'utf8');
        assert.equal(api.call(session[0], started, started.length), '{"ok":true,"result":{}}');
    }
    const bytes = requests.map((text) => Buffer.from(text, 'utf8'));
    const first = requests.map(() => null);
    const raisedBefore = controlled(api, { action: 'exceptions' }).raised;
    let lost = 0;
    let differing = 0;
    let worst = 0n;
    const start = process.hrtime.bigint();
    for (let index = 0; index < count; index++) {
        const which = index % requests.length;
        const began = process.hrtime.bigint();
        const answer = api.call(session[0], bytes[which], bytes[which].length);
        const took = process.hrtime.bigint() - began;
        if (took > worst) {
            worst = took;
        }
        if (answer === null) {
            lost++;
        } else if (first[which] === null) {
            first[which] = answer;
        } else if (answer !== first[which]) {
            differing++;
        }
    }
    const elapsed = process.hrtime.bigint() - start;
    const raised = controlled(api, { action: 'exceptions' }).raised - raisedBefore;
    assert.equal(api.close(session[0]), 0);
    controlled(api, { action: 'reset' });
    return {
        lost,
        differing,
        raised,
        first,
        microsecondsPerCall: Number(elapsed / BigInt(count)) / 1000,
        worstMilliseconds: Number(worst / 1000n) / 1000,
    };
}

function report(t, where, count, outcome) {
    t.diagnostic(
        `figure ${where}: ${count} failing calls, ${outcome.microsecondsPerCall.toFixed(1)} us per call, ` +
            `worst ${outcome.worstMilliseconds.toFixed(2)} ms, ${outcome.raised} C++ exceptions`,
    );
}

function check(outcome, requests) {
    assert.equal(outcome.lost, 0, 'answers lost');
    assert.equal(outcome.differing, 0, 'answers that differ from the first of their request');
    for (const [index, answer] of outcome.first.entries()) {
        const parsed = JSON.parse(answer);
        assert.equal(parsed.ok, false, `${requests[index]} answered ${answer}`);
        assert.ok(Number.isInteger(parsed.code) && parsed.code > 0, answer);
    }
    assert.equal(outcome.raised, 0, 'C++ exceptions raised by failing calls');
}

if (isMainThread) {
    test('failing calls on a Node worker thread, as the package makes them, raise no C++ exception', async (t) => {
        const count = Number(process.env.QUARROW_FAILING_CALLS || 100000);
        const outcome = await new Promise((resolve, reject) => {
            const worker = new Worker(__filename, { workerData: { count, requests } });
            worker.once('message', resolve);
            worker.once('error', reject);
            worker.once('exit', (code) => reject(new Error(`worker ended with ${code} before answering`)));
        });
        report(t, 'worker thread', count, outcome);
        check(outcome, requests);
    });

    test('failing calls on the main thread raise no C++ exception', (t) => {
        const count = Number(process.env.QUARROW_FAILING_CALLS || 20000);
        const outcome = run(count, requests);
        report(t, 'main thread', count, outcome);
        check(outcome, requests);
    });

    test('failures of a live context reported through last_error raise no C++ exception', (t) => {
        const count = Number(process.env.QUARROW_FAILING_CALLS || 20000);
        const outcome = run(count, reportedFailures, { driver: true });
        report(t, 'live context, main thread', count, outcome);
        assert.equal(outcome.lost, 0, 'answers lost');
        assert.equal(outcome.differing, 0, 'answers that differ from the first of their request');
        assert.match(
            outcome.first[1],
            /^\{"ok":true,"result":\{"code":50,"message":"This driver supports one capture owner/,
        );
        assert.match(outcome.first[3], /^\{"ok":true,"result":\{"code":1167,"message":"Device disconnected/);
        assert.equal(outcome.raised, 0, 'C++ exceptions raised by failing calls');
    });

    test('failures of a stopped capture reported through last_error raise no C++ exception', (t) => {
        const count = Number(process.env.QUARROW_FAILING_CALLS || 20000);
        const outcome = run(count, stoppedFailures, { driver: true });
        report(t, 'stopped capture, main thread', count, outcome);
        assert.equal(outcome.lost, 0, 'answers lost');
        assert.equal(outcome.differing, 0, 'answers that differ from the first of their request');
        const stopped =
            /^\{"ok":true,"result":\{"code":995,"message":"Capture stopped; close\/reopen after resolving the error: /;
        for (const index of [2, 4, 9]) {
            assert.match(outcome.first[index], stopped, stoppedFailures[index - 1]);
        }
        assert.equal(outcome.first[3], '{"ok":true,"result":{"accepted":0,"strokes":[]}}');
        assert.equal(outcome.raised, 0, 'C++ exceptions raised by failing calls');
    });

    test('a context that cannot be created is refused without a C++ exception', (t) => {
        const count = Number(process.env.QUARROW_FAILING_CALLS || 20000) / 10;
        const outcome = run(count, captureFailures);
        report(t, 'no driver, main thread', count, outcome);
        check(outcome, captureFailures);
    });

    test('the failures answer the texts a host reads', () => {
        const all = [...requests, ...captureFailures];
        const outcome = run(all.length, all);
        const answer = (request) => outcome.first[all.indexOf(request)];
        const cases = [
            ['{"operation":"nope"}', '{"code":50,"message":"Unknown operation","ok":false}'],
            ['[1,2]', '{"code":87,"message":"Request must be an object","ok":false}'],
            [
                '{"arguments":{}}',
                '{"code":87,"message":"[json.exception.out_of_range.403] key \'operation\' not found","ok":false}',
            ],
            [
                '{"operation":7}',
                '{"code":87,"message":"[json.exception.type_error.302] type must be string, but is number","ok":false}',
            ],
            [
                '{"operation":"check","arguments":{"device":0}}',
                '{"code":87,"message":"Invalid interception device","ok":false}',
            ],
            [
                '{"operation":"check_stroke","arguments":{"device":1,"stroke":{"code":"x"}}}',
                '{"code":87,"message":"Wire field must be integer","ok":false}',
            ],
        ];
        for (const [request, expected] of cases) {
            assert.equal(answer(request), expected, request);
        }
        assert.match(
            answer('{"operation":"check"'),
            /^\{"code":87,"message":"\[json\.exception\.parse_error\.101\] /,
        );
        assert.match(
            answer('{"operation":"initialize"}'),
            /^\{"code":2,"message":"Cannot create interception context"/,
        );
    });
} else {
    parentPort.postMessage(run(workerData.count, workerData.requests));
}
