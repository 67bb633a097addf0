'use strict';
// Every operation once capture has stopped ("cancel", a revocation by the driver, the 8,192 queue bound)
// and "installed" without the driver, each called again and again on one thread, under node.exe with
// koffi's synchronous calls, on the main thread and on a Node worker thread. Before no exception was
// raised on these paths, the second "hardware_id" after a stop ended node.exe with exit code 5 and the
// first "installed" without the driver stalled for seconds. The testing DLL counts the C++ exceptions
// raised on host threads: none may be.
//
// Runs under node.exe with QUARROW_LIBRARY (the testing DLL) and QUARROW_KOFFI (koffi's folder) set.
const test = require('node:test');
const assert = require('node:assert/strict');
const { Worker, isMainThread, parentPort, workerData } = require('node:worker_threads');
const { load, controlled } = require('./library');

const operations = [
    '{"operation":"hardware_id","arguments":{"device":1}}',
    '{"operation":"hardware_id","arguments":{"device":11}}',
    '{"operation":"get_filter","arguments":{"device":1}}',
    '{"operation":"set_filter","arguments":{"kind":"all","filter":2}}',
    '{"operation":"get_precedence","arguments":{"device":1}}',
    '{"operation":"set_precedence","arguments":{"device":1,"precedence":0}}',
    '{"operation":"wait","arguments":{"timeout":1}}',
    '{"operation":"receive","arguments":{"device":1,"limit":4}}',
    '{"operation":"send","arguments":{"device":1,"strokes":[{}]}}',
    '{"operation":"receive_all","arguments":{"limit":4}}',
    '{"operation":"send_all","arguments":{"strokes":[{"device":11,"stroke":{"x":1}}]}}',
    '{"operation":"exchange","arguments":{"timeout":1,"limit":4}}',
    '{"operation":"cancel"}',
    '{"operation":"initialize"}',
    '{"operation":"last_error"}',
];

function call(api, session, text) {
    const bytes = Buffer.from(text, 'utf8');
    return api.call(session, bytes, bytes.length);
}

// Stops capture of the open session's context the way `stop` names.
function stopCapture(api, session, stop) {
    if (stop === 'cancel') {
        assert.equal(call(api, session, '{"operation":"cancel"}'), '{"ok":true,"result":{}}');
    } else if (stop === 'revocation') {
        controlled(api, { action: 'driver', revoke: true });
    } else {
        for (let i = 0; i <= 8192; i++) {
            controlled(api, { action: 'input', source_id: 1, keyboard: { code: 30 } });
            if (i % 1000 === 999) {
                controlled(api, { action: 'settle', timeout: 5000 });
            }
        }
    }
    // Capture has stopped once its operations report it.
    const deadline = Date.now() + 10000;
    for (;;) {
        call(api, session, '{"operation":"get_filter","arguments":{"device":1}}');
        const recorded = JSON.parse(call(api, session, '{"operation":"last_error"}')).result;
        if (recorded.code !== 0) {
            return recorded.code;
        }
        assert.ok(Date.now() < deadline, `capture did not stop after ${stop}`);
    }
}

// Each operation `rounds` times on this thread after the stop; then "installed" without the driver.
function run(stop, rounds) {
    const api = load();
    controlled(api, { action: 'reset' });
    controlled(api, {
        action: 'add_device',
        family: 1,
        source_id: 1,
        instance_key: 1,
        hardware_id: 'HID\\K',
    });
    controlled(api, {
        action: 'add_device',
        family: 2,
        source_id: 2,
        instance_key: 2,
        hardware_id: 'HID\\M',
    });
    const opened = [0n];
    assert.equal(api.open(opened), 0);
    const session = opened[0];
    assert.equal(
        call(api, session, '{"operation":"set_filter","arguments":{"kind":"keyboard","filter":1}}'),
        '{"ok":true,"result":{}}',
    );
    const raisedBefore = controlled(api, { action: 'exceptions' }).raised;
    const stopCode = stopCapture(api, session, stop);
    const answers = [];
    for (let round = 0; round < rounds; round++) {
        answers.push(operations.map((text) => call(api, session, text)));
    }
    controlled(api, { action: 'driver', installed: false });
    const installed = [];
    for (let round = 0; round < rounds; round++) {
        installed.push(call(api, session, '{"operation":"installed"}'));
        installed.push(call(api, session, '{"operation":"last_error"}'));
    }
    const raised = controlled(api, { action: 'exceptions' }).raised - raisedBefore;
    assert.equal(api.close(session), 0);
    controlled(api, { action: 'reset' });
    return { stopCode, answers, installed, raised };
}

function check(outcome, stop) {
    assert.equal(outcome.stopCode, stop === 'queue_bound' ? 111 : 995);
    const last = outcome.answers[outcome.answers.length - 1];
    assert.equal(last[0], '{"ok":true,"result":{"hardware_id":""}}');
    assert.equal(last[2], '{"ok":true,"result":{"filter":0}}');
    assert.equal(last[7], '{"ok":true,"result":{"device":1,"strokes":[]}}');
    assert.equal(last[11], '{"ok":true,"result":{"accepted":0,"strokes":[]}}');
    // The capture thread may still be releasing the driver during the first round; from the second on
    // every answer is the same.
    for (const answers of outcome.answers.slice(1)) {
        assert.deepEqual(answers, outcome.answers[1]);
    }
    for (let i = 0; i < outcome.installed.length; i += 2) {
        assert.equal(outcome.installed[i], '{"ok":true,"result":{"installed":false}}');
        assert.match(outcome.installed[i + 1], /^\{"ok":true,"result":\{"code":2,"message":"Open Quarrow /);
    }
    assert.equal(outcome.raised, 0, 'C++ exceptions raised on the host thread');
}

const stops = ['cancel', 'revocation', 'queue_bound'];

if (isMainThread) {
    for (const stop of stops) {
        test(`after ${stop}, every operation answers again and again on the main thread without raising`, () => {
            check(run(stop, 3), stop);
        });

        test(`after ${stop}, every operation answers again and again on a worker thread without raising`, async () => {
            const outcome = await new Promise((resolve, reject) => {
                const worker = new Worker(__filename, { workerData: { stop } });
                worker.once('message', resolve);
                worker.once('error', reject);
                worker.once('exit', (code) =>
                    reject(new Error(`worker ended with ${code} before answering`)),
                );
            });
            check(outcome, stop);
        });
    }
} else {
    parentPort.postMessage(run(workerData.stop, 3));
}
