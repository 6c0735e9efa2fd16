#pragma once

#include <errmsg.h>

#include <algorithm>
#include <chrono>
#include <optional>

#include "db/ClientLibrary.h"
#include "db/Errors.h"
#include "db/ServerWait.h"

namespace codbarras {

// How one non-blocking call of the client library is carried to its end: its *_start says
// what it waits for, the installed ServerWaiter waits, its *_cont goes on.

constexpr unsigned kWaitEvents = MYSQL_WAIT_READ | MYSQL_WAIT_WRITE | MYSQL_WAIT_EXCEPT;
static_assert(ServerWaiter::kRead == MYSQL_WAIT_READ && ServerWaiter::kWrite == MYSQL_WAIT_WRITE &&
              ServerWaiter::kExcept == MYSQL_WAIT_EXCEPT &&
              ServerWaiter::kTimeout == MYSQL_WAIT_TIMEOUT);

using ServerClock = std::chrono::steady_clock;

// Rounded up, so a wait never ends before its deadline.
inline int millisecondsUntil(ServerClock::time_point deadline) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - ServerClock::now());
    return static_cast<int>(std::max<long long>(0, left.count()));
}

// Waits until a non-blocking call of the client library on `mysql` is done; `resume` calls its
// *_cont. A call that is not done by `deadline` returns false.
template <typename Resume>
bool driveToEnd(const ClientApi& api, MYSQL* mysql, int status, Resume resume,
                std::optional<ServerClock::time_point> deadline = std::nullopt) {
    while (status != 0) {
        const int socket = static_cast<int>(api.socket(mysql));
        if (socket < 0) {
            throw DatabaseError("The client library gave no socket to wait on", CR_UNKNOWN_ERROR,
                                true);
        }
        int timeout = -1;
        std::optional<ServerClock::time_point> libraryDeadline;
        if (status & MYSQL_WAIT_TIMEOUT) {
            libraryDeadline =
                ServerClock::now() + std::chrono::milliseconds(api.timeoutValueMs(mysql));
        }
        if (libraryDeadline && (!deadline || *libraryDeadline < *deadline)) {
            timeout = millisecondsUntil(*libraryDeadline);
        } else if (deadline) {
            timeout = millisecondsUntil(*deadline);
        }
        unsigned ready = serverWaiter().wait(socket, status & kWaitEvents, timeout);
        if (ready & MYSQL_WAIT_TIMEOUT) {
            if (deadline && (!libraryDeadline || *deadline <= *libraryDeadline)) {
                if (ServerClock::now() >= *deadline) {
                    return false;
                }
                continue;  // woken a little early: wait out the rest
            }
            if (!libraryDeadline) {
                continue;  // the library asked for no limit
            }
        }
        status = resume(ready);
    }
    return true;
}

// Ends a session without a word to the server: whatever the library still reads or writes on
// it fails at once.
inline void cutSocket(const ClientApi& api, MYSQL* mysql) noexcept {
    const int socket = static_cast<int>(api.socket(mysql));
    if (socket >= 0) {
        shutDownSocket(socket);
    }
}

}  // namespace codbarras
