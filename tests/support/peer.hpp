#pragma once
// A second process for tests: quarrow_peer (tests/peer), started from the test program's own folder with
// pipes on its standard input and output. On the simulated machine it inherits the test's machine.

#include <chrono>
#include <memory>
#include <string>

namespace quarrow::test {

class Peer {
public:
    // Starts the peer; a failure to start throws std::runtime_error.
    Peer();
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;
    // Ends the peer if it still runs: "exit", then a forced end if it does not go within seconds.
    ~Peer();

    // Sends one command line and answers the peer's reply line (without its line end); empty when the
    // peer ended or did not answer within `limit`.
    std::string send(const std::string& command,
                     std::chrono::milliseconds limit = std::chrono::milliseconds(30000));

    // Sends a command that ends the peer ("exit" or "die") and waits for its end; answers its exit
    // status, or -1 when it did not end within `limit`.
    int finish(const std::string& command,
               std::chrono::milliseconds limit = std::chrono::milliseconds(30000));

private:
    struct Process; // the platform's process and pipe handles
    std::unique_ptr<Process> process_;
};

} // namespace quarrow::test
