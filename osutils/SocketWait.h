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
// stay tied until releaseSocket(), so a wait is one wait on that object. The system records
// a read or a write event, and sets the object, only once the call it concerns (recv, a send
// that would block) has enabled it again; the call that preceded the wait did just that, so
// whatever comes after it ends the wait. An event recorded before that call can end a wait
// for nothing: the caller's next call finds nothing and waits again, as the client library
// does. A connect's wait, which asks for kSocketExcept, reads what was recorded, so it ends
// only with the connect. What holds when the socket is tied (data to read, room to write,
// the end of the session) the tie itself records; a connect that ended before it is read
// once, with select(), when a connect's wait ties the socket.
unsigned waitForSocket(int socket, unsigned events, int timeoutMs, WakeUp wakeUp = kNoWakeUp);

// The waits on `socket` are over: called before a socket that was waited on is closed, and
// with -1 when its owner no longer knows it (the client library closes a failed session's
// socket on its own). On Windows the tied socket is untied, so it can be made blocking again,
// and the tie is forgotten in both cases: a new socket may take the old one's number, and
// must be tied at its own first wait. A socket never waited on changes nothing. Nothing on
// POSIX.
void releaseSocket(int socket) noexcept;

// Puts the socket in non-blocking mode. The client library reads and writes a TLS session on
// whatever mode the socket is in: a blocking one would hold a non-blocking call inside a read
// from a silent server. Throws std::system_error when the system refuses.
void makeSocketNonBlocking(int socket);

// Shuts both directions of the socket down: whatever is still read or written on it fails
// at once.
void shutDownSocket(int socket) noexcept;

#ifdef _WIN32
// waitForSocket() in two halves, for a wait that watches more than the socket (the window's
// messages) on the thread's other waits.
//
// The event object that is set when `socket` may have become ready, and resets itself when a
// wait ends on it; the socket is tied to it here at its first wait (for `events`).
void* socketSignal(int socket, unsigned events);
// The ready ones of `events` (0 for none yet): those known without a system call, and with
// `signalled` (a wait ended on the event object) what the signal says.
unsigned socketReadiness(int socket, unsigned events, bool signalled);
#endif

}  // namespace codbarras
