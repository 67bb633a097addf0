'use strict';
// The documentation kept true: every JavaScript block of the READMEs and of docs/ runs (on a simulated
// machine, test/docs/docs_machine.js) and prints what the page says it prints, and every transcript of
// requests and responses is sent and answers what the page says. Notes for this check are HTML comments
// before a block (test/docs/blocks.js).
const { test } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { execFile } = require('node:child_process');
const { quarrow, folder, simulatedMachineOnly } = require('./machine');
const {
    pages,
    codeBlocks,
    note,
    isTranscript,
    transcriptSteps,
    JAVASCRIPT,
    repository,
} = require('./docs/blocks');
const { runBlock, received } = require('./docs/run_block');
const { application } = require('./docs/application');

// Blocks that are texts, not programs: JSON texts, what a program prints, plain text and diagrams.
const PLAIN = new Set(['', 'json', 'text']);

function runTranscript(setup, steps) {
    return new Promise((resolve, reject) => {
        const child = execFile(
            process.execPath,
            [path.join(__dirname, 'docs', 'transcript_process.js')],
            {
                env: {
                    ...process.env,
                    QUARROW_SIM_MACHINE: fs.mkdtempSync(path.join(folder, 'transcript-')),
                },
                timeout: 60000,
            },
            (error, stdout, stderr) =>
                error ? reject(new Error(`${error.message}\n${stderr}`)) : resolve(JSON.parse(stdout)),
        );
        child.stdin.end(JSON.stringify({ library: quarrow.defaultLibrary(), setup, steps }));
    });
}

test('a block that is never closed is a fault of its page', () => {
    const page = ['# Page', '```', '> request', '< response', '', '## Next', '```json', '{}', '```', ''];
    assert.deepEqual(codeBlocks(page.join('\n')).fenceFaults, [
        'line 2: the block is not closed before line 7',
    ]);
    assert.deepEqual(codeBlocks(['text', '```', '> request'].join('\n')).fenceFaults, [
        'line 2: the block is not closed before the page ends',
    ]);
    assert.deepEqual(codeBlocks(['```', 'text', '```', '```json', '{}', '```'].join('\n')).fenceFaults, []);
});

// The pages describe the Linux library's simulated machine, and the Windows test tree holds the package
// alone: they are checked on Linux.
const pagesToCheck = simulatedMachineOnly ? [] : pages();
if (simulatedMachineOnly) {
    test('the documentation runs', { skip: simulatedMachineOnly }, () => {});
}

for (const page of pagesToCheck) {
    const where = path.relative(repository, page);
    const { blocks, pageNotes, fenceFaults } = codeBlocks(fs.readFileSync(page, 'utf8'));
    test(`${where}: every code block is closed`, () => {
        assert.deepEqual(fenceFaults, [], `${where}: ${fenceFaults.join('; ')}`);
    });
    const pageSetup = pageNotes.flatMap((text) => transcriptSteps(text.replace(/^transcript setup/, '')));
    for (const [index, block] of blocks.entries()) {
        const notRun = note(block.notes, 'not run');
        const name = `${where}:${block.line}`;
        if (isTranscript(block)) {
            test(`${name}: the transcript answers as written`, { skip: notRun }, async () => {
                const before = note(block.notes, 'transcript before');
                const setup = [...pageSetup, ...(before === undefined ? [] : transcriptSteps(before))];
                const results = await runTranscript(setup, transcriptSteps(block.body));
                for (const { request, expected, actual } of results) {
                    assert.equal(actual, expected, `${name}: ${request}`);
                }
            });
        } else if (!JAVASCRIPT.has(block.info) && !PLAIN.has(block.info)) {
            // A program or command in a language this check does not run says so, and why.
            // ./do test windows runs the README's C host under Wine.
            const underWine = note(block.notes, 'run under Wine');
            test(`${name}: a ${block.info} block that is not run here says why`, () => {
                assert.ok(
                    notRun ?? underWine,
                    `${name}: mark the block with <!-- not run: REASON --> or make it runnable`,
                );
            });
        } else if (JAVASCRIPT.has(block.info)) {
            const next = blocks[index + 1];
            const output =
                next !== undefined && next.info === 'text' && next.prose <= 1 ? next.body : undefined;
            test(`${name}: the code runs`, { skip: notRun }, async () => {
                // In a fresh folder with the package installed, as a user runs it.
                const run = await runBlock(block.body, application(folder, 'block'));
                assert.equal(run.status, 0, `${name} failed:\n${run.stderr}`);
                if (output !== undefined) {
                    assert.equal(run.stdout.trimEnd(), output.trimEnd(), name);
                }
                const receives = note(block.notes, 'receives');
                if (receives !== undefined) {
                    assert.equal(received(run.stderr), receives, name);
                }
            });
        }
    }
}

// docs/api.md names the package's method of each operation ("Node: `session.check(device)`"): each such
// method is there, and an operation said to be missing from the package has no method of its name.
test("docs/api.md's Node notes name the package's methods", { skip: simulatedMachineOnly }, () => {
    const { Session } = quarrow;
    const text = fs.readFileSync(path.join(repository, 'docs', 'api.md'), 'utf8');
    const sections = text.split(/^### /m).slice(1);
    let named = 0;
    for (const section of sections) {
        const operation = /^"([a-z_]+)"/.exec(section)?.[1];
        const flat = section.replace(/\s+/g, ' ');
        for (const [, method] of flat.matchAll(/Node: `(?:await )?session\.(\w+)\(/g)) {
            named += 1;
            assert.equal(typeof Session.prototype[method], 'function', `${operation}: session.${method}`);
        }
        if (/Node: not yet in the package/.test(flat)) {
            const method = operation.replace(/_([a-z])/g, (_, letter) => letter.toUpperCase());
            assert.equal(Session.prototype[method], undefined, `"${operation}" has session.${method}`);
        }
    }
    assert.ok(named > 0);
});
