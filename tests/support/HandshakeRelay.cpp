/*
 * Takes one client at a time on a thread of its own, connects to the test server for it, passes
 * one packet each way and then stops relaying. The Then given to the constructor decides whether
 * the link is closed or kept open in held_. The destructor joins the thread before it touches
 * held_.
 */
#include "tests/support/HandshakeRelay.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

#include "tests/support/FaultProxy.h"
#include "tests/support/PacketSocket.h"
#include "tests/support/TestServer.h"

namespace codbarras::testing {

HandshakeRelay::HandshakeRelay(Then then) : then_(then) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int yes = 1;
    if (listener_ < 0 || setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes) != 0) {
        throw std::runtime_error("the relay has no socket");
    }
    const sockaddr_in at = addressOf(FaultProxy::address());
    if (::bind(listener_, reinterpret_cast<const sockaddr*>(&at), sizeof at) != 0 ||
        ::listen(listener_, 4) != 0) {
        ::close(listener_);
        throw std::runtime_error("the relay cannot listen on " + FaultProxy::address());
    }
    thread_ = std::thread([this] { run(); });
}

HandshakeRelay::~HandshakeRelay() {
    // The shutdown makes accept4 fail, which ends run(). The listener is closed only after the
    // join, so its number cannot be reused while the thread still accepts on it.
    stopping_ = true;
    ::shutdown(listener_, SHUT_RDWR);
    thread_.join();
    for (const int socket : held_) {
        ::close(socket);
    }
    ::close(listener_);
}

std::vector<std::size_t> HandshakeRelay::firstPackets() const {
    return std::vector<std::size_t>(firstPackets_, firstPackets_ + firstPacketCount_);
}

void HandshakeRelay::run() {
    while (!stopping_) {
        const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) {
            return;
        }
        ++connections_;
        // A client that never sends its hello does not hold the relay for ever.
        const timeval patience{10, 0};
        setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
        const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const sockaddr_in at = addressOf(TestServer::address());
        std::string packet;
        // The server speaks first, so its greeting passes before the client's packet is read. Once
        // kMostLinks sizes are stored, a further client still gets the greeting, but its packet
        // goes no further.
        if (::connect(server, reinterpret_cast<const sockaddr*>(&at), sizeof at) == 0 &&
            readPacket(server, packet) && writeAll(client, packet) && readPacket(client, packet) &&
            firstPacketCount_ < kMostLinks) {
            // The packet still has its 4-byte header here: 36 bytes are stored as 32.
            firstPackets_[firstPacketCount_] = packet.size() - 4;
            // Raised after the size is stored, so firstPackets() does not copy an entry still
            // being written.
            ++firstPacketCount_;
            writeAll(server, packet);
            // The client's TLS hello gets an answer that is no TLS record.
            char hello[5];
            if (then_ == Then::Break && ::read(client, hello, sizeof hello) > 0) {
                writeAll(client, std::string(64, 'x'));
            }
        }
        if (then_ == Then::Break) {
            ::close(server);
            ::close(client);
        } else {
            // Both ends stay open and hear nothing more until the relay ends.
            held_.push_back(client);
            held_.push_back(server);
        }
    }
}

}  // namespace codbarras::testing
