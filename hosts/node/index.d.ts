// Keyboard and mouse capture, filtering and injection through the QuarrowKeyboardMouse driver.

export interface KeyboardStroke {
    code: number;
    state: number;
    information: number;
}

export interface MouseStroke {
    state: number;
    flags: number;
    rolling: number;
    x: number;
    y: number;
    information: number;
}

export type Stroke = KeyboardStroke | MouseStroke;

/** A stroke taken from the queue of any device, with its device. */
export interface DeviceStroke {
    device: number;
    stroke: Stroke;
}

/** The library's "last_error" record of the session's previous capture-layer call. */
export interface LastError {
    code: number;
    message: string;
}

/** A failure answered by the library, with its Windows error code. */
export class QuarrowError extends Error {
    readonly code: number;
    readonly operation?: string;
    /** Set when the operation reported its failure through "last_error". */
    readonly lastError?: LastError;
    /** For "send", "send_all" and "exchange": the strokes accepted before the failure. */
    readonly accepted?: number;
}

export interface HardwareIdParts {
    vid: string | null;
    pid: string | null;
    revision: string | null;
    interface: number | null;
    collection: number | null;
}

export interface Device extends HardwareIdParts {
    device: number;
    kind: 'keyboard' | 'mouse';
    hardwareId: string;
}

export interface FindCriteria {
    kind?: 'keyboard' | 'mouse';
    vid?: number | string;
    pid?: number | string;
    interface?: number;
    collection?: number;
    hardwareId?: string;
}

export interface StrokeEvent {
    device: number;
    kind: 'keyboard' | 'mouse';
    identity: Device | null;
    stroke: Stroke;
    /** The key's name for keyboard strokes ("CapsLock"), null when unknown. */
    key?: string | null;
}

/** A stroke or changed stroke passes on, a list passes each, nothing drops it. */
export type StrokeAnswer = Stroke | Stroke[] | null | undefined | false | void;

export interface CaptureOptions {
    filters?: { keyboard?: number; mouse?: number };
    onStroke: (event: StrokeEvent) => StrokeAnswer | Promise<StrokeAnswer>;
    onError?: (error: Error) => void;
    /** Milliseconds per wait of the capture loop, 1..100 (default 20). */
    timeout?: number;
    /** Strokes per batch, 1..1024 (default 64). */
    limit?: number;
}

export interface Capture {
    readonly running: boolean;
    /** Strokes handed to the handler so far. */
    readonly handled: number;
    /** Resolves with null when stopped, or with the QuarrowError that ended the capture. */
    readonly done: Promise<QuarrowError | null>;
    stop(): Promise<void>;
}

export interface SystemRecord {
    source_id: number;
    keyboard?: KeyboardStroke;
    mouse?: MouseStroke;
}

/** The simulated machine's control call: one method per action, members named as the action names them. */
export class Simulator {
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
    fault(members: {
        function: string;
        error: number;
        mode?: 'once' | 'nth' | 'always';
        nth?: number;
    }): Promise<{}>;
    timeScale(members: { scale: number }): Promise<{}>;
    driverFault(members: {
        request: string;
        error: number;
        mode?: 'once' | 'nth' | 'always';
        nth?: number;
    }): Promise<{}>;
    driverReply(members: {
        request: string;
        bytes: number[];
        returned?: number;
        mode?: 'once' | 'nth' | 'always';
        nth?: number;
    }): Promise<{}>;
    driverSend(members: {
        request: 'send_keyboard' | 'send_mouse';
        accepted: number;
        status?: number;
        mode?: 'once' | 'nth' | 'always';
        nth?: number;
    }): Promise<{}>;
    pnpDevice(
        members: Record<string, unknown> & { class: 'keyboard' | 'mouse'; instance_id: string },
    ): Promise<{ devnode: number }>;
    pnpDevices(): Promise<{ devices: Record<string, unknown>[] }>;
    classFilters(members: { class: 'keyboard' | 'mouse'; upper?: string[]; lower?: string[] }): Promise<{}>;
    driverPackage(members: Record<string, unknown> & { class: 'keyboard' | 'mouse' }): Promise<{}>;
    installations(): Promise<{ installations: Record<string, unknown>[] }>;
    restartMark(members?: {
        value?: number;
        present?: false;
    }): Promise<{ present: boolean; value: number | null }>;
    restartWindows(): Promise<{}>;
    /** A key pressed and released on a keyboard of the machine. */
    tap(sourceId: number, code: number, state?: number): Promise<void>;
}

export class Session {
    readonly id: bigint;
    /** The absolute path of the loaded library. */
    readonly library: string;
    readonly closed: boolean;
    /** The simulated machine, where the loaded library has it; null otherwise. */
    readonly simulator: Simulator | null;

    static open(options?: { library?: string }): Promise<Session>;
    call(operation: string, args?: Record<string, unknown>): Promise<any>;

    check(device: number): Promise<{ keyboard: boolean; mouse: boolean; valid: true }>;
    checkStroke(device: number, stroke: Partial<Stroke>): Promise<Stroke>;
    initialize(): Promise<void>;
    /** The operation "close": destroys the interception context; the session stays open. */
    closeContext(): Promise<void>;
    getPrecedence(device: number): Promise<number>;
    setPrecedence(device: number, precedence: number): Promise<void>;
    getFilter(device: number): Promise<number>;
    setFilter(kind: 'keyboard' | 'mouse' | 'all', filter: number): Promise<void>;
    wait(timeout?: number): Promise<number>;
    receive(device: number, limit?: number): Promise<Stroke[]>;
    send(device: number, strokes: Partial<Stroke> | Partial<Stroke>[]): Promise<number>;
    /** The oldest queued strokes of all devices, in arrival order. */
    receiveAll(limit?: number): Promise<DeviceStroke[]>;
    /** Strokes of several devices, sent in order; answers the count accepted. */
    sendAll(entries: { device: number; stroke: Partial<Stroke> }[]): Promise<number>;
    /** Sends the entries, then waits up to `timeout` ms and takes up to `limit` strokes of all devices. */
    exchange(
        entries?: { device: number; stroke: Partial<Stroke> }[],
        options?: { timeout?: number; limit?: number },
    ): Promise<{ accepted: number; strokes: DeviceStroke[] }>;
    hardwareId(device: number): Promise<string>;
    cancel(): Promise<void>;
    installed(): Promise<boolean>;
    lastError(): Promise<LastError>;

    devices(): Promise<Device[]>;
    find(criteria?: FindCriteria): Promise<Device | null>;
    identity(device: number): Promise<Device>;
    capture(options: CaptureOptions): Promise<Capture>;
    onKey(
        device: number | null,
        key: number | string,
        handler: (event: StrokeEvent) => unknown,
        options?: { block?: boolean },
    ): Promise<() => Promise<void>>;
    onMouse(
        device: number | null,
        handler: (event: StrokeEvent) => unknown,
        options?: { block?: boolean },
    ): Promise<() => Promise<void>>;
    close(): Promise<void>;
}

export function open(options?: { library?: string }): Promise<Session>;
export function parseHardwareId(hardwareId: string): HardwareIdParts;
export function keyName(code: number, state?: number): string | null;
export function keyCode(name: string): { code: number; extended: boolean } | null;
export function describeKey(stroke: KeyboardStroke): string;
export function defaultLibrary(): string;
export const KEY_UP: 0x01;
export const KEY_E0: 0x02;
export const KEY_E1: 0x04;
export const Filter: {
    readonly NONE: 0;
    readonly KEY_DOWN: 0x0001;
    readonly KEY_UP: 0x0002;
    readonly KEY_ALL: 0xffff;
    readonly MOUSE_MOVE: 0x1000;
    readonly MOUSE_ALL: 0xffff;
};
declare const quarrow: {
    open: typeof open;
    Session: typeof Session;
    Simulator: typeof Simulator;
    QuarrowError: typeof QuarrowError;
    Filter: typeof Filter;
    parseHardwareId: typeof parseHardwareId;
    keyName: typeof keyName;
    keyCode: typeof keyCode;
    describeKey: typeof describeKey;
    KEY_UP: typeof KEY_UP;
    KEY_E0: typeof KEY_E0;
    KEY_E1: typeof KEY_E1;
    defaultLibrary: typeof defaultLibrary;
};
export default quarrow;
