// The package as an ES module: the same objects as the CommonJS entry, named and as the default export.
import quarrow from './index.js';

export default quarrow;

export declare const open: typeof quarrow.open;
export declare const Session: typeof quarrow.Session;
export type Session = quarrow.Session;
export declare const Simulator: typeof quarrow.Simulator;
export type Simulator = quarrow.Simulator;
export declare const QuarrowError: typeof quarrow.QuarrowError;
export type QuarrowError = quarrow.QuarrowError;
export declare const TimelineError: typeof quarrow.TimelineError;
export type TimelineError = quarrow.TimelineError;
export declare const Filter: typeof quarrow.Filter;
export declare const parseHardwareId: typeof quarrow.parseHardwareId;
export declare const keyName: typeof quarrow.keyName;
export declare const keyCode: typeof quarrow.keyCode;
export declare const describeKey: typeof quarrow.describeKey;
export declare const defaultLibrary: typeof quarrow.defaultLibrary;
export declare const KEY_UP: typeof quarrow.KEY_UP;
export declare const KEY_E0: typeof quarrow.KEY_E0;
export declare const KEY_E1: typeof quarrow.KEY_E1;
export type {
    KeyboardStroke,
    MouseStroke,
    Stroke,
    DeviceStroke,
    DeviceStrokeInput,
    LastError,
    HardwareIdParts,
    Device,
    FindCriteria,
    KeyboardEvent,
    MouseEvent,
    StrokeEvent,
    StrokeAnswer,
    KeyboardAnswer,
    MouseAnswer,
    Filters,
    EventOf,
    AnswerOf,
    CaptureSettings,
    CaptureOptions,
    StrokeTurn,
    StrokeStream,
    KeyName,
    Capture,
    SystemRecord,
    RulesDocument,
    RulesMatch,
    RulesSection,
    RulesLayer,
    RulesAction,
    RulesStep,
    RulesTapHold,
    RulesCombo,
    TimelineEntry,
    SimulatedEvent,
    SimulateOptions,
} from './index.js';
