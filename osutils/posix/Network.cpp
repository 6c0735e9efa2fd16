/*
 * Sets up TCP keepalive, resolves host names and starts background threads for a connection to the
 * server. Failures are reported in three ways: keepalive returns a text, the lookups return a bool
 * or the resolver's own code, and the thread start throws. Nothing is shared between the
 * functions, so they can be called in any order.
 */
#include "osutils/Network.h"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <system_error>
#include <thread>

namespace codbarras {

namespace {

addrinfo streamHints(int flags) {
    // As the client library asks for a TCP connection.
    addrinfo hints = {};
    // AF_UNSPEC admits both IPv4 and IPv6; fixing the socket type and protocol keeps an address
    // from being listed once for each type.
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    hints.ai_flags = flags;
    return hints;
}

// Empty, or what the system refused.
std::string setOption(int socket, int level, int name, int value, const char* what) {
    if (::setsockopt(socket, level, name, &value, sizeof value) != 0) {
        return std::string("The system refused ") + what +
               " on the connection to the server: " + std::strerror(errno);
    }
    return {};
}

}  // namespace

std::string enableKeepAlive(int socket, int idleSeconds, int intervalSeconds, int probes) {
    sockaddr_storage local = {};
    socklen_t length = sizeof local;
    if (::getsockname(socket, reinterpret_cast<sockaddr*>(&local), &length) != 0) {
        return std::string("The connection to the server has no socket: ") + std::strerror(errno);
    }
    // A Unix domain socket, for example, ends here with an empty text, which counts as success.
    if (local.ss_family != AF_INET && local.ss_family != AF_INET6) {
        return {};
    }
    std::string failure = setOption(socket, SOL_SOCKET, SO_KEEPALIVE, 1, "TCP keepalive");
#ifdef __linux__
    // Each option is tried only while the earlier ones succeeded, so the text returned names the
    // first refusal. Outside Linux only keepalive itself is switched on, and the system's own
    // timings apply.
    if (failure.empty()) {
        failure =
            setOption(socket, IPPROTO_TCP, TCP_KEEPIDLE, idleSeconds, "the keepalive idle time");
    }
    if (failure.empty()) {
        failure = setOption(socket, IPPROTO_TCP, TCP_KEEPINTVL, intervalSeconds,
                            "the keepalive interval");
    }
    if (failure.empty()) {
        failure = setOption(socket, IPPROTO_TCP, TCP_KEEPCNT, probes, "the keepalive probe count");
    }
#else
    (void)idleSeconds, (void)intervalSeconds, (void)probes;
#endif
    return failure;
}

bool isNumericAddress(const std::string& host) {
    // AI_NUMERICHOST makes getaddrinfo() fail on a name instead of resolving it, so this check
    // sends no query to a name server.
    const addrinfo hints = streamHints(AI_NUMERICHOST);
    addrinfo* found = nullptr;
    if (::getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0) {
        return false;
    }
    ::freeaddrinfo(found);
    return true;
}

int lookUpAddresses(const std::string& host, const std::string& service,
                    std::vector<std::string>& addresses) {
    const addrinfo hints = streamHints(0);
    addrinfo* found = nullptr;
    const int status = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
    if (status != 0) {
        return status;
    }
    const std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> owned(found, ::freeaddrinfo);
    for (const addrinfo* entry = found; entry != nullptr; entry = entry->ai_next) {
        char numeric[NI_MAXHOST];
        // An entry that cannot be written as a number is skipped, so a status of 0 can come with
        // fewer addresses than were found. Results are appended to whatever the vector already
        // holds.
        if (::getnameinfo(entry->ai_addr, entry->ai_addrlen, numeric, sizeof numeric, nullptr, 0,
                          NI_NUMERICHOST) == 0) {
            addresses.emplace_back(numeric);
        }
    }
    return 0;
}

std::string lookUpErrorText(int status) {
    // These are getaddrinfo() codes, a numbering apart from errno, so strerror() would give the
    // wrong words.
    return ::gai_strerror(status);
}

void startDetachedThread(std::function<void()> work) {
    // The new thread starts with the mask of the one that makes it: every signal blocked.
    sigset_t all;
    sigset_t previous;
    sigfillset(&all);
    if (const int failed = ::pthread_sigmask(SIG_SETMASK, &all, &previous); failed != 0) {
        throw std::system_error(failed, std::generic_category(), "pthread_sigmask");
    }
    try {
        // The caller's signal mask must be restored whether or not the thread starts; otherwise
        // this thread would go on with its signals blocked.
        std::thread(std::move(work)).detach();
    } catch (...) {
        ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
        throw;
    }
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

}  // namespace codbarras
