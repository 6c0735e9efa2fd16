#pragma once

#include <atomic>
#include <cstddef>
#include <string>
#include <thread>
#include <vector>

namespace codbarras::testing {

// A relay on the test relay's address (FaultProxy::address()) in front of the test server,
// for the TLS handshake: it passes the server's greeting and the client's first packet (its
// request for TLS), and then either passes nothing more, both ends left open (a server that
// falls silent in the middle of the handshake), or answers the client's TLS hello with bytes
// that are no TLS record and closes both ends (a handshake that fails, as anyone on the path
// can make it fail).
class HandshakeRelay {
public:
    enum class Then { Silence, Break };

    explicit HandshakeRelay(Then then);
    ~HandshakeRelay();
    HandshakeRelay(const HandshakeRelay&) = delete;
    HandshakeRelay& operator=(const HandshakeRelay&) = delete;

    // The connections it took.
    int connections() const { return connections_; }
    // The payload sizes of the client's first packet on each connection: 32 is the request
    // to switch to TLS; a login in the clear is longer.
    std::vector<std::size_t> firstPackets() const;

private:
    void run();

    static constexpr int kMostLinks = 8;
    const Then then_;
    int listener_ = -1;
    std::atomic<bool> stopping_{false};
    std::atomic<int> connections_{0};
    std::size_t firstPackets_[kMostLinks] = {};
    std::atomic<int> firstPacketCount_{0};
    std::vector<int> held_;  // touched by the relay's thread until it is joined
    std::thread thread_;
};

}  // namespace codbarras::testing
