'use strict';
// The testing DLL as the Windows host tests call it, through koffi directly: QUARROW_LIBRARY names the
// DLL and QUARROW_KOFFI koffi's folder. Loaded once a thread.
let loaded = null;

function load() {
    if (loaded !== null) {
        return loaded;
    }
    const koffi = require(process.env.QUARROW_KOFFI);
    const library = koffi.load(process.env.QUARROW_LIBRARY);
    const release = library.func('void node_quarrow_json_free(void *response)');
    const Response = koffi.disposable('Answer', 'str', release);
    loaded = {
        koffi,
        library,
        release,
        open: library.func('uint32_t node_quarrow_json_open(_Out_ uint64_t *session)'),
        call: library.func('node_quarrow_json_call', Response, ['uint64_t', 'const void *', 'uint32_t']),
        close: library.func('uint32_t node_quarrow_json_close(uint64_t session)'),
        control: library.func('quarrow_sim_control', Response, ['const void *', 'uint32_t']),
    };
    return loaded;
}

// One request of the simulated machine's control call; answers its result, and throws when it fails.
function controlled(api, request) {
    const bytes = Buffer.from(JSON.stringify(request), 'utf8');
    const answer = JSON.parse(api.control(bytes, bytes.length));
    if (!answer.ok) {
        throw new Error(`control ${request.action}: ${answer.message}`);
    }
    return answer.result;
}

module.exports = { load, controlled };
