#include "db/LibraryWaits.h"

#include <utility>

#include "osutils/SocketWait.h"

namespace codbarras {

namespace {

struct Connect {
    const ClientApi* api = nullptr;
    MYSQL* mysql = nullptr;
    ServerClock::time_point deadline;
    bool nonBlocking = false;
    bool deadlinePassed = false;
    std::exception_ptr keptStop;
};

// The connect under way on this thread; mysql is null between connects.
thread_local Connect connect;

// Called by the library after every read and write of every session.
void afterLibraryIo(int, MYSQL* mysql, const unsigned char*, size_t) {
    if (mysql == nullptr || mysql != connect.mysql || connect.nonBlocking) {
        return;
    }
    const int socket = static_cast<int>(connect.api->socket(mysql));
    if (socket < 0) {
        return;
    }
    try {
        makeSocketNonBlocking(socket);
        connect.nonBlocking = true;
    } catch (...) {
        connect.keptStop = std::current_exception();
    }
}

// MARIADB_OPT_IO_WAIT: answers as poll() does, 1 for ready and 0 for a timeout.
int waitInsideTheLibrary(my_socket socket, my_bool isRead, int timeout) noexcept {
    const unsigned events = isRead ? ServerWaiter::kRead : ServerWaiter::kWrite;
    try {
        if (connect.mysql == nullptr) {
            // Outside a connect (the closing of a session): the library's own wait, as it
            // would make it.
            return (waitForSocket(static_cast<int>(socket), events, timeout > 0 ? timeout : -1) &
                    ServerWaiter::kTimeout)
                       ? 0
                       : 1;
        }
        // The library's bound here is its connect timeout in seconds, handed on as
        // milliseconds: the connect's own deadline bounds the wait instead.
        for (;;) {
            const unsigned ready = serverWaiter().waitWithoutThrowing(
                static_cast<int>(socket), events, millisecondsUntil(connect.deadline),
                connect.keptStop);
            if (ready & ServerWaiter::kStopped) {
                return 0;
            }
            if (ready & ServerWaiter::kTimeout) {
                if (ServerClock::now() < connect.deadline) {
                    continue;  // woken a little early: wait out the rest
                }
                // The library ends its call with an error of its own (an "again" from its
                // TLS read): the connect is told that it was its bound.
                connect.deadlinePassed = true;
                return 0;
            }
            if (ready != 0) {
                return 1;
            }
        }
    } catch (...) {
        if (connect.mysql != nullptr) {
            connect.keptStop = std::current_exception();
        }
        return 0;
    }
}

}  // namespace

bool routeLibraryWaits(const ClientApi& api, MYSQL* mysql) {
    static const bool reported =
        api.registerIoCallback != nullptr && api.registerIoCallback(1, afterLibraryIo) == 0;
    static_cast<void>(reported);  // without it, the library's own waits stay as they are
    return api.options(mysql, MARIADB_OPT_IO_WAIT,
                       reinterpret_cast<const void*>(&waitInsideTheLibrary)) == 0;
}

ConnectInProgress::ConnectInProgress(const ClientApi& api, MYSQL* mysql,
                                     ServerClock::time_point deadline) {
    connect = Connect{&api, mysql, deadline, false, false, nullptr};
}

ConnectInProgress::~ConnectInProgress() {
    connect = Connect{};
}

bool ConnectInProgress::deadlinePassed() const {
    return connect.deadlinePassed;
}

void ConnectInProgress::raiseKeptStop() {
    if (connect.keptStop) {
        std::rethrow_exception(std::exchange(connect.keptStop, nullptr));
    }
}

}  // namespace codbarras
