#include "osutils/Network.h"

// Windows Sockets first: the other headers build on its types.
#include <winsock2.h>

#include <mstcpip.h>
#include <windows.h>
#include <ws2tcpip.h>

#include <memory>
#include <system_error>
#include <thread>

namespace codbarras {

namespace {

addrinfo streamHints(int flags) {
    // As the client library asks for a TCP connection.
    addrinfo hints = {};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    hints.ai_flags = flags;
    return hints;
}

// The name service needs Windows Sockets started, whether or not the client library has
// started them yet. Started once, for the life of the process.
bool socketsStarted() {
    static const bool started = [] {
        WSADATA data;
        return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    return started;
}

std::string systemText(int code) {
    return std::system_category().message(code) + " (" + std::to_string(code) + ")";
}

}  // namespace

std::string enableKeepAlive(int socket, int idleSeconds, int intervalSeconds, int) {
    const auto handle = static_cast<SOCKET>(static_cast<unsigned int>(socket));
    sockaddr_storage local = {};
    int length = sizeof local;
    if (::getsockname(handle, reinterpret_cast<sockaddr*>(&local), &length) != 0) {
        return "The connection to the server has no socket: " + systemText(::WSAGetLastError());
    }
    if (local.ss_family != AF_INET && local.ss_family != AF_INET6) {
        return {};
    }
    // Times in milliseconds; the number of probes is the system's.
    tcp_keepalive settings = {1, static_cast<ULONG>(idleSeconds) * 1000,
                              static_cast<ULONG>(intervalSeconds) * 1000};
    DWORD returned = 0;
    if (::WSAIoctl(handle, SIO_KEEPALIVE_VALS, &settings, sizeof settings, nullptr, 0, &returned,
                   nullptr, nullptr) != 0) {
        return "The system refused TCP keepalive on the connection to the server: " +
               systemText(::WSAGetLastError());
    }
    return {};
}

bool isNumericAddress(const std::string& host) {
    if (!socketsStarted()) {
        return false;
    }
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
    if (!socketsStarted()) {
        return WSANOTINITIALISED;
    }
    const addrinfo hints = streamHints(0);
    addrinfo* found = nullptr;
    const int status = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
    if (status != 0) {
        return status;
    }
    const std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> owned(found, ::freeaddrinfo);
    for (const addrinfo* entry = found; entry != nullptr; entry = entry->ai_next) {
        char numeric[NI_MAXHOST];
        if (::getnameinfo(entry->ai_addr, static_cast<socklen_t>(entry->ai_addrlen), numeric,
                          sizeof numeric, nullptr, 0, NI_NUMERICHOST) == 0) {
            addresses.emplace_back(numeric);
        }
    }
    return 0;
}

std::string lookUpErrorText(int status) {
    return ::gai_strerrorA(status);
}

// Windows has no signals to keep away: the console's Ctrl+C comes on a thread of its own.
void startDetachedThread(std::function<void()> work) {
    std::thread(std::move(work)).detach();
}

}  // namespace codbarras
