'use strict';
// The simulated machine's control call, where the loaded library has it. Each action is a method
// named after it (add_device -> addDevice) taking the action's members as they are named in the
// control call; control(action, members) reaches any action, those added later included.
const { QuarrowError, invalidArgument } = require('./errors');

const ACTIONS = [
    'reset',
    'add_device',
    'remove_device',
    'input',
    'settle',
    'system_input',
    'driver',
    'admin',
    'fault',
    'time_scale',
    'driver_fault',
    'driver_reply',
    'driver_send',
    'pnp_device',
    'pnp_devices',
    'class_filters',
    'driver_package',
    'installations',
    'restart_mark',
    'restart_windows',
];

function methodName(action) {
    return action.replace(/_([a-z])/g, (_, letter) => letter.toUpperCase());
}

class Simulator {
    // Internal: a session makes its simulator. send(request text) answers a promise of the response
    // text, or of null.
    constructor(send) {
        this._send = send;
    }

    // Runs one action: {action, ...members}; answers its result or rejects with a QuarrowError.
    async control(action, members = {}) {
        if (typeof action !== 'string') {
            throw invalidArgument('action must be a string');
        }
        const text = await this._send(JSON.stringify({ ...members, action }));
        if (text === null) {
            throw new QuarrowError(8, 'The simulated machine produced no answer', { operation: action });
        }
        const response = JSON.parse(text);
        if (!response.ok) {
            throw new QuarrowError(response.code, response.message, { operation: action });
        }
        return response.result;
    }

    // A key pressed and released on a keyboard of the machine.
    async tap(sourceId, code, state = 0) {
        await this.input({ source_id: sourceId, keyboard: { code, state } });
        await this.input({ source_id: sourceId, keyboard: { code, state: state | 1 } });
    }
}

for (const action of ACTIONS) {
    Simulator.prototype[methodName(action)] = function (members) {
        return this.control(action, members);
    };
}

module.exports = { Simulator, ACTIONS, methodName };
