'use strict';
// Who is at the other end of a loopback connection. On Linux the kernel's table of TCP sockets
// (/proc/net/tcp, /proc/net/tcp6) names the owner (uid) of every socket of this network namespace, the
// client's end of a connection to us included: the line whose local address is the client's address and
// port and whose remote address is ours. Other systems give a process no such table, and there the
// check answers null (unknown); the token and the other checks still hold.
const fs = require('node:fs');

const TABLES = ['/proc/net/tcp', '/proc/net/tcp6'];

// The kernel's hex form of an address and port: IPv4 as one 32-bit word in the machine's byte order
// (little-endian on every Linux that Node runs on), IPv6 as four such words; the port in big-endian hex.
function hexAddress(address) {
    const mapped = /^::ffff:(\d+\.\d+\.\d+\.\d+)$/i.exec(address);
    if (/^\d+\.\d+\.\d+\.\d+$/.test(address)) {
        return ipv4Word(address);
    }
    if (mapped !== null) {
        return `0000000000000000FFFF0000${ipv4Word(mapped[1])}`;
    }
    return null;
}

function ipv4Word(address) {
    return address
        .split('.')
        .map((part) => Number(part).toString(16).toUpperCase().padStart(2, '0'))
        .reverse()
        .join('');
}

function hexPort(port) {
    return port.toString(16).toUpperCase().padStart(4, '0');
}

// The uid of the socket whose local end is `local` and whose remote end is `remote` ({address, port}),
// from the text of a table; null when no line has that pair.
function ownerIn(table, local, remote) {
    const wantLocal = hexAddress(local.address);
    const wantRemote = hexAddress(remote.address);
    if (wantLocal === null || wantRemote === null) {
        return null;
    }
    for (const line of table.split('\n').slice(1)) {
        const fields = line.trim().split(/\s+/);
        if (fields.length < 8) {
            continue;
        }
        const [localField, remoteField] = [fields[1], fields[2]];
        const matchesEnd = (field, address, port) => {
            const [a, p] = field.split(':');
            return p === hexPort(port) && a === address;
        };
        if (
            matchesEnd(localField, wantLocal, local.port) &&
            matchesEnd(remoteField, wantRemote, remote.port)
        ) {
            return Number(fields[7]);
        }
    }
    return null;
}

// The uid of the process that owns the client end of `socket` (a connection accepted by our server), or
// null where the system cannot tell. `tables` is for tests.
function peerUid(socket, { tables = TABLES, platform = process.platform } = {}) {
    if (platform !== 'linux') {
        return null;
    }
    const client = { address: socket.remoteAddress, port: socket.remotePort };
    const server = { address: socket.localAddress, port: socket.localPort };
    for (const file of tables) {
        let text;
        try {
            text = fs.readFileSync(file, 'utf8');
        } catch {
            continue;
        }
        const uid = ownerIn(text, client, server);
        if (uid !== null) {
            return uid;
        }
    }
    // Linux keeps every socket of the namespace in these tables: a client we cannot find is refused.
    return -1;
}

module.exports = { peerUid, ownerIn };
