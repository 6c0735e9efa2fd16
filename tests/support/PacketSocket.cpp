/*
 * Builds IPv4 addresses on port 3306 and moves whole byte runs over sockets. A packet takes two
 * calls of readExactly: one for the four header bytes, one for the length they give.
 */
#include "tests/support/PacketSocket.h"

#include <arpa/inet.h>
#include <unistd.h>

#include <stdexcept>

namespace codbarras::testing {

sockaddr_in addressOf(const std::string& address) {
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(3306);
    if (::inet_pton(AF_INET, address.c_str(), &at.sin_addr) != 1) {
        throw std::runtime_error("not an IPv4 address: " + address);
    }
    return at;
}

bool readExactly(int socket, std::string& into, std::size_t size) {
    const std::size_t start = into.size();
    into.resize(start + size);
    // A read may return fewer bytes than asked for, hence the loop. On failure `into` keeps its
    // grown size.
    for (std::size_t got = 0; got < size;) {
        const ssize_t n = ::read(socket, into.data() + start + got, size - got);
        if (n <= 0) {
            return false;
        }
        got += static_cast<std::size_t>(n);
    }
    return true;
}

bool readPacket(int socket, std::string& packet) {
    packet.clear();
    if (!readExactly(socket, packet, 4)) {
        return false;
    }
    // Three bytes, lowest first: 5, 1, 0 give 5 + 256 = 261. The unsigned casts keep bytes above
    // 127 from turning negative.
    const std::size_t size = static_cast<unsigned char>(packet[0]) |
                             static_cast<unsigned char>(packet[1]) << 8 |
                             static_cast<unsigned char>(packet[2]) << 16;
    return readExactly(socket, packet, size);
}

bool writeAll(int socket, const std::string& bytes) {
    return ::write(socket, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
}

}  // namespace codbarras::testing
