#include "db/HostLookup.h"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <netdb.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#endif

#include <errmsg.h>

#include <atomic>
#include <memory>
#include <system_error>
#include <thread>

#include "db/Errors.h"
#include "db/ServerCall.h"
#include "db/ServerWait.h"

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

addrinfo streamHints(int flags) {
    // As the client library asks for a TCP connection.
    addrinfo hints = {};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    hints.ai_flags = flags;
    return hints;
}

void lookUp(const std::shared_ptr<Lookup>& lookup) {
    const addrinfo hints = streamHints(0);
    addrinfo* found = nullptr;
    lookup->status = ::getaddrinfo(lookup->host.c_str(), lookup->service.c_str(), &hints, &found);
    if (lookup->status == 0) {
        const std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> owned(found, ::freeaddrinfo);
        for (const addrinfo* entry = found; entry != nullptr; entry = entry->ai_next) {
            char numeric[NI_MAXHOST];
            if (::getnameinfo(entry->ai_addr, entry->ai_addrlen, numeric, sizeof numeric, nullptr,
                              0, NI_NUMERICHOST) == 0) {
                lookup->addresses.emplace_back(numeric);
            }
        }
    }
    lookup->done.store(true, std::memory_order_release);
}

// Starts the lookup's thread with every signal blocked, so a signal meant for the program
// (SIGTERM, SIGINT) reaches a thread that acts on it.
void startLookup(const std::shared_ptr<Lookup>& lookup) {
#ifdef _WIN32
    std::thread(lookUp, lookup).detach();
#else
    sigset_t all;
    sigset_t previous;
    sigfillset(&all);
    if (const int failed = ::pthread_sigmask(SIG_SETMASK, &all, &previous); failed != 0) {
        throw std::system_error(failed, std::generic_category(), "pthread_sigmask");
    }
    try {
        std::thread(lookUp, lookup).detach();
    } catch (...) {
        ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
        throw;
    }
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
#endif
}

}  // namespace

bool needsNoLookup(const std::string& host) {
    // The client library reaches these through its local socket, whatever the name service
    // would say of them.
    if (host.empty() || host == "localhost") {
        return true;
    }
    const addrinfo hints = streamHints(AI_NUMERICHOST);
    addrinfo* found = nullptr;
    if (::getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0) {
        return false;
    }
    ::freeaddrinfo(found);
    return true;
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
    startLookup(lookup);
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
