#pragma once

#include <cstdint>

namespace codbarras {

// What a wait on a socket is for, and what it ends with (the same bits as the MariaDB
// client's MYSQL_WAIT_*).
inline constexpr unsigned kSocketRead = 1;
inline constexpr unsigned kSocketWrite = 2;
inline constexpr unsigned kSocketExcept = 4;
inline constexpr unsigned kSocketTimeout = 8;

// Something besides the socket that ends a wait: a descriptor made readable (POSIX), or an
// event object signalled (Windows). kNoWakeUp for none.
using WakeUp = std::intptr_t;
inline constexpr WakeUp kNoWakeUp = -1;

// One blocking wait: the socket's ready events, kSocketTimeout when `timeoutMs` has passed
// (negative: no limit), or 0 when `wakeUp` ended the wait (on POSIX also when a signal
// interrupted it while a wake-up is watched). A socket in error or closed is ready for
// reading and writing: the client library's next call finds out why. On Windows the wait
// uses select() and WSAEventSelect(), which, unlike WSAPoll(), see a non-blocking connect
// fail on every Windows 10 and 11.
unsigned waitForSocket(int socket, unsigned events, int timeoutMs, WakeUp wakeUp = kNoWakeUp);

// Shuts both directions of the socket down: whatever is still read or written on it fails
// at once.
void shutDownSocket(int socket) noexcept;

}  // namespace codbarras
