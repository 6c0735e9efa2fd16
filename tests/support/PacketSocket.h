#pragma once

#include <netinet/in.h>

#include <cstddef>
#include <string>

namespace codbarras::testing {

// The plumbing the test relays share: a loopback address on the program's port, and the
// server's protocol packets read and written whole on a blocking socket.

// `address` (IPv4) at port 3306; throws for any other text.
sockaddr_in addressOf(const std::string& address);
// Appends exactly `size` bytes read from `socket`; false at the end of the stream or an error.
bool readExactly(int socket, std::string& into, std::size_t size);
// One protocol packet: its header and payload.
bool readPacket(int socket, std::string& packet);
bool writeAll(int socket, const std::string& bytes);

}  // namespace codbarras::testing
