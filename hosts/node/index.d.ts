// Keyboard and mouse capture, filtering and injection through the QuarrowKeyboardMouse driver.
// CommonJS: `const quarrow = require('rezozaviveradadara')` (the module is this namespace; an
// `import quarrow from` needs esModuleInterop, as for any CommonJS module). The ES module's declarations
// are index.d.mts.

declare namespace quarrow {
    interface KeyboardStroke {
        code: number;
        state: number;
        information: number;
    }

    interface MouseStroke {
        state: number;
        flags: number;
        rolling: number;
        x: number;
        y: number;
        information: number;
    }

    type Stroke = KeyboardStroke | MouseStroke;

    /** A stroke taken from the queue of any device, with its device. */
    interface DeviceStroke {
        device: number;
        stroke: Stroke;
    }

    /** A stroke to send: absent fields are 0. */
    interface DeviceStrokeInput {
        device: number;
        stroke: Partial<KeyboardStroke> | Partial<MouseStroke>;
    }

    /** The library's "last_error" record of the session's previous capture-layer call. */
    interface LastError {
        code: number;
        message: string;
    }

    /** A failure with its Windows error code: the library's, or the package's own (126, 193, 1306, 1460). */
    /** A timeline the package cannot read: refused as every argument is, naming its entry. */
    class TimelineError extends TypeError {
        constructor(index: number | null, message: string);
        /** "ERR_INVALID_ARG_VALUE", as every refused argument. */
        readonly code: string;
        /** The entry, counted from 0; null for the whole timeline. */
        readonly index: number | null;
    }

    class QuarrowError extends Error {
        constructor(
            code: number,
            message: string,
            options?: { operation?: string; lastError?: LastError; file?: string },
        );
        readonly code: number;
        readonly operation?: string;
        /** Set when the operation reported its failure through "last_error". */
        readonly lastError?: LastError;
        /** For "send", "send_all" and "exchange": the strokes accepted before the failure. */
        accepted?: number;
        /** For a library that is missing or cannot be loaded: the file. */
        readonly file?: string;
    }

    interface HardwareIdParts {
        vid: string | null;
        pid: string | null;
        revision: string | null;
        interface: number | null;
        collection: number | null;
    }

    interface Device extends HardwareIdParts {
        device: number;
        kind: 'keyboard' | 'mouse';
        hardwareId: string;
    }

    interface FindCriteria {
        kind?: 'keyboard' | 'mouse';
        vid?: number | string;
        pid?: number | string;
        interface?: number;
        collection?: number;
        hardwareId?: string;
    }

    interface KeyboardEvent {
        device: number;
        kind: 'keyboard';
        identity: Device | null;
        stroke: KeyboardStroke;
        /** The key's name ("CapsLock"), null when unknown. */
        key: string | null;
    }

    interface MouseEvent {
        device: number;
        kind: 'mouse';
        identity: Device | null;
        stroke: MouseStroke;
        /** A mouse stroke names no key. */
        key?: undefined;
    }

    /** A stroke as the handler gets it; `kind` tells the stroke's type. */
    type StrokeEvent = KeyboardEvent | MouseEvent;

    /** What a handler of keyboard strokes answers: the stroke or a changed one passes on, a list passes each, nothing drops it. */
    type KeyboardAnswer =
        Partial<KeyboardStroke> | Partial<KeyboardStroke>[] | null | undefined | false | void;
    /** The same for mouse strokes. */
    type MouseAnswer = Partial<MouseStroke> | Partial<MouseStroke>[] | null | undefined | false | void;
    /** An answer to a stroke of either kind: where the handler's events are of both kinds, the package refuses one of the wrong kind at run time (ERR_INVALID_RETURN_VALUE). */
    type StrokeAnswer = KeyboardAnswer | MouseAnswer;

    /** The filters of a capture: a family without one is not captured. */
    interface Filters {
        keyboard?: number;
        mouse?: number;
    }

    /** The events of a capture with these filters: keyboard events when only keyboards are filtered, mouse events when only mice are, else both. */
    type EventOf<F extends Filters> = F extends { keyboard: number }
        ? F extends { mouse: number }
            ? StrokeEvent
            : KeyboardEvent
        : F extends { mouse: number }
          ? MouseEvent
          : StrokeEvent;

    /** The answer to an event of that kind. */
    type AnswerOf<E extends StrokeEvent> = [E] extends [KeyboardEvent]
        ? KeyboardAnswer
        : [E] extends [MouseEvent]
          ? MouseAnswer
          : StrokeAnswer;

    interface CaptureSettings<F extends Filters = Filters> {
        filters?: F;
        /** Milliseconds a stroke waits for its answer before it passes on unchanged, 1..60000 (default 1000). */
        deadline?: number;
        /** The longest wait of an idle capture, 1..100 ms (default 100). */
        timeout?: number;
        /** Strokes taken at once, 1..1024 (default 64). */
        limit?: number;
        /** Stops the capture when it aborts; a signal aborted already refuses to start one (AbortError). */
        signal?: AbortSignal;
        /** Lateness (1460), refused answers and the failures of sends; by default written to the console. */
        onError?: (error: Error) => void;
    }

    interface CaptureOptions<F extends Filters = Filters> extends CaptureSettings<F> {
        onStroke: (event: EventOf<F>) => AnswerOf<EventOf<F>> | Promise<AnswerOf<EventOf<F>>>;
    }

    /** An event of strokes(): answer() passes on what the handler of capture() would answer; asking for the next event first passes the stroke on unchanged. */
    type StrokeTurn<E extends StrokeEvent = StrokeEvent> = E & {
        answer(answer: AnswerOf<E>): void;
    };

    /** The strokes of a capture, one at a time, in arrival order; ending the loop stops the capture. */
    interface StrokeStream<E extends StrokeEvent = StrokeEvent> extends AsyncIterableIterator<StrokeTurn<E>> {
        /** The capture underneath, once it runs. */
        readonly capture: Capture | null;
        /** Stops the capture, as ending the loop does. */
        return(): Promise<IteratorReturnResult<undefined>>;
    }

    /** The names of keys that keyCode() always knows: the library's table and its aliases (any other text may name none). */
    type KeyName =
        | 'Escape'
        | '1'
        | '2'
        | '3'
        | '4'
        | '5'
        | '6'
        | '7'
        | '8'
        | '9'
        | '0'
        | 'Minus'
        | 'Equal'
        | 'Backspace'
        | 'Tab'
        | 'Q'
        | 'W'
        | 'E'
        | 'R'
        | 'T'
        | 'Y'
        | 'U'
        | 'I'
        | 'O'
        | 'P'
        | 'BracketLeft'
        | 'BracketRight'
        | 'Enter'
        | 'ControlLeft'
        | 'A'
        | 'S'
        | 'D'
        | 'F'
        | 'G'
        | 'H'
        | 'J'
        | 'K'
        | 'L'
        | 'Semicolon'
        | 'Quote'
        | 'Backquote'
        | 'ShiftLeft'
        | 'Backslash'
        | 'Z'
        | 'X'
        | 'C'
        | 'V'
        | 'B'
        | 'N'
        | 'M'
        | 'Comma'
        | 'Period'
        | 'Slash'
        | 'ShiftRight'
        | 'NumpadMultiply'
        | 'AltLeft'
        | 'Space'
        | 'CapsLock'
        | 'F1'
        | 'F2'
        | 'F3'
        | 'F4'
        | 'F5'
        | 'F6'
        | 'F7'
        | 'F8'
        | 'F9'
        | 'F10'
        | 'NumLock'
        | 'ScrollLock'
        | 'Numpad7'
        | 'Numpad8'
        | 'Numpad9'
        | 'NumpadSubtract'
        | 'Numpad4'
        | 'Numpad5'
        | 'Numpad6'
        | 'NumpadAdd'
        | 'Numpad1'
        | 'Numpad2'
        | 'Numpad3'
        | 'Numpad0'
        | 'NumpadDecimal'
        | 'IntlBackslash'
        | 'F11'
        | 'F12'
        | 'NumpadEqual'
        | 'F13'
        | 'F14'
        | 'F15'
        | 'F16'
        | 'F17'
        | 'F18'
        | 'F19'
        | 'F20'
        | 'F21'
        | 'F22'
        | 'F23'
        | 'KanaMode'
        | 'IntlRo'
        | 'F24'
        | 'Convert'
        | 'NonConvert'
        | 'IntlYen'
        | 'NumpadComma'
        | 'MediaTrackPrevious'
        | 'MediaTrackNext'
        | 'NumpadEnter'
        | 'ControlRight'
        | 'AudioVolumeMute'
        | 'LaunchApp2'
        | 'MediaPlayPause'
        | 'MediaStop'
        | 'AudioVolumeDown'
        | 'AudioVolumeUp'
        | 'BrowserHome'
        | 'NumpadDivide'
        | 'PrintScreen'
        | 'AltRight'
        | 'Home'
        | 'ArrowUp'
        | 'PageUp'
        | 'ArrowLeft'
        | 'ArrowRight'
        | 'End'
        | 'ArrowDown'
        | 'PageDown'
        | 'Insert'
        | 'Delete'
        | 'MetaLeft'
        | 'MetaRight'
        | 'ContextMenu'
        | 'Power'
        | 'Sleep'
        | 'WakeUp'
        | 'BrowserSearch'
        | 'BrowserFavorites'
        | 'BrowserRefresh'
        | 'BrowserStop'
        | 'BrowserForward'
        | 'BrowserBack'
        | 'LaunchApp1'
        | 'LaunchMail'
        | 'MediaSelect'
        | 'Esc'
        | 'Return'
        | 'Ctrl'
        | 'Control'
        | 'Shift'
        | 'Alt'
        | 'AltGr'
        | 'Win'
        | 'Meta'
        | 'Del'
        | 'Ins'
        | 'Up'
        | 'Down'
        | 'Left'
        | 'Right'
        | 'PgUp'
        | 'PgDn'
        | 'Apps';

    interface Capture {
        readonly running: boolean;
        /** Strokes handed to the handler so far. */
        readonly handled: number;
        /** The QuarrowError that ended the capture, null while it runs or once stopped. */
        readonly failure: QuarrowError | null;
        /** Resolves with null when stopped, or with the QuarrowError that ended the capture. */
        readonly done: Promise<QuarrowError | null>;
        /** Resolves once every stroke taken so far has been handled (or passed on) and sent. */
        drained(): Promise<void>;
        stop(): Promise<void>;
    }

    interface SystemRecord {
        source_id: number;
        keyboard?: KeyboardStroke;
        mouse?: MouseStroke;
    }

    type Mode = 'once' | 'nth' | 'always';

    /**
     * A rules document (docs/rules.md): device sections, each with its match, its layers of rules by key
     * name and its combos. Written by hand after the library's document parser; docs/rules.schema.json is
     * the JSON Schema of the same document, for editors.
     */
    interface RulesDocument {
        $schema?: string;
        devices: RulesSection[];
        /**
         * The panic chord: 2..8 key names held together suspend every rule, and resume them; `false` turns
         * it off. Absent: ShiftLeft + ShiftRight + Escape.
         */
        panic_chord?: string[] | false;
    }

    /** What session.rulesState() answers and the session's 'rules_state' event carries. */
    interface RulesState {
        /** The panic chord has suspended every rule: every device goes through as with no rules. */
        suspended: boolean;
        /** Rules on trial: the previous ones come back in `remaining_ms` unless confirmRules() keeps them. */
        trial: { remaining_ms: number } | null;
    }

    /** Which devices a section applies to: every condition given must hold; the first section that matches a device takes it. */
    interface RulesMatch {
        /** A device number: 1..10 keyboards, 11..20 mice. */
        device?: number;
        kind?: 'keyboard' | 'mouse';
        /** A 16-bit number or 1..4 hex digits ("046D", "0x046d"). */
        vid?: number | string;
        pid?: number | string;
        rev?: number | string;
        /** The interface (MI_xx) and the collection (Colxx): an 8-bit number or 1..2 hex digits. */
        mi?: number | string;
        col?: number | string;
        /** A pattern of the hardware ID: '*' any run, '?' any one character, case ignored. */
        hardware_id?: string;
    }

    /**
     * A condition on the application in front: every member given must hold. Patterns: '*' any run, '?' any
     * one character, letters A..Z without regard to case. What could not be read (an image no access right
     * opens) is unknown: a condition on it never holds, nor does "not" of it.
     */
    interface RulesCondition {
        /** The name of the process's executable ("WindowsTerminal.exe"); a pattern. */
        exe?: string;
        /** The full path of the process's executable ("C:\\Program Files\\*\\wt.exe"); a pattern. */
        path?: string;
        /** The window's class; a pattern. */
        class?: string;
        /** The window's title; a pattern. */
        title?: string;
        not?: RulesCondition;
        /** Holds when one of them holds (at most 16). */
        any?: RulesCondition[];
    }

    interface RulesSection {
        match?: RulesMatch;
        /** The section's rules apply to a press only while this holds for the window in front at that press. */
        when?: RulesCondition;
        /** Layers active while their condition holds, looked at in this order after the held layers, before "base". */
        application_layers?: { layer: string; when: RulesCondition }[];
        /** Layers by name; "base" is always active and must be there when any layer is. */
        layers?: { base: RulesLayer; [layer: string]: RulesLayer };
        combos?: RulesCombo[];
        /** For a mouse section: the keyboard (1..10) whose input its key outputs are. */
        keyboard?: number;
        /** For a keyboard section: the mouse (11..20) whose input its button outputs are. */
        mouse?: number;
    }

    /** Rules by key, button or wheel name ("CapsLock", "SC03A", "MouseBack", "WheelUp"). */
    type RulesLayer = { [input: string]: RulesAction };

    /** A key name or chord ("Escape", "ControlLeft+C"), "block", "pass", "host", or an action object. */
    type RulesAction =
        | string
        | { key: string; modifiers?: string[] }
        | { sequence: RulesStep[] }
        | { block: true }
        | { pass: true }
        | { host: true }
        | { layer: string }
        | { toggle: string }
        | { switch: string }
        | { one_shot: string }
        | { one_shot_layer: string }
        | RulesTapHold;

    /** One step of a sequence: a key or chord tapped, a pause, or a text typed on a US layout. */
    type RulesStep = string | { key: string } | { delay: number } | { text: string };

    interface RulesTapHold {
        tap: RulesAction;
        hold: RulesAction;
        /** Milliseconds held before it is a hold. */
        timeout?: number;
        decision?: 'timeout' | 'permissive_hold' | 'hold_on_press';
        /** Milliseconds: a press this soon after another key's press is a tap. */
        prior_idle?: number;
    }

    interface RulesCombo {
        /** Two or more keys or buttons pressed within the window. */
        keys: string[];
        action: RulesAction;
        /** Milliseconds. */
        window?: number;
    }

    /** One entry of a timeline: "CapsLock down", "50ms", "2: A", "MouseBack", "release all", or an object. */
    type TimelineEntry =
        | string
        | { device?: number; keyboard: Partial<KeyboardStroke>; time?: number }
        | { device?: number; mouse: Partial<MouseStroke>; time?: number }
        | { rules: RulesDocument; time?: number }
        | { focus: Focus | null; time?: number };

    /** The window in front as the rules see it; null members could not be read. Left out: an empty text ("exe": the end of "path"). */
    interface Focus {
        exe?: string | null;
        path?: string | null;
        class?: string | null;
        title?: string | null;
    }

    /** A read of the window in front ("foreground_window"). */
    interface ForegroundRead {
        /** The window's handle as a number; null when none is in front. */
        window: number | null;
        /** The process whose image was read (a store app's own, not its frame host's). */
        process: number | null;
        /** Null when no window is in front. */
        focus: Required<Focus> | null;
        store_app: boolean;
        /** The first call that failed, and its Windows error code. */
        error: { call: string; code: number } | null;
    }

    /** One output of a rules simulation: where its stroke goes ("inject" and "pass" reach the system). */
    interface SimulatedEvent {
        device: number;
        time: number;
        what: 'inject' | 'host' | 'pass';
        keyboard?: KeyboardStroke;
        mouse?: MouseStroke;
    }

    interface SimulateOptions {
        /** The devices present, by number and hardware ID; by default each is seen at its first stroke with no hardware ID. */
        devices?: { device: number; hardwareId?: string; hardware_id?: string }[];
        /** Milliseconds to run the timers to; by default the end of a timeline whose last entry is a time, else until nothing is left to do. */
        until?: number;
        /** The devices of entries without a number: the keyboard (default 1) and the mouse (default 11). */
        defaults?: { keyboard?: number; mouse?: number };
    }

    /** The simulated machine's control call: one method per action, members named as the action names them. */
    class Simulator {
        private constructor();
        control(action: string, members?: Record<string, unknown>): Promise<any>;
        reset(): Promise<{}>;
        addDevice(members: {
            family: 1 | 2;
            source_id: number;
            instance_key: number;
            hardware_id?: string;
        }): Promise<{}>;
        removeDevice(members: { source_id: number; instance_key: number }): Promise<{}>;
        input(members: {
            source_id: number;
            keyboard?: Partial<KeyboardStroke>;
            mouse?: Partial<MouseStroke>;
        }): Promise<{}>;
        settle(members?: { timeout?: number }): Promise<{ settled: boolean }>;
        systemInput(): Promise<{ records: SystemRecord[] }>;
        driver(members: { installed?: boolean; revoke?: true }): Promise<{}>;
        admin(members: { admin: boolean }): Promise<{}>;
        fault(members: { function: string; error: number; mode?: Mode; nth?: number }): Promise<{}>;
        timeScale(members: { scale: number }): Promise<{}>;
        driverFault(members: { request: string; error: number; mode?: Mode; nth?: number }): Promise<{}>;
        driverReply(members: {
            request: string;
            bytes: number[];
            returned?: number;
            mode?: Mode;
            nth?: number;
        }): Promise<{}>;
        driverSend(members: {
            request: 'send_keyboard' | 'send_mouse';
            accepted: number;
            status?: number;
            mode?: Mode;
            nth?: number;
        }): Promise<{}>;
        pnpDevice(
            members: Record<string, unknown> & { class: 'keyboard' | 'mouse'; instance_id: string },
        ): Promise<{ devnode: number }>;
        pnpDevices(): Promise<{ devices: Record<string, unknown>[] }>;
        classFilters(members: {
            class: 'keyboard' | 'mouse';
            upper?: string[];
            lower?: string[];
        }): Promise<{}>;
        driverPackage(members: Record<string, unknown> & { class: 'keyboard' | 'mouse' }): Promise<{}>;
        installations(): Promise<{ installations: Record<string, unknown>[] }>;
        restartMark(members?: {
            value?: number;
            present?: false;
        }): Promise<{ present: boolean; value: number | null }>;
        restartWindows(): Promise<{}>;
        /** A process of the desktop: its image's full path; elevated; a protected one whose image nothing reads. */
        process(members: {
            path: string;
            elevated?: boolean;
            unreadable?: boolean;
        }): Promise<{ process: number }>;
        /** A window of a process: top-level (brought to the front with foreground) or a child of "parent". */
        window(members: {
            process: number;
            class: string;
            title?: string;
            parent?: number;
            foreground?: boolean;
        }): Promise<{ window: number }>;
        /** That top-level window comes to the front; null: none is in front. */
        foreground(members: { window: number | null }): Promise<{}>;
        windowTitle(members: { window: number; title: string }): Promise<{}>;
        windowHung(members: { window: number; hung?: boolean }): Promise<{}>;
        destroyWindow(members: { window: number }): Promise<{}>;
        endProcess(members: { process: number }): Promise<{}>;
        desktop(): Promise<{
            foreground: number | null;
            messages_sent: number;
            process_handles: number;
            processes: {
                process: number;
                path: string;
                elevated: boolean;
                unreadable: boolean;
                ended: boolean;
            }[];
            windows: {
                window: number;
                process: number;
                parent: number | null;
                class: string;
                title: string;
                hung: boolean;
            }[];
        }>;
        /** A process with one top-level window in front, described as a focus is; a path is made up from "exe" when none is given. */
        showWindow(
            members: Focus & { elevated?: boolean; unreadable?: boolean },
        ): Promise<{ process: number; window: number }>;
        /** A key pressed and released on a keyboard of the machine. */
        tap(sourceId: number, code: number, state?: number): Promise<void>;
    }

    /** A session of the library; sessions come from open(). */
    class Session {
        private constructor();
        readonly id: bigint;
        /** The absolute path of the loaded library. */
        readonly library: string;
        readonly closed: boolean;
        /** The simulated machine, where the loaded library has it; null otherwise. */
        readonly simulator: Simulator | null;

        static open(options?: { library?: string }): Promise<Session>;
        call(operation: string, args?: Record<string, unknown>): Promise<any>;

        check(device: number): Promise<{ keyboard: boolean; mouse: boolean; valid: true }>;
        checkStroke(device: number, stroke: Partial<KeyboardStroke> | Partial<MouseStroke>): Promise<Stroke>;
        initialize(): Promise<void>;
        /** The operation "close": destroys the interception context; the session stays open. */
        closeContext(): Promise<void>;
        getPrecedence(device: number): Promise<number>;
        setPrecedence(device: number, precedence: number): Promise<void>;
        getFilter(device: number): Promise<number>;
        setFilter(kind: 'keyboard' | 'mouse' | 'all', filter: number): Promise<void>;
        wait(timeout?: number): Promise<number>;
        receive(device: number, limit?: number): Promise<Stroke[]>;
        send(
            device: number,
            strokes:
                | Partial<KeyboardStroke>
                | Partial<MouseStroke>
                | (Partial<KeyboardStroke> | Partial<MouseStroke>)[],
        ): Promise<number>;
        /** The oldest queued strokes of all devices, in arrival order. */
        receiveAll(limit?: number): Promise<DeviceStroke[]>;
        /** Strokes of several devices, sent in order; answers the count accepted. */
        sendAll(entries: DeviceStrokeInput[]): Promise<number>;
        /** Sends the entries, then waits up to `timeout` ms and takes up to `limit` strokes of all devices. */
        exchange(
            entries?: DeviceStrokeInput[],
            options?: { timeout?: number; limit?: number },
        ): Promise<{ accepted: number; strokes: DeviceStroke[] }>;
        hardwareId(device: number): Promise<string>;
        cancel(): Promise<void>;
        installed(): Promise<boolean>;
        lastError(): Promise<LastError>;

        devices(): Promise<Device[]>;
        find(criteria?: FindCriteria): Promise<Device | null>;
        identity(device: number): Promise<Device>;
        capture<F extends Filters = {}>(options: CaptureOptions<F>): Promise<Capture>;
        /** The strokes as an async iterator (`for await (const event of session.strokes({...}))`), with the guarantees of capture(). */
        strokes<F extends Filters = {}>(options?: CaptureSettings<F>): StrokeStream<EventOf<F>>;
        onKey(
            device: number | null,
            key: number | string | null,
            handler: (event: KeyboardEvent) => unknown,
            options?: { block?: boolean },
        ): Promise<() => Promise<void>>;
        onMouse(
            device: number | null,
            handler: (event: MouseEvent) => unknown,
            options?: { block?: boolean },
        ): Promise<() => Promise<void>>;
        /** Sets rules that the capture thread applies itself; a refused document (87, its JSON pointer first) changes nothing. */
        setRules(
            document: RulesDocument,
            /** trialMs: the previous rules come back after that long unless confirmed. sections: also answer which present devices each section took, as the library matched them. */
            options?: { trialMs?: number; sections?: boolean },
        ): Promise<{ warnings: string[]; sections?: { device: number; hardwareId: string }[][] }>;
        /** Keeps the rules on trial; nothing happens when none are. */
        confirmRules(): Promise<void>;
        /** Whether the panic chord has suspended the rules, and the time left of a trial. */
        rulesState(): Promise<RulesState>;
        /** 'rules_state': the rules were suspended or resumed, or a trial began or ended. */
        on(event: 'rules_state', listener: (state: RulesState) => void): this;
        once(event: 'rules_state', listener: (state: RulesState) => void): this;
        off(event: 'rules_state', listener: (state: RulesState) => void): this;
        /** The rules in effect, normalized, or null. */
        rules(): Promise<RulesDocument | null>;
        /** Clears the rules; every key they hold down is released first. */
        clearRules(): Promise<void>;
        /** Runs a timeline through a document with no capture and no driver. */
        /** The window in front, read now, and what the capture thread last read of it for the rules in effect. */
        foregroundWindow(): Promise<
            ForegroundRead & { rules: (ForegroundRead & { reads: number; failures: number }) | null }
        >;
        simulateRules(
            document: RulesDocument,
            timeline: TimelineEntry[],
            options?: SimulateOptions,
        ): Promise<{ events: SimulatedEvent[]; warnings: string[] }>;
        close(): Promise<void>;
    }

    function open(options?: { library?: string }): Promise<Session>;
    function parseHardwareId(hardwareId: string): HardwareIdParts;
    function keyName(code: number, state?: number): string | null;
    function keyCode(name: KeyName): { code: number; extended: boolean };
    function keyCode(name: string): { code: number; extended: boolean } | null;
    function describeKey(stroke: { code: number; state: number }): string;
    /** The library open() loads without an argument. */
    function defaultLibrary(): string;

    interface UiOptions {
        /** A session of the caller's; without it the page opens one and closes it with itself. */
        session?: Session;
        /** The library of the page's own session. */
        library?: string;
        /** The rules file that the page shows and saves; the only file it reads or writes. */
        file?: string | null;
        /** The simulated machine's demo devices, typed on from the page. */
        demo?: boolean;
        /** The port on 127.0.0.1; 0 (the default) takes a free one. */
        port?: number;
    }

    interface Ui {
        /** The page's address with this launch's token. */
        readonly url: string;
        readonly port: number;
        readonly token: string;
        close(): Promise<void>;
    }

    /** The rules page (docs/remap-ui.md): a server on 127.0.0.1 for a browser of this user. */
    function openUi(options?: UiOptions): Promise<Ui>;
    const KEY_UP: 0x01;
    const KEY_E0: 0x02;
    const KEY_E1: 0x04;
    const Filter: {
        readonly NONE: 0;
        readonly KEY_DOWN: 0x0001;
        readonly KEY_UP: 0x0002;
        readonly KEY_ALL: 0xffff;
        readonly MOUSE_MOVE: 0x1000;
        readonly MOUSE_ALL: 0xffff;
    };
}

export = quarrow;
