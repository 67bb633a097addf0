'use strict';
// Benchmarks of the Node package, each side measured against its baseline in the same run, the two
// interleaved in rounds. Ratios are printed, never asserted; each goal ends as a line
// "goal NAME: VALUE (at most|at least GOAL) met|missed", which ./do bench gathers with the others.
//
//   node bench/package_bench.js [calls] [capture] [during] [idle] [cycles] [memory]   (default: all;
//   QUARROW_BENCH_CAPTURE names the C++ capture benchmark, whose "exchange" loop is the capture baseline)
//
// calls:   check_stroke through the package against bare koffi calls of the same request (async, as a
//          host that must not block does, and sync).
// capture: a captured stroke through capture() with a pass-on handler, under an 8 kHz mouse stream:
//          latency from production to the handler against the C++ "exchange" loop's latency from
//          production to its handler (both loops make the same call; the package adds the hand-over to
//          the event loop), and the event loop's delay meanwhile.
// during:  check() and devices() (20 devices) during an idle capture() with the default wait, against
//          the same calls without a capture, in alternating turns.
// idle:    the CPU that an idle capture() uses, against the capture loop as the package ran it before
//          (on the session's one thread, in the way of its calls) and a bare koffi loop of "exchange" with
//          the same wait, in alternating turns.
// cycles:  resident memory over open/close cycles of a session.
// memory:  resident memory over 100,000 package calls against 100,000 bare koffi calls.
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { execFileSync } = require('node:child_process');
const { Worker } = require('node:worker_threads');
const { monitorEventLoopDelay } = require('node:perf_hooks');
const koffi = require('koffi');
const quarrow = require('..');

const machine = fs.mkdtempSync(path.join(os.tmpdir(), 'quarrow-bench-'));
process.env.QUARROW_SIM_MACHINE = machine;
process.on('exit', () => fs.rmSync(machine, { recursive: true, force: true }));

const library = quarrow.defaultLibrary();
const repository = path.resolve(__dirname, '..', '..', '..');
const captureBenchmark =
    process.env.QUARROW_BENCH_CAPTURE ?? path.join(repository, 'build', 'linux', 'bin', 'bench_capture');

function percentile(sorted, fraction) {
    if (sorted.length === 0) {
        return NaN;
    }
    return sorted[Math.min(sorted.length - 1, Math.floor(fraction * sorted.length))];
}

function median(values) {
    return percentile(
        [...values].sort((a, b) => a - b),
        0.5,
    );
}

function printGoal(name, value, bound, goal) {
    const met = bound === 'at most' ? value <= goal : value >= goal;
    console.log(`goal ${name}: ${Number(value.toPrecision(3))} (${bound} ${goal}) ${met ? 'met' : 'missed'}`);
}

// The bare koffi binding of the call, as a host without the package writes it (done right: the
// response released through node_quarrow_json_free, the length in bytes).
let bare = null;
function bareBinding() {
    if (bare !== null) {
        return bare;
    }
    const lib = koffi.load(library);
    const release = lib.func('void node_quarrow_json_free(void *response)');
    const Response = koffi.disposable('BareResponse', 'str', release);
    const open = lib.func('uint32_t node_quarrow_json_open(_Out_ uint64_t *session)');
    const call = lib.func('node_quarrow_json_call', Response, ['uint64_t', 'const void *', 'uint32_t']);
    const close = lib.func('uint32_t node_quarrow_json_close(uint64_t session)');
    bare = { open, call, close };
    return bare;
}

const request = { operation: 'check_stroke', arguments: { device: 11, stroke: { x: -10, y: 4, state: 1 } } };

async function calls() {
    const binding = bareBinding();
    const perRound = 2000;
    const rounds = 15;
    const times = { package: [], async: [], sync: [] };
    const runPackage = async () => {
        const session = await quarrow.open({ library });
        const started = process.hrtime.bigint();
        for (let i = 0; i < perRound; i++) {
            await session.checkStroke(11, request.arguments.stroke);
        }
        const spent = Number(process.hrtime.bigint() - started);
        await session.close();
        return spent / perRound;
    };
    const withBareSession = async (body) => {
        const out = [0];
        if (binding.open(out) !== 0) {
            throw new Error('open failed');
        }
        try {
            return await body(out[0]);
        } finally {
            binding.close(out[0]);
        }
    };
    const runAsync = () =>
        withBareSession(async (session) => {
            const started = process.hrtime.bigint();
            for (let i = 0; i < perRound; i++) {
                const text = Buffer.from(JSON.stringify(request));
                const response = await new Promise((resolve, reject) =>
                    binding.call.async(session, text, text.length, (error, value) =>
                        error ? reject(error) : resolve(value),
                    ),
                );
                JSON.parse(response);
            }
            return Number(process.hrtime.bigint() - started) / perRound;
        });
    const runSync = () =>
        withBareSession(async (session) => {
            const started = process.hrtime.bigint();
            for (let i = 0; i < perRound; i++) {
                const text = Buffer.from(JSON.stringify(request));
                JSON.parse(binding.call(session, text, text.length));
            }
            return Number(process.hrtime.bigint() - started) / perRound;
        });
    await runPackage();
    await runAsync();
    await runSync();
    for (let round = 0; round < rounds; round++) {
        // Alternate the order so that neither side always runs first.
        const order = round % 2 === 0 ? ['package', 'async', 'sync'] : ['sync', 'async', 'package'];
        for (const side of order) {
            const run = { package: runPackage, async: runAsync, sync: runSync }[side];
            times[side].push(await run());
        }
    }
    const p = median(times.package);
    const a = median(times.async);
    const s = median(times.sync);
    console.log(`check_stroke per call, median of ${rounds} interleaved rounds of ${perRound}:`);
    console.log(
        `  package ${(p / 1000).toFixed(1)} us, bare koffi async ${(a / 1000).toFixed(1)} us, bare koffi sync ${(s / 1000).toFixed(1)} us`,
    );
    console.log(`  ratio package / bare async: ${(p / a).toFixed(2)}`);
    console.log(
        `  ratio package / bare sync (blocking the event loop, for comparison): ${(p / s).toFixed(2)}`,
    );
    printGoal('node_call_vs_bare_koffi_async', p / a, 'at most', 1.3);
}

// A producer of mouse records on a thread of its own, paced at `rate` per second; each record carries
// its serial number as its extra information and the time it was produced goes into `stamps`.
function startProducer(rate, total, stamps) {
    const source = `
        const { parentPort, workerData } = require('node:worker_threads');
        const fs = require('node:fs');
        const koffi = require(${JSON.stringify(require.resolve('koffi'))});
        const lib = koffi.load(workerData.library);
        const release = lib.func('void node_quarrow_json_free(void *response)');
        const Response = koffi.disposable('ProducerResponse', 'str', release);
        const control = lib.func('quarrow_sim_control', Response, ['const void *', 'uint32_t']);
        const stamps = new BigInt64Array(workerData.stamps);
        const start = process.hrtime.bigint();
        for (let i = 0; i < workerData.total; i++) {
            const due = start + BigInt(Math.floor((1e9 * i) / workerData.rate));
            while (process.hrtime.bigint() < due) {}
            const text = Buffer.from('{"action":"input","source_id":9,"mouse":{"x":1,"information":' + i + '}}');
            stamps[i] = process.hrtime.bigint();
            const answer = control(text, text.length);
            if (!answer.startsWith('{"ok":true')) { throw new Error(answer); }
        }
        parentPort.postMessage(fs.readlinkSync('/proc/thread-self').split('/').pop());
    `;
    const worker = new Worker(source, { eval: true, workerData: { library, rate, total, stamps } });
    return new Promise((resolve, reject) => {
        worker.once('message', resolve);
        worker.once('error', reject);
    });
}

// CPU seconds of each thread of this process (Linux): Map of thread id to user and system time.
function threadTimes() {
    const times = new Map();
    const ticks = 100;
    for (const tid of fs.readdirSync('/proc/self/task')) {
        try {
            const stat = fs.readFileSync(`/proc/self/task/${tid}/stat`, 'utf8');
            const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
            times.set(tid, (Number(fields[11]) + Number(fields[12])) / ticks);
        } catch {
            // A thread that ended meanwhile.
        }
    }
    return times;
}

async function nodeCaptureRound(seconds) {
    const rate = 8000;
    const total = rate * seconds;
    const stamps = new SharedArrayBuffer(8 * total);
    const produced = new BigInt64Array(stamps);
    const latencies = new Float64Array(total).fill(-1);
    const session = await quarrow.open({ library });
    await session.simulator.reset();
    await session.simulator.addDevice({ family: 2, source_id: 9, instance_key: 90, hardware_id: '' });
    let received = 0;
    // The package's capture thread comes with the first capture and stays: a capture started and stopped
    // first makes it one of the threads before.
    await (await session.capture({ filters: { mouse: 0 }, onStroke: ({ stroke }) => stroke })).stop();
    // The threads before the capture: this one, the session's threads and Node's own; the capture creates
    // the library's capture thread, and the producer is a thread of its own.
    const before = threadTimes();
    const capture = await session.capture({
        filters: { mouse: quarrow.Filter.MOUSE_MOVE },
        limit: 1024,
        onStroke: ({ stroke }) => {
            const serial = stroke.information;
            latencies[serial] = Number(process.hrtime.bigint() - produced[serial]);
            received += 1;
            return stroke;
        },
    });
    const lag = monitorEventLoopDelay({ resolution: 1 });
    lag.enable();
    const started = threadTimes();
    const producer = await startProducer(rate, total, stamps);
    const deadline = Date.now() + 10000;
    while (received < total && Date.now() < deadline) {
        await new Promise((resolve) => setTimeout(resolve, 5));
    }
    lag.disable();
    const ended = threadTimes();
    await capture.stop();
    const { records } = await session.simulator.systemInput();
    await session.close();
    const measured = Array.from(latencies)
        .filter((value) => value >= 0)
        .sort((a, b) => a - b);
    // CPU per record (us) of: this thread, the busiest thread that was there before (the session's
    // capture thread), the
    // threads the capture started (the library's capture thread), and the rest but the producer.
    const spent = (tid) => (ended.get(tid) ?? 0) - (started.get(tid) ?? 0);
    const perRecord = (value) => (value / total) * 1e6;
    const main = String(process.pid);
    let sessionThread = 0;
    let captureThread = 0;
    let other = 0;
    for (const tid of ended.keys()) {
        if (tid === main || tid === producer) {
            continue;
        }
        if (before.has(tid)) {
            sessionThread = Math.max(sessionThread, spent(tid));
        } else {
            captureThread += spent(tid);
        }
    }
    for (const tid of ended.keys()) {
        if (tid !== main && tid !== producer && before.has(tid)) {
            other += spent(tid);
        }
    }
    other -= sessionThread;
    const cpu = {
        main: perRecord(spent(main)),
        session: perRecord(sessionThread),
        capture: perRecord(captureThread),
        other: perRecord(other),
    };
    return {
        cpu,
        total,
        received,
        reached: records.length,
        median: percentile(measured, 0.5),
        p99: percentile(measured, 0.99),
        lagP99: lag.percentile(99) / 1e6,
        lagMax: lag.max / 1e6,
    };
}

function cppCaptureRound() {
    const output = execFileSync(captureBenchmark, ['sustained'], {
        encoding: 'utf8',
        env: { ...process.env, QUARROW_SIM_MACHINE: path.join(machine, 'cpp') },
    });
    const match = /median ([0-9.]+) us, 99th percentile ([0-9.]+) us/.exec(output);
    if (!match) {
        throw new Error(`Unexpected output of ${captureBenchmark}:\n${output}`);
    }
    return { median: Number(match[1]) * 1000, p99: Number(match[2]) * 1000 };
}

async function captureLatency() {
    if (!fs.existsSync(captureBenchmark)) {
        console.log(`capture: no ${captureBenchmark}; build it with ./do build`);
        return;
    }
    const rounds = 3;
    const node = [];
    const cpp = [];
    for (let round = 0; round < rounds; round++) {
        if (round % 2 === 0) {
            node.push(await nodeCaptureRound(10));
            cpp.push(cppCaptureRound());
        } else {
            cpp.push(cppCaptureRound());
            node.push(await nodeCaptureRound(10));
        }
    }
    const us = (ns) => (ns / 1000).toFixed(1);
    console.log(
        `captured strokes under a sustained 8 kHz mouse stream, ${rounds} interleaved rounds of 10 s:`,
    );
    for (const [index, round] of node.entries()) {
        console.log(
            `  round ${index + 1}: capture() produced ${round.total}, handled ${round.received}, reached the system ${round.reached}; ` +
                `latency median ${us(round.median)} us, p99 ${us(round.p99)} us; C++ exchange loop median ${us(cpp[index].median)} us, p99 ${us(cpp[index].p99)} us; ` +
                `event-loop delay p99 ${round.lagP99.toFixed(2)} ms, max ${round.lagMax.toFixed(2)} ms`,
        );
        const { main, session, capture, other } = round.cpu;
        console.log(
            `    CPU per record: this thread ${main.toFixed(1)} us, the session's capture thread ${session.toFixed(1)} us, ` +
                `the library's capture thread ${capture.toFixed(1)} us, Node's other threads ${other.toFixed(1)} us`,
        );
    }
    const nodeMedian = median(node.map((r) => r.median));
    const cppMedian = median(cpp.map((r) => r.median));
    console.log(
        `  ratio of median latencies, capture() / C++ exchange loop: ${(nodeMedian / cppMedian).toFixed(2)}`,
    );
    const lag = Math.max(...node.map((r) => r.lagP99));
    console.log(`  event-loop delay p99, worst round: ${lag.toFixed(2)} ms`);
    printGoal('node_capture_latency_median_vs_exchange_loop', nodeMedian / cppMedian, 'at most', 2);
    printGoal('node_capture_event_loop_delay_p99_ms', lag, 'at most', 5);
}

// A thread that calls "exchange" (timeout 100 ms, nothing to send) on the session until `stop[0]` is set,
// through koffi alone: the idle loop of a host without the package.
function bareExchangeLoop(session, stop) {
    const source = `
        const { parentPort, workerData } = require('node:worker_threads');
        const koffi = require(${JSON.stringify(require.resolve('koffi'))});
        const lib = koffi.load(workerData.library);
        const release = lib.func('void node_quarrow_json_free(void *response)');
        const Response = koffi.disposable('IdleResponse', 'str', release);
        const call = lib.func('node_quarrow_json_call', Response, ['uint64_t', 'const void *', 'uint32_t']);
        const stop = workerData.stop;
        const text = Buffer.from('{"operation":"exchange","arguments":{"limit":64,"strokes":[],"timeout":100}}');
        let calls = 0;
        parentPort.postMessage('ready');
        while (Atomics.load(stop, 0) === 0) {
            calls++;
            const answer = call(BigInt(workerData.session), text, text.length);
            if (!answer.startsWith('{"ok":true')) { throw new Error(answer); }
        }
        parentPort.postMessage(calls);
    `;
    const worker = new Worker(source, {
        eval: true,
        workerData: { library, session: String(session), stop },
    });
    // Answers once the thread loops, with the promise of its end.
    return new Promise((ready, reject) => {
        worker.once('error', reject);
        worker.once('message', () =>
            ready({ ended: new Promise((resolve) => worker.once('message', resolve)) }),
        );
    });
}

// The capture loop as the package ran it before the calls had a thread of their own: lib/capture_loop.js
// on one thread that would also run the session's calls, with nothing to take turns with. Idle, it
// makes the calls that capture() makes.
function todaysCaptureLoop(session) {
    const source = `
        const { parentPort, workerData, MessageChannel } = require('node:worker_threads');
        const koffi = require(${JSON.stringify(require.resolve('koffi'))});
        const { CaptureLoop } = require(${JSON.stringify(path.join(__dirname, '..', 'lib', 'capture_loop.js'))});
        const lib = koffi.load(workerData.library);
        const release = lib.func('void node_quarrow_json_free(void *response)');
        const Response = koffi.disposable('TodayResponse', 'str', release);
        const call = lib.func('node_quarrow_json_call', Response, ['uint64_t', 'const void *', 'uint32_t']);
        const session = BigInt(workerData.session);
        const requestText = (text) => {
            const bytes = Buffer.from(text, 'utf8');
            return call(session, bytes, bytes.length);
        };
        const loop = new CaptureLoop({ requestText, settle: null });
        const { port1 } = new MessageChannel();
        const failure = loop.start(workerData.settings, port1);
        parentPort.postMessage(failure === null ? 'ready' : JSON.stringify(failure));
        parentPort.once('message', () => {
            loop.end();
            port1.close();
            parentPort.postMessage('ended');
        });
    `;
    const settings = { filters: { keyboard: 0xffff }, limit: 1024, wait: 100, deadline: 1000, held: 4096 };
    const worker = new Worker(source, {
        eval: true,
        workerData: { library, session: String(session), settings },
    });
    return new Promise((ready, reject) => {
        worker.once('error', reject);
        worker.once('message', (message) => {
            if (message !== 'ready') {
                reject(new Error(message));
                return;
            }
            ready({
                stop: () =>
                    new Promise((resolve) => {
                        worker.once('message', () => worker.terminate().then(resolve));
                        worker.postMessage('stop');
                    }),
            });
        });
    });
}

// The process's CPU over `seconds` of doing nothing, as a share of one core in percent.
async function idleShare(seconds) {
    const before = process.cpuUsage();
    const started = process.hrtime.bigint();
    await new Promise((resolve) => setTimeout(resolve, seconds * 1000));
    const used = process.cpuUsage(before);
    const elapsed = Number(process.hrtime.bigint() - started) / 1000;
    return ((used.user + used.system) / elapsed) * 100;
}

async function idle() {
    const rounds = 4;
    const seconds = 3;
    const shares = { capture: [], today: [], context: [] };
    const session = await quarrow.open({ library });
    await session.simulator.reset();
    await session.simulator.addDevice({ family: 1, source_id: 101, instance_key: 1, hardware_id: '' });
    const orders = [
        ['capture', 'today', 'context'],
        ['today', 'context', 'capture'],
        ['context', 'capture', 'today'],
    ];
    for (let round = 0; round < rounds; round++) {
        for (const side of orders[round % orders.length]) {
            if (side === 'today') {
                const loop = await todaysCaptureLoop(session.id);
                shares.today.push(await idleShare(seconds));
                await loop.stop();
            } else if (side === 'capture') {
                const capture = await session.capture({
                    filters: { keyboard: 0xffff },
                    onStroke: (e) => e.stroke,
                });
                shares.capture.push(await idleShare(seconds));
                await capture.stop();
            } else {
                // The bare loop: a thread of its own calling "exchange" with the longest timeout.
                await session.setFilter('keyboard', 0xffff);
                const stop = new Int32Array(new SharedArrayBuffer(4));
                const loop = await bareExchangeLoop(session.id, stop);
                shares.context.push(await idleShare(seconds));
                Atomics.store(stop, 0, 1);
                await loop.ended;
                await session.setFilter('keyboard', 0);
            }
        }
    }
    await session.close();
    const capture = median(shares.capture);
    const today = median(shares.today);
    const context = median(shares.context);
    console.log(
        `idle, median of ${rounds} interleaved rounds of ${seconds} s, CPU of the process as a share of a core:`,
    );
    console.log(
        `  capture() with no input ${capture.toFixed(3)} %, the capture loop as the package ran it before ${today.toFixed(3)} %, ` +
            `a bare "exchange" loop (timeout 100 ms) ${context.toFixed(3)} %; ratios ${(capture / today).toFixed(2)} and ${(capture / context).toFixed(2)}`,
    );
    printGoal('node_idle_capture_cpu_percent', capture, 'at most', 0.2);
    // No higher than before, within the noise of a share this small.
    printGoal('node_idle_capture_cpu_vs_loop_before', capture / today, 'at most', 1.1);
}

// The times of `count` calls of `run`, one after another, in ms.
async function timesOf(count, run) {
    const times = [];
    for (let i = 0; i < count; i++) {
        const started = process.hrtime.bigint();
        await run();
        times.push(Number(process.hrtime.bigint() - started) / 1e6);
    }
    return times;
}

// check() and devices() while an idle capture() waits with the default timeout (100 ms a wait), against
// the same calls without a capture, in alternating turns.
async function during() {
    const rounds = 6;
    const session = await quarrow.open({ library });
    await session.simulator.reset();
    for (let index = 0; index < 20; index++) {
        await session.simulator.addDevice({
            family: index < 10 ? 1 : 2,
            source_id: 300 + index,
            instance_key: 300 + index,
            hardware_id: `HID\\VID_046D&PID_C3${String(index).padStart(2, '0')}`,
        });
    }
    const times = { check: { alone: [], capture: [] }, devices: { alone: [], capture: [] } };
    const measure = async (side) => {
        times.check[side].push(...(await timesOf(300, () => session.check(1))));
        times.devices[side].push(
            ...(await timesOf(10, async () => {
                if ((await session.devices()).length !== 20) {
                    throw new Error('devices() did not list 20 devices');
                }
            })),
        );
    };
    for (let round = 0; round < rounds; round++) {
        for (const side of round % 2 === 0 ? ['alone', 'capture'] : ['capture', 'alone']) {
            if (side === 'capture') {
                const capture = await session.capture({
                    filters: { keyboard: 0xffff, mouse: 0xffff },
                    onStroke: (e) => e.stroke,
                });
                await measure(side);
                await capture.stop();
            } else {
                await measure(side);
            }
        }
    }
    await session.close();
    const sorted = (values) => [...values].sort((a, b) => a - b);
    const figures = (values) => {
        const s = sorted(values);
        return { median: percentile(s, 0.5), p99: percentile(s, 0.99), max: s[s.length - 1] };
    };
    console.log(`calls during an idle capture (default wait 100 ms), ${rounds} interleaved rounds:`);
    const result = {};
    for (const call of ['check', 'devices']) {
        const alone = figures(times[call].alone);
        const capture = figures(times[call].capture);
        result[call] = capture;
        const name = call === 'check' ? 'check()' : 'devices() of 20 devices';
        console.log(
            `  ${name}: during a capture median ${capture.median.toFixed(3)} ms, p99 ${capture.p99.toFixed(3)} ms, ` +
                `max ${capture.max.toFixed(3)} ms; without one median ${alone.median.toFixed(3)} ms, p99 ${alone.p99.toFixed(3)} ms; ` +
                `p99 ratio ${(capture.p99 / alone.p99).toFixed(2)}`,
        );
    }
    printGoal('node_check_during_capture_p99_ms', result.check.p99, 'at most', 2);
    printGoal('node_devices_20_during_capture_p99_ms', result.devices.p99, 'at most', 20);
}

// Resident memory over open/close cycles: what 1,000 cycles after 200 warm-up cycles add, per cycle.
async function cycles() {
    const collect = () => (global.gc ? global.gc() : undefined);
    const cycle = async () => {
        const session = await quarrow.open({ library });
        await session.check(1);
        await session.close();
    };
    for (let i = 0; i < 200; i++) {
        await cycle();
    }
    collect();
    const before = process.memoryUsage().rss;
    const count = 1000;
    for (let i = 0; i < count; i++) {
        await cycle();
    }
    collect();
    const grown = (process.memoryUsage().rss - before) / 1024;
    console.log(
        `open/close: ${count} cycles after 200 warm-up cycles grew resident memory by ${grown.toFixed(0)} KiB`,
    );
    printGoal('node_open_close_rss_kib_per_cycle', Math.max(0, grown / count), 'at most', 1);
}

// Growth of resident memory and of the heap over 100,000 calls after 10,000 warm-up calls, in one
// session each, the package and bare koffi calls taking turns.
async function memory() {
    const calls = 100000;
    const binding = bareBinding();
    const collect = () => (global.gc ? global.gc() : undefined);
    const text = Buffer.from(JSON.stringify(request));
    const sample = () => {
        collect();
        const usage = process.memoryUsage();
        return { rss: usage.rss, heap: usage.heapUsed };
    };
    const bareRun = async (count, session) => {
        for (let i = 0; i < count; i++) {
            JSON.parse(binding.call(session, text, text.length));
        }
    };
    const packageRun = async (count, session) => {
        for (let i = 0; i < count; i++) {
            await session.checkStroke(11, request.arguments.stroke);
        }
    };
    // Three chunks of `calls` in one session: memory that is flat stops growing after the first.
    const chunks = 3;
    const growth = { bare: [], package: [] };
    for (const side of ['bare', 'package']) {
        let session;
        let close;
        if (side === 'bare') {
            const out = [0];
            binding.open(out);
            session = out[0];
            close = async () => binding.close(session);
        } else {
            session = await quarrow.open({ library });
            close = () => session.close();
        }
        const run = side === 'bare' ? bareRun : packageRun;
        await run(10000, session);
        let before = sample();
        for (let chunk = 0; chunk < chunks; chunk++) {
            await run(calls, session);
            const after = sample();
            growth[side].push({ rss: after.rss - before.rss, heap: after.heap - before.heap });
            before = after;
        }
        await close();
    }
    const kib = (bytes) => (bytes / 1024).toFixed(0);
    console.log(
        `memory growth per ${calls} check_stroke calls, ${chunks} chunks in one session after 10,000 warm-up calls${global.gc ? '' : ' (run with --expose-gc for collected figures)'}:`,
    );
    for (const side of ['bare', 'package']) {
        const figures = growth[side].map((g) => `rss ${kib(g.rss)} KiB heap ${kib(g.heap)} KiB`).join('; ');
        console.log(`  ${side === 'bare' ? 'bare koffi' : 'package   '}: ${figures}`);
    }
    const last = (side) => growth[side][chunks - 1].rss;
    console.log(
        `  last chunk, package beyond bare koffi: ${((last('package') - last('bare')) / calls).toFixed(2)} bytes per call`,
    );
}

async function main() {
    const parts = process.argv.slice(2);
    const wanted = (part) => parts.length === 0 || parts.includes(part);
    if (wanted('calls')) {
        await calls();
    }
    if (wanted('capture')) {
        await captureLatency();
    }
    if (wanted('during')) {
        await during();
    }
    if (wanted('idle')) {
        await idle();
    }
    if (wanted('cycles')) {
        await cycles();
    }
    if (wanted('memory')) {
        await memory();
    }
}

main().catch((error) => {
    console.error(error);
    process.exit(1);
});
