#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace codbarras {

// Whether the client library takes `host` as it is, without asking the name service: the
// local socket (an empty host or "localhost") or a numeric address.
bool needsNoLookup(const std::string& host);

// The addresses the client library is to connect to for `host`, in the name service's order:
// `host` itself when it needs no lookup, else the numeric addresses its name stands for. The
// name is looked up on a thread of its own while the installed ServerWaiter waits, so the
// window keeps turning and a stop request is carried out at once; a lookup given up on is
// left to end by itself, touching nothing of the caller's. Throws DatabaseError
// (CR_UNKNOWN_HOST) when the name is unknown or `deadline` passes first (the message names
// `bound`, the time the caller allowed), and what the waiter throws.
std::vector<std::string> addressesOf(const std::string& host, unsigned int port,
                                     std::chrono::steady_clock::time_point deadline,
                                     std::chrono::seconds bound);

}  // namespace codbarras
