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
// reading and writing: the client library's next call finds out why.
//
// A wait is for what a call on the socket just found missing: a read or a write that would
// have blocked, or a connect under way. On POSIX it is a poll(). On Windows the socket's
// network events are tied to an event object of the thread at the socket's first wait and
// stay tied until releaseSocket(), so a wait is one wait on that object and one look at what
// the system recorded. The system records a read or a write event again only once a recv,
// or a send that would block, has enabled it anew; the call that preceded the wait did
// just that, so whatever comes after it sets the event object. What happened before the
// tie (a connect that failed already) is read once, with select(), when the socket is tied.
unsigned waitForSocket(int socket, unsigned events, int timeoutMs, WakeUp wakeUp = kNoWakeUp);

// The waits on `socket` are over: called before a socket that was waited on is closed, and
// with -1 when its owner no longer knows it (the client library closes a failed session's
// socket on its own). On Windows the tied socket is untied, so it can be made blocking again,
// and the tie is forgotten in both cases: a new socket may take the old one's number, and
// must be tied at its own first wait. A socket never waited on changes nothing. Nothing on
// POSIX.
void releaseSocket(int socket) noexcept;

// Shuts both directions of the socket down: whatever is still read or written on it fails
// at once.
void shutDownSocket(int socket) noexcept;

#ifdef _WIN32
// waitForSocket() in two halves, for a wait that watches more than the socket (the window's
// messages) on the thread's other waits.
//
// The event object that is set when `socket` may have become ready; the socket is tied to it
// here at its first wait.
void* socketSignal(int socket);
// The ready ones of `events` (0 for none yet): those an earlier look saw and no wait took
// yet, and with `look` (once the event object was set) what the system recorded since the
// last look, which also resets the event object.
unsigned socketReadiness(int socket, unsigned events, bool look);
#endif

}  // namespace codbarras
