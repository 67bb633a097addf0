'use strict';
// The keyboard picture of the live view: a standard ANSI or ISO layout whose keys are those of the
// library's table of key names (key_names.json); a key lights up while it is down.
(function () {
    // Rows of [name, width in key units]; a name the table lacks is left out of the picture, and
    // null is a gap.
    const MAIN = [
        [
            ['Escape', 1],
            [null, 1],
            ['F1', 1],
            ['F2', 1],
            ['F3', 1],
            ['F4', 1],
            [null, 0.5],
            ['F5', 1],
            ['F6', 1],
            ['F7', 1],
            ['F8', 1],
            [null, 0.5],
            ['F9', 1],
            ['F10', 1],
            ['F11', 1],
            ['F12', 1],
        ],
        [
            ['Backquote', 1],
            ['1', 1],
            ['2', 1],
            ['3', 1],
            ['4', 1],
            ['5', 1],
            ['6', 1],
            ['7', 1],
            ['8', 1],
            ['9', 1],
            ['0', 1],
            ['Minus', 1],
            ['Equal', 1],
            ['Backspace', 2],
        ],
        [
            ['Tab', 1.5],
            ['Q', 1],
            ['W', 1],
            ['E', 1],
            ['R', 1],
            ['T', 1],
            ['Y', 1],
            ['U', 1],
            ['I', 1],
            ['O', 1],
            ['P', 1],
            ['BracketLeft', 1],
            ['BracketRight', 1],
            ['Backslash', 1.5],
        ],
        [
            ['CapsLock', 1.75],
            ['A', 1],
            ['S', 1],
            ['D', 1],
            ['F', 1],
            ['G', 1],
            ['H', 1],
            ['J', 1],
            ['K', 1],
            ['L', 1],
            ['Semicolon', 1],
            ['Quote', 1],
            ['Enter', 2.25],
        ],
        [
            ['ShiftLeft', 2.25],
            ['Z', 1],
            ['X', 1],
            ['C', 1],
            ['V', 1],
            ['B', 1],
            ['N', 1],
            ['M', 1],
            ['Comma', 1],
            ['Period', 1],
            ['Slash', 1],
            ['ShiftRight', 2.75],
        ],
        [
            ['ControlLeft', 1.25],
            ['MetaLeft', 1.25],
            ['AltLeft', 1.25],
            ['Space', 6.25],
            ['AltRight', 1.25],
            ['MetaRight', 1.25],
            ['ContextMenu', 1.25],
            ['ControlRight', 1.25],
        ],
    ];
    // ISO: Backslash moves beside a tall Enter, IntlBackslash beside a short left Shift.
    const ISO_CHANGES = {
        2: [
            ['Tab', 1.5],
            ['Q', 1],
            ['W', 1],
            ['E', 1],
            ['R', 1],
            ['T', 1],
            ['Y', 1],
            ['U', 1],
            ['I', 1],
            ['O', 1],
            ['P', 1],
            ['BracketLeft', 1],
            ['BracketRight', 1],
            ['Enter', 1.5],
        ],
        3: [
            ['CapsLock', 1.75],
            ['A', 1],
            ['S', 1],
            ['D', 1],
            ['F', 1],
            ['G', 1],
            ['H', 1],
            ['J', 1],
            ['K', 1],
            ['L', 1],
            ['Semicolon', 1],
            ['Quote', 1],
            ['Backslash', 1],
            [null, 1.25],
        ],
        4: [
            ['ShiftLeft', 1.25],
            ['IntlBackslash', 1],
            ['Z', 1],
            ['X', 1],
            ['C', 1],
            ['V', 1],
            ['B', 1],
            ['N', 1],
            ['M', 1],
            ['Comma', 1],
            ['Period', 1],
            ['Slash', 1],
            ['ShiftRight', 2.75],
        ],
    };
    const SIDE = [
        [
            ['PrintScreen', 1],
            ['ScrollLock', 1],
            ['Pause', 1],
        ],
        [
            ['Insert', 1],
            ['Home', 1],
            ['PageUp', 1],
        ],
        [
            ['Delete', 1],
            ['End', 1],
            ['PageDown', 1],
        ],
        [],
        [
            [null, 1],
            ['ArrowUp', 1],
            [null, 1],
        ],
        [
            ['ArrowLeft', 1],
            ['ArrowDown', 1],
            ['ArrowRight', 1],
        ],
    ];
    const LABELS = {
        Backquote: '`',
        Minus: '-',
        Equal: '=',
        BracketLeft: '[',
        BracketRight: ']',
        Backslash: '\\',
        Semicolon: ';',
        Quote: "'",
        Comma: ',',
        Period: '.',
        Slash: '/',
        IntlBackslash: '\\|',
        ControlLeft: 'Ctrl',
        ControlRight: 'Ctrl',
        ShiftLeft: 'Shift',
        ShiftRight: 'Shift',
        AltLeft: 'Alt',
        AltRight: 'AltGr',
        MetaLeft: 'Win',
        MetaRight: 'Win',
        ContextMenu: 'Menu',
        CapsLock: 'Caps',
        Backspace: '⌫',
        Escape: 'Esc',
        PrintScreen: 'PrtSc',
        ScrollLock: 'ScrLk',
        PageUp: 'PgUp',
        PageDown: 'PgDn',
        Insert: 'Ins',
        Delete: 'Del',
        ArrowUp: '↑',
        ArrowDown: '↓',
        ArrowLeft: '←',
        ArrowRight: '→',
    };
    const UNIT = 2.2; // em per key unit

    function keyId(code, extended) {
        return `${code}:${extended ? 1 : 0}`;
    }

    // A picture in `container` from the table's keys [{code, extended, name}].
    function draw(container, keys, layout) {
        const byName = new Map(keys.map((key) => [key.name, key]));
        container.replaceChildren();
        const rows = MAIN.map((row, index) => (layout === 'iso' && ISO_CHANGES[index]) || row);
        const block = (list, className) => {
            const part = document.createElement('div');
            part.className = className;
            for (const row of list) {
                const line = document.createElement('div');
                line.className = 'row';
                for (const [name, width] of row) {
                    const key = document.createElement('span');
                    key.style.width = `${width * UNIT - 0.2}em`;
                    const known = name === null ? undefined : byName.get(name);
                    if (known === undefined) {
                        key.className = 'gap';
                    } else {
                        key.className = 'key';
                        key.dataset.key = keyId(known.code, known.extended);
                        key.dataset.name = known.name;
                        key.title = known.name;
                        key.textContent = LABELS[known.name] ?? known.name;
                    }
                    line.append(key);
                }
                part.append(line);
            }
            return part;
        };
        container.append(block(rows, 'block'), block(SIDE, 'block side'));
    }

    // Lights a key of a keyboard stroke {code, state}: down while pressed, up on its release.
    function show(container, stroke) {
        const key = container.querySelector(`[data-key="${keyId(stroke.code, (stroke.state & 2) !== 0)}"]`);
        if (key === null) {
            return null;
        }
        key.classList.toggle('down', (stroke.state & 1) === 0);
        key.classList.add('seen');
        return key.dataset.name;
    }

    window.QuarrowKeyboard = { draw, show };
})();
