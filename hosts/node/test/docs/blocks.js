'use strict';
// The code blocks of a Markdown page, with the HTML comments written right before them (notes for the
// checker that a reader does not see):
//   <!-- not run: REASON -->           the block is not run (a program for another system, say)
//   <!-- run under Wine: HOW -->       a Windows program that ./do test windows runs (the README's C host)
//   <!-- receives: TEXT -->            for a JavaScript block: what the system receives (see docs_machine.js)
//   <!-- transcript setup ... -->      for the page: transcript lines run before each transcript
//   <!-- transcript before ... -->     for the next transcript: lines run before it
// A transcript is a block of lines "> request" and "< response" (the library's calls) and ">> request"
// and "<< response" (the simulated machine's control call). "2> request" and "2< response" right after a
// library call's request are a call of a second thread while that call runs: it is made until it meets
// the call (answers 170) and its first such answer is compared; the call's own "<" line follows.
const fs = require('node:fs');
const path = require('node:path');

const repository = path.resolve(__dirname, '..', '..', '..', '..');

// The pages whose blocks are checked: the two READMEs and every page of docs/.
function pages() {
    const docs = path.join(repository, 'docs');
    return [
        path.join(repository, 'README.md'),
        path.join(repository, 'hosts', 'node', 'README.md'),
        ...fs
            .readdirSync(docs)
            .filter((name) => name.endsWith('.md'))
            .sort()
            .map((name) => path.join(docs, name)),
    ];
}

// [{line, info, body, notes: [comment texts], prose: lines of prose since the previous block}] in page
// order, the page's own notes, and its fence faults: blocks that are never closed. A ```text block right after a JavaScript block (at most one line of
// prose between them) is what the JavaScript prints.
function codeBlocks(text) {
    const lines = text.split('\n');
    const blocks = [];
    const pageNotes = [];
    const fenceFaults = [];
    let notes = [];
    // Lines of prose since the last block ended.
    let prose = 0;
    for (let index = 0; index < lines.length; index++) {
        const line = lines[index];
        if (line.startsWith('<!--')) {
            let comment = line;
            while (!comment.includes('-->') && index + 1 < lines.length) {
                comment += '\n' + lines[++index];
            }
            const note = comment.replace(/^<!--\s*/, '').replace(/\s*-->\s*$/, '');
            (note.startsWith('transcript setup') ? pageNotes : notes).push(note);
            continue;
        }
        const fence = /^```(\S*)\s*$/.exec(line);
        if (fence !== null) {
            const start = index;
            const body = [];
            while (++index < lines.length && lines[index] !== '```') {
                // A fence with a language inside a block opens another: the block before it was never
                // closed, and every block and heading after it renders as code.
                if (/^```\S/.test(lines[index])) {
                    fenceFaults.push(`line ${start + 1}: the block is not closed before line ${index + 1}`);
                }
                body.push(lines[index]);
            }
            if (index >= lines.length) {
                fenceFaults.push(`line ${start + 1}: the block is not closed before the page ends`);
            }
            blocks.push({ line: start + 1, info: fence[1], body: body.join('\n'), notes, prose });
            notes = [];
            prose = 0;
            continue;
        }
        if (line.trim() !== '') {
            notes = [];
            prose += 1;
        }
    }
    return { blocks, pageNotes, fenceFaults };
}

// The value of a note "NAME: value" or "NAME value" among `notes`, or undefined.
function note(notes, name) {
    const found = notes.find(
        (text) => text === name || text.startsWith(`${name}:`) || text.startsWith(`${name} `),
    );
    return found === undefined ? undefined : found.slice(name.length).replace(/^:?\s*/, '');
}

const TRANSCRIPT_LINE = /^(>>|<<|2>|2<|>|<) (.*)$/;

function isTranscript(block) {
    const lines = block.body.split('\n').filter((line) => line.trim() !== '');
    return block.info === '' && lines.length > 0 && lines.every((line) => TRANSCRIPT_LINE.test(line));
}

// The steps of transcript text: [{to: 'library' | 'machine', request, response (or undefined),
// meanwhile (or undefined): {request, response} of a second thread's call}].
function transcriptSteps(text) {
    const steps = [];
    for (const line of text.split('\n')) {
        const match = TRANSCRIPT_LINE.exec(line.trim());
        if (match === null) {
            continue;
        }
        const [, mark, content] = match;
        const last = steps[steps.length - 1];
        if (mark === '2>' || mark === '2<') {
            const open = last !== undefined && last.to === 'library' && last.response === undefined;
            if (mark === '2>' && open && last.meanwhile === undefined) {
                last.meanwhile = { request: content, response: undefined };
            } else if (mark === '2<' && open && last.meanwhile?.response === undefined) {
                last.meanwhile.response = content;
            } else {
                throw new Error(`A second thread's line out of place: ${line}`);
            }
            continue;
        }
        if (mark === '>' || mark === '>>') {
            steps.push({ to: mark === '>' ? 'library' : 'machine', request: content, response: undefined });
        } else {
            if (
                last === undefined ||
                last.response !== undefined ||
                (mark === '<') !== (last.to === 'library')
            ) {
                throw new Error(`A response without its request: ${line}`);
            }
            last.response = content;
        }
    }
    return steps;
}

const JAVASCRIPT = new Set(['js', 'javascript', 'mjs', 'cjs']);

module.exports = { pages, codeBlocks, note, isTranscript, transcriptSteps, JAVASCRIPT, repository };
