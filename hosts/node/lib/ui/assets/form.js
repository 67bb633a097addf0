'use strict';
// The rules as a form: device sections, their match, their layers of rules (key and action) and their
// combos. Each change is handed on as an edit {path, value} (no value: removed), which the server writes
// into the text, comments kept; members the form has no field for stay in the text as they are.
(function () {
    const MATCH_FIELDS = ['device', 'kind', 'vid', 'pid', 'rev', 'mi', 'col', 'hardware_id'];
    const SECTION_MEMBERS = ['match', 'layers', 'combos', 'keyboard', 'mouse'];

    function pointerOf(path) {
        return path.map((token) => `/${String(token).replace(/~/g, '~0').replace(/\//g, '~1')}`).join('');
    }

    // An action as the text of its field: a string as it is, anything else as JSON.
    function actionText(action) {
        return typeof action === 'string' ? action : JSON.stringify(action);
    }

    // The action of a field's text: JSON when it reads as an object, a list or a quoted text; else the text.
    function actionValue(text) {
        const trimmed = text.trim();
        if (/^[[{"]/.test(trimmed)) {
            try {
                return JSON.parse(trimmed);
            } catch {
                return trimmed;
            }
        }
        return trimmed;
    }

    function element(tag, props = {}, children = []) {
        const node = document.createElement(tag);
        for (const [name, value] of Object.entries(props)) {
            if (name === 'dataset') {
                Object.assign(node.dataset, value);
            } else if (name === 'className') {
                node.className = value;
            } else if (name.startsWith('on')) {
                node.addEventListener(name.slice(2), value);
            } else {
                node.setAttribute(name, value);
            }
        }
        node.append(...children);
        return node;
    }

    function input(path, value, edit, { label, parse = (text) => text, size = 16 } = {}) {
        const field = element('input', {
            value: value === undefined ? '' : String(value),
            size: String(size),
            'aria-label': label,
            dataset: { pointer: pointerOf(path) },
            onchange: (event) => {
                const text = event.target.value;
                edit(path, text.trim() === '' ? undefined : parse(text));
            },
        });
        field.value = value === undefined ? '' : String(value);
        return field;
    }

    function matchValue(name) {
        return (text) => {
            const trimmed = text.trim();
            if (name === 'device' && /^\d+$/.test(trimmed)) {
                return Number(trimmed);
            }
            return trimmed;
        };
    }

    function section(sectionValue, index, edit) {
        const path = ['devices', index];
        const match = sectionValue.match ?? {};
        const card = element('fieldset', { className: 'section', dataset: { pointer: pointerOf(path) } });
        card.append(
            element('legend', {}, [`Device section ${index + 1}`]),
            element('button', { type: 'button', className: 'remove', onclick: () => edit(path, undefined) }, [
                'Remove section',
            ]),
        );
        const matchRow = element(
            'div',
            { className: 'match', dataset: { pointer: pointerOf([...path, 'match']) } },
            ['Match: '],
        );
        for (const name of MATCH_FIELDS) {
            matchRow.append(
                element('label', {}, [
                    `${name} `,
                    input([...path, 'match', name], match[name], edit, {
                        label: `section ${index + 1} match ${name}`,
                        parse: matchValue(name),
                        size: name === 'hardware_id' ? 28 : 6,
                    }),
                ]),
            );
        }
        card.append(matchRow);
        const layers = sectionValue.layers ?? {};
        for (const [layer, rules] of Object.entries(layers)) {
            card.append(layerTable(path, layer, rules ?? {}, edit));
        }
        const newLayer = element('input', {
            size: '10',
            placeholder: 'layer name',
            'aria-label': `section ${index + 1} new layer`,
        });
        card.append(
            element('p', {}, [
                newLayer,
                element(
                    'button',
                    {
                        type: 'button',
                        onclick: () =>
                            newLayer.value.trim() !== '' &&
                            edit([...path, 'layers', newLayer.value.trim()], {}),
                    },
                    ['Add a layer'],
                ),
            ]),
        );
        const combos = Array.isArray(sectionValue.combos) ? sectionValue.combos : [];
        combos.forEach((combo, at) => {
            const comboPath = [...path, 'combos', at];
            card.append(
                element('div', { className: 'combo', dataset: { pointer: pointerOf(comboPath) } }, [
                    `Combo ${at + 1}: keys `,
                    input([...comboPath, 'keys'], (combo.keys ?? []).join('+'), edit, {
                        label: `combo ${at + 1} keys`,
                        parse: (text) =>
                            text
                                .split('+')
                                .map((key) => key.trim())
                                .filter((key) => key !== ''),
                    }),
                    ' do ',
                    input(
                        [...comboPath, 'action'],
                        combo.action === undefined ? undefined : actionText(combo.action),
                        edit,
                        {
                            label: `combo ${at + 1} action`,
                            parse: actionValue,
                        },
                    ),
                ]),
            );
        });
        const unknown = Object.keys(sectionValue).filter((name) => !SECTION_MEMBERS.includes(name));
        if (unknown.length > 0) {
            card.append(
                element('p', { className: 'note' }, [`Edited in the text only: ${unknown.join(', ')}`]),
            );
        }
        return card;
    }

    function layerTable(path, layer, rules, edit) {
        const layerPath = [...path, 'layers', layer];
        const table = element('table', { className: 'layer', dataset: { pointer: pointerOf(layerPath) } });
        table.append(element('caption', {}, [`Layer "${layer}"`]));
        for (const [key, action] of Object.entries(rules)) {
            const rulePath = [...layerPath, key];
            table.append(
                element('tr', { dataset: { pointer: pointerOf(rulePath) } }, [
                    element('td', {}, [key]),
                    element('td', {}, [
                        input(rulePath, actionText(action), edit, {
                            label: `${layer} ${key} action`,
                            parse: actionValue,
                            size: 28,
                        }),
                    ]),
                    element('td', {}, [
                        element(
                            'button',
                            { type: 'button', className: 'remove', onclick: () => edit(rulePath, undefined) },
                            ['Remove'],
                        ),
                    ]),
                ]),
            );
        }
        const key = element('input', { size: '10', placeholder: 'key', 'aria-label': `${layer} new key` });
        const action = element('input', {
            size: '20',
            placeholder: 'action',
            'aria-label': `${layer} new action`,
        });
        table.append(
            element('tr', {}, [
                element('td', {}, [key]),
                element('td', {}, [action]),
                element('td', {}, [
                    element(
                        'button',
                        {
                            type: 'button',
                            onclick: () => {
                                if (key.value.trim() !== '' && action.value.trim() !== '') {
                                    edit([...layerPath, key.value.trim()], actionValue(action.value));
                                }
                            },
                        },
                        ['Add'],
                    ),
                ]),
            ]),
        );
        return table;
    }

    // The form of a document in `container`; edit(path, value) for each change.
    function render(container, documentValue, edit) {
        container.replaceChildren();
        if (documentValue === null || typeof documentValue !== 'object' || Array.isArray(documentValue)) {
            container.append(
                element('p', { className: 'note' }, [
                    'The form shows a document once the text reads as one.',
                ]),
            );
            return;
        }
        const sections = Array.isArray(documentValue.devices) ? documentValue.devices : [];
        sections.forEach((value, index) => {
            if (value !== null && typeof value === 'object') {
                container.append(section(value, index, edit));
            }
        });
        container.append(
            element(
                'button',
                {
                    type: 'button',
                    onclick: () => edit(['devices', sections.length], { match: {}, layers: { base: {} } }),
                },
                ['Add a device section'],
            ),
        );
        const unknown = Object.keys(documentValue).filter((name) => name !== 'devices');
        if (unknown.length > 0) {
            container.append(
                element('p', { className: 'note' }, [`Edited in the text only: ${unknown.join(', ')}`]),
            );
        }
    }

    // Marks the field of a finding's pointer (or the nearest field around it) with its message.
    function mark(container, findings) {
        container
            .querySelectorAll('.invalid, .warned')
            .forEach((node) => node.classList.remove('invalid', 'warned'));
        container.querySelectorAll('.finding').forEach((node) => node.remove());
        for (const { pointer, message, kind } of findings) {
            if (pointer === null) {
                continue;
            }
            let target = null;
            let at = pointer;
            while (target === null) {
                const selector = `[data-pointer="${CSS.escape(at)}"]`;
                target = container.querySelector(`input${selector}`) ?? container.querySelector(selector);
                if (target !== null || at === '') {
                    break;
                }
                at = at.slice(0, at.lastIndexOf('/'));
            }
            if (target === null) {
                continue;
            }
            target.classList.add(kind === 'error' ? 'invalid' : 'warned');
            const note = element(
                'span',
                { className: `finding ${kind}`, role: kind === 'error' ? 'alert' : 'note' },
                [message],
            );
            if (target.tagName === 'TR' || target.tagName === 'FIELDSET' || target.tagName === 'TABLE') {
                (target.tagName === 'TR' ? target.lastElementChild : target).append(note);
            } else {
                target.after(note);
            }
        }
    }

    window.QuarrowForm = { render, mark, pointerOf };
})();
