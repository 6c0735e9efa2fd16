#include "db/HostLookup.h"

#include <errmsg.h>

#include <atomic>
#include <memory>
#include <system_error>
#include <thread>

#include "db/Errors.h"
#include "db/ServerCall.h"
#include "db/ServerWait.h"
#include "osutils/Network.h"

namespace codbarras {

namespace {

// One lookup, shared by the thread that makes it and the waiting caller; whichever lets go
// last frees it.
struct Lookup {
    std::string host;
    std::string service;
    std::atomic<bool> done{false};
    int status = 0;
    std::vector<std::string> addresses;
};

void lookUp(const std::shared_ptr<Lookup>& lookup) {
    lookup->status = lookUpAddresses(lookup->host, lookup->service, lookup->addresses);
    lookup->done.store(true, std::memory_order_release);
}

}  // namespace

bool needsNoLookup(const std::string& host) {
    // The client library reaches these through its local socket, whatever the name service
    // would say of them.
    if (host.empty() || host == "localhost") {
        return true;
    }
    return isNumericAddress(host);
}

std::vector<std::string> addressesOf(const std::string& host, unsigned int port,
                                     std::chrono::steady_clock::time_point deadline,
                                     std::chrono::seconds bound) {
    if (needsNoLookup(host)) {
        return {host};
    }
    auto lookup = std::make_shared<Lookup>();
    lookup->host = host;
    lookup->service = std::to_string(port);
    // On a thread that takes no signal, so SIGTERM and SIGINT reach one that acts on them.
    startDetachedThread([lookup] { lookUp(lookup); });
    const bool done = serverWaiter().waitUntil(
        [&] { return lookup->done.load(std::memory_order_acquire); }, millisecondsUntil(deadline));
    if (!done) {
        throw DatabaseError("Unknown server host '" + host +
                                "' (the name service gave no answer within " +
                                std::to_string(bound.count()) + " s)",
                            CR_UNKNOWN_HOST);
    }
    if (lookup->status != 0) {
        // The client library's own words and number for a name it cannot resolve.
        throw DatabaseError(
            "Unknown server host '" + host + "' (" + std::to_string(lookup->status) + ")",
            CR_UNKNOWN_HOST);
    }
    if (lookup->addresses.empty()) {
        throw DatabaseError("Unknown server host '" + host + "' (no address)", CR_UNKNOWN_HOST);
    }
    return std::move(lookup->addresses);
}

}  // namespace codbarras
