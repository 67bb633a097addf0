'use strict';
// The rules page: devices, picking one by a key press, the live view, the rules as a form and as text,
// and their tests. Every call carries the launch's token in its header; the token leaves the address
// bar once the page has read it.
(function () {
    const token = document.querySelector('meta[name="quarrow-token"]').content;
    history.replaceState(null, '', '/');
    const $ = (id) => document.getElementById(id);
    const LOG_LINES = 200;
    // What the page measured, for its tests: for each stroke of the live view, the time (ms since the
    // epoch, as the server's clock) it reached the server and the time of the frame that shows it.
    const measured = { strokes: [] };
    window.quarrowUi = measured;

    async function call(name, body = {}) {
        const response = await fetch(`/api/${name}`, {
            method: 'POST',
            headers: { 'Content-Type': 'application/json', 'X-Quarrow-Token': token },
            body: JSON.stringify(body),
        });
        const answer = await response.json();
        if (!response.ok) {
            throw new Error(answer.error ?? `HTTP ${response.status}`);
        }
        return answer;
    }

    function status(id, text, kind = '') {
        const node = $(id);
        node.textContent = text;
        node.className = kind;
    }

    const state = {
        devices: [],
        picked: null,
        live: false,
        wantLive: false,
        text: '',
        history: [],
        at: -1,
        keys: [],
        checking: 0,
        drawn: null,
        recordingUrl: null,
    };

    // ---- devices and picking ----

    function renderDevices() {
        const body = $('devices').tBodies[0];
        body.replaceChildren();
        for (const entry of state.devices) {
            const twins = state.devices.filter(
                (other) =>
                    other.device !== entry.device &&
                    other.hardwareId !== '' &&
                    other.hardwareId === entry.hardwareId,
            );
            const row = document.createElement('tr');
            row.dataset.device = String(entry.device);
            if (entry.device === state.picked) {
                row.className = 'picked';
            }
            const note =
                twins.length > 0
                    ? `identical to ${twins.map((twin) => twin.device).join(', ')}; told apart by number`
                    : '';
            for (const text of [String(entry.device), entry.kind, entry.hardwareId || '(none)', note]) {
                const cell = document.createElement('td');
                cell.textContent = text;
                row.append(cell);
            }
            row.addEventListener('click', () => choose(entry.device));
            body.append(row);
        }
    }

    function choose(device) {
        state.picked = device;
        renderDevices();
        const entry = state.devices.find((candidate) => candidate.device === device);
        $('live-device').textContent = entry ? `of ${entry.kind} ${device}` : '';
        if (state.live) {
            setLive(true).catch((error) => status('live-status', error.message, 'error'));
        }
    }

    $('pick').addEventListener('click', async () => {
        try {
            await call('pick', { on: true });
            status('pick-status', 'Press a key on the device you mean…', 'waiting');
        } catch (error) {
            status('pick-status', error.message, 'error');
        }
    });

    $('refresh').addEventListener('click', async () => {
        state.devices = (await call('devices')).devices;
        renderDevices();
    });

    $('demo-type').addEventListener('click', async () => {
        const entries = $('demo-input')
            .value.split(';')
            .map((entry) => entry.trim())
            .filter((entry) => entry !== '');
        try {
            await call('type', { entries });
        } catch (error) {
            status('pick-status', error.message, 'error');
        }
    });

    // ---- the live view ----

    function drawKeyboards() {
        const layout = document.querySelector('input[name="layout"]:checked').value;
        QuarrowKeyboard.draw($('keyboard-in'), state.keys, layout);
        QuarrowKeyboard.draw($('keyboard-out'), state.keys, layout);
    }
    document
        .querySelectorAll('input[name="layout"]')
        .forEach((radio) => radio.addEventListener('change', drawKeyboards));

    async function setLive(on) {
        if (on && state.picked === null) {
            throw new Error('Pick a device first');
        }
        await call('live', { on, device: state.picked });
        state.live = on;
        $('record').disabled = !on;
        status('live-status', on ? 'on' : 'off');
    }

    $('live-on').addEventListener('change', async (event) => {
        state.wantLive = event.target.checked;
        try {
            await setLive(state.wantLive);
        } catch (error) {
            event.target.checked = false;
            state.wantLive = false;
            status('live-status', error.message, 'error');
        }
    });

    // A hidden tab sees nothing: the view stops, and starts again once the tab is seen.
    document.addEventListener('visibilitychange', () => {
        if (!state.wantLive) {
            return;
        }
        setLive(document.visibilityState === 'visible')
            .then(
                () =>
                    document.visibilityState !== 'visible' &&
                    status('live-status', 'paused while the tab is hidden'),
            )
            .catch(() => {});
    });

    function logLine(list, text, time, className) {
        const line = document.createElement('li');
        const stamp = document.createElement('time');
        stamp.textContent = new Date(time).toISOString().slice(11, 23);
        line.append(stamp, ` ${text}`);
        if (className) {
            line.className = className;
        }
        list.prepend(line);
        while (list.childElementCount > LOG_LINES) {
            list.lastElementChild.remove();
        }
    }

    function liveEvent(event) {
        const input = event.type === 'input';
        const list = $(input ? 'log-in' : 'log-out');
        logLine(
            list,
            event.what === 'host' ? `${event.text} (to the host)` : event.text,
            event.arrival,
            event.what ?? '',
        );
        if (event.kind === 'keyboard') {
            QuarrowKeyboard.show($(input ? 'keyboard-in' : 'keyboard-out'), event.stroke);
        }
        if (input) {
            requestAnimationFrame(() => {
                measured.strokes.push({
                    arrival: event.arrival,
                    shown: performance.timeOrigin + performance.now(),
                });
            });
        }
    }

    $('record').addEventListener('click', async () => {
        const button = $('record');
        if (button.dataset.recording !== 'yes') {
            await call('record', { on: true });
            button.dataset.recording = 'yes';
            button.textContent = 'Stop recording';
            $('recording-link').hidden = true;
            return;
        }
        const { text, strokes } = await call('record', { on: false });
        button.dataset.recording = 'no';
        button.textContent = 'Record';
        if (state.recordingUrl !== null) {
            URL.revokeObjectURL(state.recordingUrl);
        }
        state.recordingUrl = URL.createObjectURL(new Blob([text], { type: 'application/x-ndjson' }));
        const link = $('recording-link');
        link.href = state.recordingUrl;
        link.textContent = `Download the recording (${strokes} strokes)`;
        link.hidden = false;
        state.lastRecording = text;
    });

    // ---- rules: text, form, findings, history ----

    function renderGutter(findings) {
        const lines = state.text.split('\n').length;
        const gutter = $('gutter');
        gutter.replaceChildren();
        const marked = new Map(findings.map((finding) => [finding.line, finding.kind]));
        for (let line = 1; line <= lines; line++) {
            const number = document.createElement('div');
            number.textContent = String(line);
            const kind = marked.get(line);
            if (kind !== undefined) {
                number.className = kind;
            }
            gutter.append(number);
        }
    }

    function renderFindings(findings) {
        const list = $('findings');
        list.replaceChildren();
        for (const finding of findings) {
            const item = document.createElement('li');
            item.className = finding.kind;
            item.dataset.line = String(finding.line);
            item.textContent = `${finding.kind === 'error' ? 'Error' : 'Warning'}, line ${finding.line}, column ${finding.column}: ${finding.message}`;
            item.addEventListener('click', () => selectPlace(finding.line, finding.column));
            list.append(item);
        }
    }

    function selectPlace(line, column) {
        const area = $('text');
        const lines = state.text.split('\n');
        let offset = 0;
        for (let index = 0; index < line - 1; index++) {
            offset += lines[index].length + 1;
        }
        offset += column - 1;
        area.focus();
        area.setSelectionRange(offset, offset + 1);
    }

    async function check() {
        const ticket = ++state.checking;
        const text = state.text;
        const answer = await call('check', { text });
        if (ticket !== state.checking) {
            return;
        }
        const findings = [
            ...answer.errors.map((finding) => ({ ...finding, kind: 'error' })),
            ...answer.warnings.map((finding) => ({ ...finding, kind: 'warning' })),
        ];
        // The form is drawn again only when the document changed: its fields stay where they are
        // while a change elsewhere (a comment, spacing) is typed.
        const drawn = JSON.stringify(answer.value);
        if (answer.value !== null && drawn !== state.drawn) {
            state.drawn = drawn;
            QuarrowForm.render($('form'), answer.value, edit);
        }
        QuarrowForm.mark($('form'), findings);
        renderFindings(findings);
        renderGutter(findings);
        $('rules-view').dataset.valid = answer.errors.length === 0 ? 'yes' : 'no';
        $('apply-trial').disabled = answer.errors.length > 0;
    }

    // A new text from typing, a form edit, undo or redo; `remember` adds it to the history.
    function setText(text, { remember = true, toArea = true } = {}) {
        state.text = text;
        if (toArea) {
            $('text').value = text;
        }
        if (remember && state.history[state.at] !== text) {
            state.history.splice(state.at + 1);
            state.history.push(text);
            state.at = state.history.length - 1;
        }
        $('undo').disabled = state.at <= 0;
        $('redo').disabled = state.at >= state.history.length - 1;
        return check().catch((error) => status('rules-status', error.message, 'error'));
    }

    async function edit(path, value) {
        try {
            const answer = await call(
                'edit',
                value === undefined ? { text: state.text, path } : { text: state.text, path, value },
            );
            await setText(answer.text);
        } catch (error) {
            status('rules-status', error.message, 'error');
        }
    }

    let typing = null;
    $('text').addEventListener('input', (event) => {
        state.text = event.target.value;
        clearTimeout(typing);
        // The library checks as you type; the history takes a step once typing pauses.
        check().catch(() => {});
        typing = setTimeout(() => setText(event.target.value, { toArea: false }), 400);
    });

    function undo(step) {
        const at = state.at + step;
        if (at < 0 || at >= state.history.length) {
            return;
        }
        clearTimeout(typing);
        state.at = at;
        setText(state.history[at], { remember: false });
        status('rules-status', step < 0 ? 'Undone' : 'Redone');
    }
    $('undo').addEventListener('click', () => undo(-1));
    $('redo').addEventListener('click', () => undo(1));
    document.addEventListener('keydown', (event) => {
        if ((event.ctrlKey || event.metaKey) && !event.altKey) {
            const key = event.key.toLowerCase();
            if (key === 'z' || key === 'y') {
                event.preventDefault();
                undo(key === 'y' || event.shiftKey ? 1 : -1);
            }
        }
    });

    $('show-diff').addEventListener('click', async () => {
        const pre = $('diff');
        try {
            const { lines, effective } = await call('diff', { text: state.text });
            renderDiff(
                pre,
                lines,
                effective
                    ? 'Against the rules in effect (- in effect, + here):'
                    : 'No rules are in effect; all of these would be new:',
            );
        } catch (error) {
            pre.textContent = error.message;
        }
        pre.hidden = false;
    });

    function renderDiff(pre, lines, title) {
        pre.replaceChildren(`${title}\n`);
        for (const line of lines) {
            const span = document.createElement('span');
            span.className = line.startsWith('+') ? 'added' : line.startsWith('-') ? 'removed' : '';
            span.textContent = `${line}\n`;
            pre.append(span);
        }
    }

    $('apply-trial').addEventListener('click', async () => {
        const seconds = Number($('trial-seconds').value);
        try {
            const body = { text: state.text };
            if (state.trialSupported) {
                body.trialMs = Math.round(seconds * 1000);
            }
            const { warnings } = await call('apply', body);
            status(
                'rules-status',
                warnings.length > 0 ? `Applied, with ${warnings.length} warning(s)` : 'Applied',
            );
        } catch (error) {
            status('rules-status', error.message, 'error');
        }
    });

    $('keep').addEventListener('click', () =>
        call('confirm').catch((error) => status('rules-status', error.message, 'error')),
    );
    $('undo-trial').addEventListener('click', () =>
        call('revert').catch((error) => status('rules-status', error.message, 'error')),
    );

    function renderRules({ effective, state: rulesState, ended }) {
        const badge = $('rules-state');
        const trial = rulesState?.trial ?? null;
        $('trial-actions').hidden = trial === null;
        if (trial !== null) {
            badge.textContent = `on trial: ${Math.ceil(trial.remaining_ms / 1000)} s left; kept only if you keep them`;
            badge.className = 'badge trial';
        } else if (rulesState?.suspended === true) {
            badge.textContent = 'rules suspended by the panic chord';
            badge.className = 'badge trial';
        } else {
            badge.textContent = effective === null ? 'no rules in effect' : 'rules in effect';
            badge.className = effective === null ? 'badge' : 'badge effective';
        }
        if (ended === 'expired') {
            status('rules-status', 'The trial ran out: the rules before it are back');
        }
    }

    $('save').addEventListener('click', async () => {
        try {
            const { message } = await call('save', { text: state.text });
            status('rules-status', message);
        } catch (error) {
            status('rules-status', error.message, 'error');
        }
    });

    // ---- test ----

    function readFileInto(inputId, then) {
        $(inputId).addEventListener('change', async (event) => {
            const file = event.target.files[0];
            if (file !== undefined) {
                then(await file.text());
            }
        });
    }
    readFileInto('cases-file', (text) => {
        $('cases').value = text;
    });
    readFileInto('recording-file', (text) => {
        state.lastRecording = text;
    });

    $('run-cases').addEventListener('click', async () => {
        const out = $('case-results');
        out.replaceChildren();
        try {
            const { results } = await call('cases', { text: state.text, cases: $('cases').value });
            const passed = results.filter((result) => result.passed).length;
            const summary = document.createElement('p');
            summary.className = passed === results.length ? 'pass' : 'fail';
            summary.textContent = `${results.length} cases: ${passed} passed, ${results.length - passed} failed`;
            out.append(summary);
            for (const result of results) {
                out.append(caseTable(result));
            }
        } catch (error) {
            out.textContent = error.message;
            out.className = 'error';
        }
    });

    function caseTable(result) {
        const table = document.createElement('table');
        table.className = `case ${result.passed ? 'pass' : 'fail'}`;
        const caption = document.createElement('caption');
        caption.textContent = `${result.passed ? 'ok' : 'FAIL'} ${result.name}${result.error ? `: ${result.error}` : ''}`;
        table.append(caption);
        const head = document.createElement('tr');
        for (const title of ['Expected', 'Got']) {
            const cell = document.createElement('th');
            cell.textContent = title;
            head.append(cell);
        }
        table.append(head);
        const rows = Math.max(result.expected.length, result.received.length);
        for (let index = 0; index < rows; index++) {
            const row = document.createElement('tr');
            const expected = result.expected[index] ?? '';
            const received = result.received[index] ?? '';
            if (expected !== received) {
                row.className = 'differs';
            }
            for (const text of [expected, received]) {
                const cell = document.createElement('td');
                cell.textContent = text;
                row.append(cell);
            }
            table.append(row);
        }
        return table;
    }

    $('run-timeline').addEventListener('click', async () => {
        const entries = $('timeline')
            .value.split('\n')
            .map((line) => line.trim())
            .filter((line) => line !== '');
        try {
            const { lines } = await call('timeline', { text: state.text, timeline: entries });
            $('timeline-out').textContent = lines.join('\n') || '(nothing comes out)';
        } catch (error) {
            $('timeline-out').textContent = error.message;
        }
    });

    $('replay').addEventListener('click', async () => {
        if (state.lastRecording === undefined) {
            $('replay-out').textContent = 'Choose a recording file, or record one in the live view';
            return;
        }
        try {
            const { strokes, lines } = await call('replay', {
                text: state.text,
                recording: state.lastRecording,
            });
            $('replay-out').textContent =
                `${strokes} strokes replayed; the system would receive:\n${lines.join('\n')}`;
        } catch (error) {
            $('replay-out').textContent = error.message;
        }
    });

    // ---- the event stream ----

    async function listen() {
        const response = await fetch('/api/events', { headers: { 'X-Quarrow-Token': token } });
        const reader = response.body.getReader();
        const decoder = new TextDecoder();
        let pending = '';
        for (;;) {
            const { value, done } = await reader.read();
            if (done) {
                status('live-status', 'The server has ended', 'error');
                return;
            }
            pending += decoder.decode(value, { stream: true });
            let end;
            while ((end = pending.indexOf('\n')) >= 0) {
                const event = JSON.parse(pending.slice(0, end));
                pending = pending.slice(end + 1);
                handle(event);
            }
        }
    }

    function handle(event) {
        switch (event.type) {
            case 'input':
            case 'output':
                liveEvent(event);
                break;
            case 'picked':
                status('pick-status', `Picked device ${event.device}`);
                choose(event.device);
                break;
            case 'rate':
                $('mouse-rate').textContent = `mouse ${event.device} moves: ${event.perSecond} strokes/s`;
                break;
            case 'rules':
                renderRules(event);
                break;
            case 'error':
                status('live-status', event.message, 'error');
                break;
        }
    }

    async function start() {
        const [initial, names] = await Promise.all([
            call('state'),
            fetch(`/key_names.json?token=${token}`).then((response) => response.json()),
        ]);
        state.keys = names.keys;
        state.devices = initial.devices;
        state.trialSupported = initial.trialSupported;
        $('file').textContent = initial.file === null ? '(no rules file: saving is off)' : initial.file;
        $('save').disabled = initial.file === null;
        $('demo').hidden = !initial.demo;
        if (!initial.trialSupported) {
            $('apply-trial').textContent = 'Apply';
        }
        renderDevices();
        drawKeyboards();
        renderRules({ effective: initial.effective, state: initial.rules });
        listen().catch((error) => status('live-status', error.message, 'error'));
        await setText(initial.text === '' ? '{\n  "devices": []\n}\n' : initial.text);
        document.body.dataset.ready = 'yes';
    }

    start().catch((error) => {
        document.body.textContent = `The page cannot start: ${error.message}`;
    });
})();
