#include "db/KeepAlive.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <errmsg.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "db/Errors.h"

namespace codbarras {

namespace {

void setOption(int socket, int level, int name, int value, const char* what) {
    if (::setsockopt(socket, level, name, &value, sizeof value) != 0) {
        const int error = errno;
        throw DatabaseError(std::string("The system refused ") + what +
                                " on the connection to the server: " + std::strerror(error),
                            CR_UNKNOWN_ERROR);
    }
}

}  // namespace

void keepAlive(int socket) {
    sockaddr_storage local = {};
    socklen_t length = sizeof local;
    if (::getsockname(socket, reinterpret_cast<sockaddr*>(&local), &length) != 0) {
        const int error = errno;
        throw DatabaseError(
            std::string("The connection to the server has no socket: ") + std::strerror(error),
            CR_UNKNOWN_ERROR);
    }
    if (local.ss_family != AF_INET && local.ss_family != AF_INET6) {
        return;
    }
    setOption(socket, SOL_SOCKET, SO_KEEPALIVE, 1, "TCP keepalive");
#ifdef __linux__
    setOption(socket, IPPROTO_TCP, TCP_KEEPIDLE, KeepAliveTimes::kIdleSeconds,
              "the keepalive idle time");
    setOption(socket, IPPROTO_TCP, TCP_KEEPINTVL, KeepAliveTimes::kIntervalSeconds,
              "the keepalive interval");
    setOption(socket, IPPROTO_TCP, TCP_KEEPCNT, KeepAliveTimes::kProbes,
              "the keepalive probe count");
#endif
}

}  // namespace codbarras
