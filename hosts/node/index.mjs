// The package as an ES module: the same objects as the CommonJS entry.
import quarrow from './index.js';

export const {
    open,
    Session,
    Simulator,
    QuarrowError,
    Filter,
    parseHardwareId,
    keyName,
    keyCode,
    describeKey,
    KEY_UP,
    KEY_E0,
    KEY_E1,
    defaultLibrary,
} = quarrow;
export default quarrow;
