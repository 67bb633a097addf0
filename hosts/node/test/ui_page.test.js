'use strict';
// The functions handed to page.evaluate and page.waitForFunction run in the page.
/* global document, window */
// The rules page in a real browser on the simulated machine: picking one of two identical keyboards by
// pressing a key on it, a remapped key in the live view (and at the system), an invalid edit shown at
// its place, undo, the form and the text in step with comments kept, the diff, apply on trial, save,
// a cases file, a recording replayed, a mouse at a high rate. Screenshots go to build/ui-screenshots.
const { test } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { performance } = require('node:perf_hooks');
const { quarrow, until } = require('./machine');
const { launchBrowser, findChromium, screenshotFolder } = require('./ui_browser');

const RULES = `{
  // CapsLock is Escape on the second keyboard only
  "devices": [
    { "match": { "device": 2 }, "layers": { "base": { "CapsLock": "Escape" } } }
  ]
}
`;

const CASES = JSON.stringify(
    {
        devices: [
            { device: 1, hardware_id: 'HID\\VID_046D&PID_C31C&REV_6400&MI_00' },
            { device: 2, hardware_id: 'HID\\VID_046D&PID_C31C&REV_6400&MI_00' },
        ],
        cases: [
            {
                name: 'CapsLock on keyboard 2 is Escape',
                input: ['2: CapsLock'],
                output: ['2: Escape down', '2: Escape up'],
            },
            {
                name: 'keyboard 1 is left alone',
                input: ['1: CapsLock'],
                output: ['1: Escape down', '1: Escape up'],
            },
        ],
    },
    null,
    2,
);

// Source ids of the demo machine: keyboards 1 and 2 are identical, 11 is the mouse.
const SOURCE = { 1: 101, 2: 102, 11: 201 };
const CAPS = 58;

const median = (values) => {
    const sorted = [...values].sort((a, b) => a - b);
    return sorted[Math.floor(sorted.length / 2)];
};

const skip =
    process.platform === 'win32'
        ? "the tests' browser is Debian's Chromium, on Linux"
        : findChromium() === null && "no chromium on PATH (./do installs Debian's)";

test('the rules page, driven in headless Chromium', { skip, timeout: 120000 }, async (t) => {
    const session = await quarrow.open();
    const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'quarrow-ui-'));
    const file = path.join(folder, 'rules.json');
    fs.writeFileSync(file, RULES);
    const ui = await quarrow.openUi({ session, file, demo: true });
    const browser = await launchBrowser();
    const shots = screenshotFolder();
    const sim = session.simulator;
    const key = async (device, code, up = false) =>
        sim.input({ source_id: SOURCE[device], keyboard: { code, state: up ? 1 : 0 } });
    t.after(async () => {
        await browser.close();
        await ui.close();
        await session.close();
        fs.rmSync(folder, { recursive: true, force: true });
    });
    const page = await browser.context.newPage();
    page.setDefaultTimeout(10000);
    const problems = [];
    page.on('pageerror', (error) => problems.push(error.message));
    page.on('console', (message) => message.type() === 'error' && problems.push(message.text()));
    await page.goto(ui.url);
    await page.waitForSelector('body[data-ready="yes"]');
    // The token leaves the address bar once the page has it.
    assert.equal(new URL(page.url()).search, '');

    await t.test('pressing a key on one of two identical keyboards picks that one', async () => {
        const rows = await page.locator('#devices tbody tr').allTextContents();
        assert.equal(rows.length, 4);
        assert.match(rows[0], /identical to 2/);
        for (const device of [2, 1, 2]) {
            await page.click('#pick');
            await page.waitForSelector('#pick-status.waiting');
            await key(device, 30);
            await key(device, 30, true);
            await page.waitForSelector(`#devices tr.picked[data-device="${device}"]`);
            assert.equal(await page.locator('#devices tr.picked').count(), 1);
        }
        await page.locator('#devices-view').screenshot({ path: path.join(shots, 'devices.png') });
    });

    // The library takes rules on trial: the page offers them.
    assert.equal(
        await page.evaluate(() => document.getElementById('apply-trial').textContent),
        'Apply on trial',
    );

    await t.test('a remapped key in the live view, and at the system', async () => {
        await page.click('#apply-trial');
        await page.waitForSelector('#rules-state.trial');
        await page.click('#keep');
        await page.waitForSelector('#rules-state.effective');
        await page.check('#live-on');
        await page.waitForFunction(() => document.getElementById('live-status').textContent === 'on');
        await sim.systemInput();
        await key(2, CAPS);
        await page.waitForSelector('#keyboard-out .key.down[data-name="Escape"]');
        assert.match(await page.locator('#log-in li').first().textContent(), /2: CapsLock down$/);
        assert.match(await page.locator('#log-out li').first().textContent(), /2: Escape down$/);
        assert.equal(await page.locator('#keyboard-in .key.down[data-name="CapsLock"]').count(), 1);
        await key(2, CAPS, true);
        await page.waitForSelector('#keyboard-out .key.seen:not(.down)[data-name="Escape"]');
        await sim.settle({ timeout: 2000 });
        const { records } = await sim.systemInput();
        assert.deepEqual(
            records.map(({ source_id, keyboard }) => [source_id, keyboard.code, keyboard.state]),
            [
                [102, 1, 0],
                [102, 1, 1],
            ],
        );
        await page.locator('#live-view').screenshot({ path: path.join(shots, 'live-view.png') });
        // ISO has the key beside a short left Shift that ANSI lacks.
        const intl = '#keyboard-in .key[data-name="IntlBackslash"]';
        assert.equal(await page.locator(intl).count(), 0);
        await page.check('input[name="layout"][value="iso"]');
        assert.equal(await page.locator(intl).count(), 1);
        await page.check('input[name="layout"][value="ansi"]');
    });

    await t.test('strokes reach the live view soon after they arrive (goal: median 16 ms)', async () => {
        await page.evaluate(() => {
            window.quarrowUi.strokes.length = 0;
        });
        const strokes = 30;
        // When each stroke was produced on the machine, on this process's clock (which is the server's:
        // the page's server runs in this process).
        const produced = [];
        for (let index = 0; index < strokes; index++) {
            produced.push(performance.timeOrigin + performance.now());
            // A press and its release, 20 ms apart: nothing stays down.
            await key(2, 30 + ((index >> 1) % 10), index % 2 === 1);
            await new Promise((resolve) => setTimeout(resolve, 20));
        }
        await page.waitForFunction((count) => window.quarrowUi.strokes.length >= count, strokes);
        const shown = await page.evaluate(() => window.quarrowUi.strokes);
        assert.equal(shown.length, strokes);
        const fromServer = shown.map(({ arrival, shown: at }) => at - arrival);
        const fromDevice = shown.map(({ shown: at }, index) => at - produced[index]);
        assert.ok(shown.every(({ arrival }, index) => arrival >= produced[index]));
        t.diagnostic(
            `live view: a stroke is in the frame that shows it a median ${median(fromServer).toFixed(1)} ms after it reached the page's server, ${median(fromDevice).toFixed(1)} ms after the device produced it (goal: 16 ms; ${strokes} strokes, simulated machine; the browser's and this process's clocks are both the system's)`,
        );
    });

    await t.test('a hidden tab turns the live view off, and a tab seen again on', async () => {
        const visibility = (state) =>
            page.evaluate((value) => {
                Object.defineProperty(document, 'visibilityState', { value, configurable: true });
                document.dispatchEvent(new Event('visibilitychange'));
            }, state);
        await visibility('hidden');
        await until(() => ui.backend.live === null && ui.backend.capture === null, 'the live view to stop');
        await page.waitForFunction(() =>
            document.getElementById('live-status').textContent.startsWith('paused'),
        );
        await visibility('visible');
        await page.waitForFunction(() => document.getElementById('live-status').textContent === 'on');
        assert.equal(ui.backend.live?.device, 2);
        assert.notEqual(ui.backend.capture, null);
    });

    await t.test('a recording of the live view replays through the rules', async () => {
        await page.click('#record');
        await key(2, CAPS);
        await key(2, CAPS, true);
        await page.waitForFunction(
            () => document.querySelector('#log-in li')?.textContent.endsWith('CapsLock up') === true,
        );
        await page.click('#record');
        await page.waitForSelector('#recording-link:not([hidden])');
        assert.match(await page.textContent('#recording-link'), /\(2 strokes\)/);
        await page.click('#replay');
        await page.waitForFunction(() =>
            document.getElementById('replay-out').textContent.includes('replayed'),
        );
        assert.deepEqual((await page.textContent('#replay-out')).split('\n').slice(1), [
            '2: Escape down',
            '2: Escape up',
        ]);
    });

    await t.test('a mouse at a high rate shows a rate, not every record', async () => {
        await page.click('#devices tr[data-device="11"]');
        await page.waitForFunction(() => document.getElementById('live-status').textContent === 'on');
        const before = await page.locator('#log-in li').count();
        // In bursts: the simulated machine's calls run on a bounded pool of threads.
        const start = performance.now();
        for (let burst = 0; burst < 100; burst++) {
            const moves = [];
            for (let index = 0; index < 40; index++) {
                moves.push(sim.input({ source_id: SOURCE[11], mouse: { x: 1, y: index % 3 } }));
            }
            await Promise.all(moves);
        }
        await page.waitForFunction(() =>
            /moves: \d+ strokes\/s/.test(document.getElementById('mouse-rate').textContent),
        );
        const rate = Math.round(4000 / ((performance.now() - start) / 1000));
        t.diagnostic(
            `mouse: 4000 movements produced at ${rate} a second; the page shows "${await page.textContent('#mouse-rate')}"`,
        );
        // The page answers while the stream comes, and lists none of the movements.
        assert.equal(await page.evaluate(() => 1 + 1), 2);
        assert.equal(await page.locator('#log-in li').count(), before);
        await page.click('#devices tr[data-device="2"]');
        await page.waitForFunction(() => document.getElementById('live-status').textContent === 'on');
    });

    await t.test("an invalid edit shows the library's message at its place; undo takes it back", async () => {
        const good = await page.inputValue('#text');
        const bad = good.replace('"Escape"', '"Escapee"');
        await page.fill('#text', bad);
        const error = page.locator('#findings li.error');
        await error.waitFor();
        assert.match(
            await error.textContent(),
            /\/devices\/0\/layers\/base\/CapsLock: unknown key "Escapee"/,
        );
        const line = bad.split('\n').findIndex((text) => text.includes('Escapee')) + 1;
        assert.match(await error.textContent(), new RegExp(`line ${line},`));
        assert.deepEqual(await page.locator('#gutter .error').allTextContents(), [String(line)]);
        // The form's field of that rule is marked, with the message beside it.
        await page.waitForSelector('input.invalid[data-pointer="/devices/0/layers/base/CapsLock"]');
        assert.match(await page.locator('.finding.error').first().textContent(), /unknown key "Escapee"/);
        assert.equal(await page.isDisabled('#apply-trial'), true);
        await page.locator('#rules-view').screenshot({ path: path.join(shots, 'invalid-edit.png') });
        await page.waitForFunction(() => !document.getElementById('undo').disabled);
        await page.click('#undo');
        assert.equal(await page.inputValue('#text'), good);
        await page.waitForFunction(() => document.querySelectorAll('#findings li.error').length === 0);
        await page.click('#redo');
        assert.equal(await page.inputValue('#text'), bad);
        await page.click('#undo');
        await page.waitForFunction(
            () =>
                document.querySelector('input[data-pointer="/devices/0/layers/base/CapsLock"]:not(.invalid)')
                    ?.value === 'Escape',
        );
    });

    await t.test('a form edit goes into the text with its comment; the diff shows it', async () => {
        const field = page.locator('input[data-pointer="/devices/0/layers/base/CapsLock"]');
        await field.fill('Ctrl+Z');
        await field.press('Tab');
        await page.waitForFunction(() => document.getElementById('text').value.includes('"Ctrl+Z"'));
        const text = await page.inputValue('#text');
        assert.match(text, /\/\/ CapsLock is Escape on the second keyboard only/);
        assert.equal(
            JSON.stringify(JSON.parse(text.replace(/\/\/.*\n/, ''))),
            JSON.stringify({
                devices: [{ match: { device: 2 }, layers: { base: { CapsLock: 'Ctrl+Z' } } }],
            }),
        );
        await page.click('#show-diff');
        await page.waitForSelector('#diff:not([hidden]) .added');
        const lines = async (kind) =>
            (await page.locator(`#diff .${kind}`).allTextContents()).map((line) =>
                line.replace(/\s+/g, ' ').trim(),
            );
        assert.deepEqual(await lines('removed'), ['- "CapsLock": "Escape"']);
        assert.deepEqual(await lines('added'), ['+ "CapsLock": "Ctrl+Z"']);
        await page.locator('#rules-view').screenshot({ path: path.join(shots, 'rules.png') });
    });

    await t.test('apply on trial, then undo the trial', async () => {
        await page.click('#apply-trial');
        await page.waitForSelector('#rules-state.trial');
        await key(2, CAPS);
        await page.waitForSelector('#keyboard-out .key.down[data-name="ControlLeft"]');
        await key(2, CAPS, true);
        await page.click('#undo-trial');
        await page.waitForSelector('#rules-state.effective');
        await key(2, CAPS);
        await page.waitForFunction(() =>
            document.querySelector('#log-out li')?.textContent.endsWith('2: Escape down'),
        );
        await key(2, CAPS, true);
    });

    await t.test('save writes the text, comments kept, and says when nothing changed', async () => {
        await page.click('#save');
        await page.waitForFunction(() =>
            document.getElementById('rules-status').textContent.startsWith('Saved'),
        );
        assert.equal(fs.readFileSync(file, 'utf8'), await page.inputValue('#text'));
        await page.click('#save');
        await page.waitForFunction(() =>
            document.getElementById('rules-status').textContent.startsWith('No change'),
        );
    });

    await t.test('warnings are shown at their place; a timeline runs through the rules', async () => {
        const unreached = RULES.replace(
            '"CapsLock": "Escape" }',
            '"CapsLock": "Escape" }, "nav": { "J": "Left" }',
        );
        await page.fill('#text', unreached);
        const warning = page.locator('#findings li.warning');
        await warning.waitFor();
        const line = unreached.split('\n').findIndex((text) => text.includes('"nav"')) + 1;
        assert.match(
            await warning.textContent(),
            new RegExp(`^Warning, line ${line}, .*/devices/0/layers/nav`),
        );
        assert.deepEqual(await page.locator('#gutter .warning').allTextContents(), [String(line)]);
        assert.equal(await page.isDisabled('#apply-trial'), false);
        await page.fill('#timeline', '2: CapsLock down\n30ms\n2: CapsLock up\n1: CapsLock');
        await page.click('#run-timeline');
        await page.waitForFunction(() => document.getElementById('timeline-out').textContent !== '');
        assert.deepEqual((await page.textContent('#timeline-out')).split('\n'), [
            '2: Escape down',
            '30ms',
            '2: Escape up',
            'CapsLock down',
            'CapsLock up',
        ]);
    });

    await t.test('a cases file runs through the rules: expected against got', async () => {
        await page.fill('#text', RULES);
        await page.fill('#cases', CASES);
        await page.click('#run-cases');
        await page.waitForSelector('#case-results p');
        assert.equal(await page.textContent('#case-results p'), '2 cases: 1 passed, 1 failed');
        const failed = page.locator('table.case.fail');
        assert.match(await failed.locator('caption').textContent(), /FAIL keyboard 1 is left alone/);
        assert.deepEqual(await failed.locator('tr.differs td').allTextContents(), [
            'Escape down',
            'CapsLock down',
            'Escape up',
            'CapsLock up',
        ]);
        await page.locator('#test-view').screenshot({ path: path.join(shots, 'test.png') });
    });

    assert.deepEqual(problems, []);

    await t.test('when the page goes, the live view ends with it', async () => {
        assert.equal(ui.backend.live?.device, 2);
        await page.close();
        await until(() => ui.backend.live === null && ui.backend.capture === null, 'the live view to end');
        await sim.systemInput();
        await key(2, CAPS);
        await key(2, CAPS, true);
        await sim.settle({ timeout: 2000 });
        // The capture thread's own rules are back for the device.
        const { records } = await sim.systemInput();
        assert.deepEqual(
            records.map(({ keyboard }) => keyboard.code),
            [1, 1],
        );
    });
});
