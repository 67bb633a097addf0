'use strict';
// Setting up the simulated machine of a session (session.simulator) for a program or a test.

// Resets the machine and adds the devices in order, each as add_device takes it:
// {family (1 keyboards, 2 mice), source_id, instance_key, hardware_id}.
async function resetMachine(sim, devices) {
    await sim.reset();
    for (const device of devices) {
        await sim.addDevice(device);
    }
}

module.exports = { resetMachine };
