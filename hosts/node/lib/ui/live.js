'use strict';
// The live view's rules for one device: its strokes come to the host before any rules (the backend puts
// the device under a section of its own without rules while the view is on), go through the rules in
// effect with the library's own simulation, and what the simulation emits is what the system gets.
//
// The simulation is run over the device's timeline since the view started, without a stop time: the
// events due by now are emitted, and the first event still to come (a tap-hold's timeout, a sequence's
// delay) sets a timer to look again. The engine is the same function of its input either way, so the
// events up to now never change when more input comes; only those still to come can. Mouse movement
// alone never meets a rule and is passed on at once, outside the timeline.
const { performance } = require('node:perf_hooks');
const { KEY_UP } = require('../keys');

// The timeline starts again after this many strokes, at a moment nothing is held or pending: the
// simulation's input has a bound, and one long run would make each step slower. A toggled layer is
// forgotten then.
const RESTART = 2000;
// Mouse state bits of button releases, to know when no button is held.
const BUTTON_DOWNS = [0x0001, 0x0004, 0x0010, 0x0040, 0x0100];

// Buttons (0x0001..0x0200) and wheels (0x0400, 0x0800) are what rules concern.
function movementOnly(mouse) {
    return (mouse.state & 0x0fff) === 0;
}

class LiveRules {
    // simulate(document, input, devices) -> events; emit(events) hands what is due to the system.
    constructor({ device, devices, document, simulate, emit }) {
        this.device = device;
        this._devices = devices;
        this._document = document;
        this._simulate = simulate;
        this._emit = emit;
        this._restart();
        this._timer = null;
        this._running = Promise.resolve();
        this._closed = false;
    }

    _restart() {
        this._start = performance.now();
        this._input = [];
        this._emitted = 0;
        this._held = new Set();
    }

    _now() {
        const time = Math.round(performance.now() - this._start);
        const last = this._input.length === 0 ? 0 : this._input[this._input.length - 1].time;
        return Math.max(time, last);
    }

    // Whether a stroke goes through the timeline: keys and buttons do, movement alone does not.
    static needsRules(kind, stroke) {
        return kind === 'keyboard' || !movementOnly(stroke);
    }

    // One stroke of the device: answers the events of the rules that are due now, in order.
    feed(kind, stroke) {
        const time = this._now();
        this._input.push({ time, device: this.device, [kind]: stroke });
        this._track(kind, stroke);
        return this._step(time);
    }

    _track(kind, stroke) {
        if (kind === 'keyboard') {
            const key = `${stroke.code}:${stroke.state & ~KEY_UP}`;
            if ((stroke.state & KEY_UP) === 0) {
                this._held.add(key);
            } else {
                this._held.delete(key);
            }
            return;
        }
        BUTTON_DOWNS.forEach((down) => {
            if ((stroke.state & down) !== 0) {
                this._held.add(`button:${down}`);
            }
            if ((stroke.state & (down << 1)) !== 0) {
                this._held.delete(`button:${down}`);
            }
        });
    }

    // Runs the simulation and emits what is due by `now`, one step at a time.
    _step(now) {
        const run = this._running.then(async () => {
            if (this._closed) {
                return [];
            }
            clearTimeout(this._timer);
            const events = await this._simulate(this._document, this._input, this._devices);
            const due = [];
            let next = null;
            for (let index = this._emitted; index < events.length; index++) {
                if (events[index].time <= now) {
                    due.push(events[index]);
                    this._emitted = index + 1;
                } else {
                    next = events[index].time;
                    break;
                }
            }
            if (next !== null) {
                const delay = Math.max(0, next - (performance.now() - this._start));
                this._timer = setTimeout(() => {
                    this._step(next).then(
                        (later) => {
                            if (later.length > 0) {
                                this._emit(later);
                            }
                        },
                        () => {},
                    );
                }, delay);
            } else if (this._input.length >= RESTART && this._held.size === 0) {
                this._restart();
            }
            return due;
        });
        this._running = run.catch(() => {});
        return run;
    }

    // Other rules from now on: the timeline starts again under them.
    setDocument(document) {
        this._document = document;
        this._restart();
    }

    close() {
        this._closed = true;
        clearTimeout(this._timer);
    }
}

module.exports = { LiveRules, RESTART };
