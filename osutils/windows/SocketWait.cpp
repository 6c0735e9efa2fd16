#include "osutils/SocketWait.h"

// Windows Sockets first: windows.h would bring the old version.
#include <winsock2.h>

#include <windows.h>

#include <chrono>
#include <system_error>

namespace codbarras {

namespace {

[[noreturn]] void fail(const char* what, int code) {
    throw std::system_error(code, std::system_category(), what);
}

// Every network event the waits need, tied once for the socket's life: FD_CONNECT ends a
// connect (failed or not), FD_CLOSE a session the server ended.
constexpr long kNetworkEvents = FD_READ | FD_WRITE | FD_OOB | FD_CONNECT | FD_CLOSE;
constexpr unsigned kEverything = kSocketRead | kSocketWrite | kSocketExcept;

// The socket the thread waits on, tied to the thread's event object. The event resets itself
// when a wait ends on it, so a wait needs no call to reset it.
struct Tie {
    HANDLE event = nullptr;
    SOCKET socket = INVALID_SOCKET;
    // Ready events seen and not yet taken by a wait.
    unsigned seen = 0;
    // The peer ended the session, or the socket failed: every wait is over at once.
    bool over = false;

    Tie() = default;
    Tie(const Tie&) = delete;
    Tie& operator=(const Tie&) = delete;
    ~Tie() {
        if (event != nullptr && !::CloseHandle(event)) {
            // The thread is ending: nothing is left to do.
        }
    }
};

thread_local Tie tie;

// What the socket is ready for now, without waiting. A failed non-blocking connect and urgent
// data show in the exception set.
unsigned readinessNow(SOCKET socket) {
    fd_set reading, writing, exceptional;
    FD_ZERO(&reading);
    FD_ZERO(&writing);
    FD_ZERO(&exceptional);
    FD_SET(socket, &reading);
    FD_SET(socket, &writing);
    FD_SET(socket, &exceptional);
    timeval now{0, 0};
    if (::select(0, &reading, &writing, &exceptional, &now) == SOCKET_ERROR) {
        fail("select", ::WSAGetLastError());
    }
    unsigned ready = 0;
    if (FD_ISSET(socket, &reading)) {
        ready |= kSocketRead;
    }
    if (FD_ISSET(socket, &writing)) {
        ready |= kSocketWrite;
    }
    if (FD_ISSET(socket, &exceptional)) {
        ready |= kEverything;
    }
    return ready;
}

// The thread's tie, made for `socket` at its first wait (for `events`). A socket that was
// never released replaces the one before, which is untied when it is still open.
Tie& tiedTo(SOCKET socket, unsigned events) {
    if (tie.socket == socket) {
        return tie;
    }
    if (tie.event == nullptr) {
        tie.event = ::CreateEventW(nullptr, FALSE, FALSE, nullptr);
        if (tie.event == nullptr) {
            fail("CreateEventW", static_cast<int>(::GetLastError()));
        }
    }
    if (tie.socket != INVALID_SOCKET && ::WSAEventSelect(tie.socket, nullptr, 0) == SOCKET_ERROR) {
        // Closed already: it has no tie left to undo.
    }
    tie.socket = INVALID_SOCKET;
    // A signal the socket before left would end the first wait for nothing.
    if (!::ResetEvent(tie.event)) {
        fail("ResetEvent", static_cast<int>(::GetLastError()));
    }
    // The tie records, and signals, what holds already: data to read, room to write, the end
    // of the session.
    if (::WSAEventSelect(socket, tie.event, kNetworkEvents) == SOCKET_ERROR) {
        fail("WSAEventSelect", ::WSAGetLastError());
    }
    tie.socket = socket;
    tie.over = false;
    tie.seen = 0;
    if (events & kSocketExcept) {
        // A connect under way, which may have ended before the tie: select() shows it, and
        // one that failed in the exception set.
        tie.seen = readinessNow(socket);
    }
    return tie;
}

// Reads and clears what the system recorded for the socket, and resets the event object.
void look(Tie& tied) {
    WSANETWORKEVENTS happened;
    if (::WSAEnumNetworkEvents(tied.socket, tied.event, &happened) == SOCKET_ERROR) {
        fail("WSAEnumNetworkEvents", ::WSAGetLastError());
    }
    const long events = happened.lNetworkEvents;
    if (events & FD_READ) {
        tied.seen |= kSocketRead;
    }
    if (events & FD_WRITE) {
        tied.seen |= kSocketWrite;
    }
    if (events & FD_OOB) {
        tied.seen |= kSocketExcept;
    }
    if (events & FD_CONNECT) {
        // The library's next call reads how the connect ended.
        tied.seen |= happened.iErrorCode[FD_CONNECT_BIT] == 0 ? kSocketWrite : kEverything;
    }
    if (events & FD_CLOSE) {
        // Recorded once only: from here every wait is over at once, and the library's
        // next read finds the end of the session.
        tied.over = true;
    }
}

// Takes the ready ones of `events` that are known without a system call.
unsigned take(Tie& tied, unsigned events) {
    if (tied.over) {
        return events & kEverything;
    }
    const unsigned ready = tied.seen & events;
    tied.seen &= ~ready;
    return ready;
}

// The ready ones of `events` once the event object was signalled (0: none, wait again).
unsigned signalled(Tie& tied, unsigned events) {
    if (events & kSocketExcept) {
        // A connect under way (the only wait that asks for it): the library takes the end of
        // the wait for the end of the connect, so what was recorded is read.
        look(tied);
        return take(tied, events);
    }
    // A read or a write event is recorded, and signals, only after the call it concerns has
    // enabled it again (recv; a send that would block). The wait follows such a call, so the
    // signal says the socket is ready for it, or, rarely, comes from an event recorded before
    // the call: the library's next call then finds nothing and asks to wait again.
    return events & (kSocketRead | kSocketWrite);
}

SOCKET handleOf(int socket) {
    // Socket handles are kernel handles, whose values fit in 32 bits: an int carries them.
    return static_cast<SOCKET>(static_cast<unsigned int>(socket));
}

}  // namespace

void* socketSignal(int socket, unsigned events) {
    return tiedTo(handleOf(socket), events).event;
}

unsigned socketReadiness(int socket, unsigned events, bool wasSignalled) {
    Tie& tied = tiedTo(handleOf(socket), events);
    if (const unsigned ready = take(tied, events)) {
        return ready;
    }
    return wasSignalled ? signalled(tied, events) : 0;
}

unsigned waitForSocket(int socket, unsigned events, int timeoutMs, WakeUp wakeUp) {
    Tie& tied = tiedTo(handleOf(socket), events);
    if (const unsigned ready = take(tied, events)) {
        return ready;
    }
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    HANDLE watched[2] = {tied.event, reinterpret_cast<HANDLE>(wakeUp)};
    const DWORD count = wakeUp != kNoWakeUp ? 2 : 1;
    for (;;) {
        DWORD wait = INFINITE;
        if (timeoutMs >= 0) {
            const auto left =
                std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
            wait = left > 0 ? static_cast<DWORD>(left) : 0;
        }
        const DWORD result = ::WaitForMultipleObjects(count, watched, FALSE, wait);
        if (result == WAIT_OBJECT_0) {
            if (const unsigned ready = signalled(tied, events)) {
                return ready;
            }
            continue;
        }
        if (result == WAIT_OBJECT_0 + 1) {
            return 0;
        }
        if (result == WAIT_TIMEOUT) {
            return kSocketTimeout;
        }
        fail("WaitForMultipleObjects", static_cast<int>(::GetLastError()));
    }
}

void releaseSocket(int socket) noexcept {
    if (tie.socket == INVALID_SOCKET) {
        return;
    }
    if (socket >= 0) {
        if (handleOf(socket) != tie.socket) {
            return;  // never waited on: the tie is another socket's
        }
        if (::WSAEventSelect(tie.socket, nullptr, 0) == SOCKET_ERROR) {
            // Closed already: it has no tie left to undo.
        }
    }
    tie.socket = INVALID_SOCKET;
    tie.seen = 0;
    tie.over = false;
}

void makeSocketNonBlocking(int socket) {
    // A socket tied to an event object is non-blocking already; this asks for nothing more.
    u_long nonBlocking = 1;
    if (::ioctlsocket(handleOf(socket), FIONBIO, &nonBlocking) == SOCKET_ERROR) {
        fail("ioctlsocket", ::WSAGetLastError());
    }
}

void shutDownSocket(int socket) noexcept {
    ::shutdown(handleOf(socket), SD_BOTH);
}

}  // namespace codbarras
