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
    // The desktop: processes, their windows and the one in front.
    process(members) {
        return this.control('process', members);
    }
    window(members) {
        return this.control('window', members);
    }
    foreground(members) {
        return this.control('foreground', members);
    }
    windowTitle(members) {
        return this.control('window_title', members);
    }
    windowHung(members) {
        return this.control('window_hung', members);
    }
    destroyWindow(members) {
        return this.control('destroy_window', members);
    }
    endProcess(members) {
        return this.control('end_process', members);
    }
    desktop(members) {
        return this.control('desktop', members);
    }

    // A process with one top-level window brought to the front, as a focus of the rules describes it
    // ({exe, path, class, title}; a path is made up from "exe" when none is given). Answers {process, window}.
    // An "exe" or "path" of null (could not be read) makes a protected process, whose image nothing reads.
    async showWindow({ exe, path, class: windowClass, title, elevated = false, unreadable = false }) {
        const { process } = await this.process({
            path: path ?? `C:\\Program Files\\${exe ?? 'app.exe'}`,
            elevated,
            unreadable: unreadable || exe === null || path === null,
        });
        const { window } = await this.window({
            process,
            class: windowClass || 'Window',
            title: title ?? '',
            foreground: true,
        });
        return { process, window };
    }

    // A key pressed and released on a keyboard of the machine.
    async tap(sourceId, code, state = 0) {
        await this.input({ source_id: sourceId, keyboard: { code, state } });
        await this.input({ source_id: sourceId, keyboard: { code, state: state | 1 } });
    }
}

module.exports = { Simulator };
