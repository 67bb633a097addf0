'use strict';
// The simulated machine's control call, where the loaded library has it. Each action is a method
// named after it (add_device -> addDevice) taking the action's members as they are named in the
// control call; control(action, members) reaches any action, those added later included.
const { QuarrowError, invalidArgument } = require('./errors');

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

    // One method per action, named after it.
    reset(members) {
        return this.control('reset', members);
    }
    addDevice(members) {
        return this.control('add_device', members);
    }
    removeDevice(members) {
        return this.control('remove_device', members);
    }
    input(members) {
        return this.control('input', members);
    }
    settle(members) {
        return this.control('settle', members);
    }
    systemInput(members) {
        return this.control('system_input', members);
    }
    driver(members) {
        return this.control('driver', members);
    }
    admin(members) {
        return this.control('admin', members);
    }
    fault(members) {
        return this.control('fault', members);
    }
    timeScale(members) {
        return this.control('time_scale', members);
    }
    driverFault(members) {
        return this.control('driver_fault', members);
    }
    driverReply(members) {
        return this.control('driver_reply', members);
    }
    driverSend(members) {
        return this.control('driver_send', members);
    }
    pnpDevice(members) {
        return this.control('pnp_device', members);
    }
    pnpDevices(members) {
        return this.control('pnp_devices', members);
    }
    classFilters(members) {
        return this.control('class_filters', members);
    }
    driverPackage(members) {
        return this.control('driver_package', members);
    }
    installations(members) {
        return this.control('installations', members);
    }
    restartMark(members) {
        return this.control('restart_mark', members);
    }
    restartWindows(members) {
        return this.control('restart_windows', members);
    }

    // A key pressed and released on a keyboard of the machine.
    async tap(sourceId, code, state = 0) {
        await this.input({ source_id: sourceId, keyboard: { code, state } });
        await this.input({ source_id: sourceId, keyboard: { code, state: state | 1 } });
    }
}

module.exports = { Simulator };
