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

// The socket the thread waits on, tied to the thread's event object.
struct Tie {
    WSAEVENT event = WSA_INVALID_EVENT;
    SOCKET socket = INVALID_SOCKET;
    // Ready events seen and not yet taken by a wait.
    unsigned seen = 0;
    // The peer ended the session, or the socket failed: every wait is over at once.
    bool over = false;

    Tie() = default;
    Tie(const Tie&) = delete;
    Tie& operator=(const Tie&) = delete;
    ~Tie() {
        if (event != WSA_INVALID_EVENT) {
            // The process is ending: nothing is left to do when this fails.
            ::WSACloseEvent(event);
        }
    }
};

thread_local Tie tie;

// What the socket is ready for now, without waiting: once, when it is tied. A failed
// non-blocking connect and urgent data show in the exception set.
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

// The thread's tie, made for `socket` at its first wait. A socket that was never released
// replaces the one before, which is untied when it is still open.
Tie& tiedTo(SOCKET socket) {
    if (tie.socket == socket) {
        return tie;
    }
    if (tie.event == WSA_INVALID_EVENT) {
        tie.event = ::WSACreateEvent();
        if (tie.event == WSA_INVALID_EVENT) {
            fail("WSACreateEvent", ::WSAGetLastError());
        }
    }
    if (tie.socket != INVALID_SOCKET && ::WSAEventSelect(tie.socket, nullptr, 0) == SOCKET_ERROR) {
        // Closed already: it has no tie left to undo.
    }
    tie.socket = INVALID_SOCKET;
    if (!::WSAResetEvent(tie.event)) {
        fail("WSAResetEvent", ::WSAGetLastError());
    }
    if (::WSAEventSelect(socket, tie.event, kNetworkEvents) == SOCKET_ERROR) {
        fail("WSAEventSelect", ::WSAGetLastError());
    }
    tie.socket = socket;
    tie.over = false;
    tie.seen = readinessNow(socket);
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

// Takes the ready ones of `events`.
unsigned take(Tie& tied, unsigned events) {
    if (tied.over) {
        return events & kEverything;
    }
    const unsigned ready = tied.seen & events;
    tied.seen &= ~ready;
    return ready;
}

SOCKET handleOf(int socket) {
    // Socket handles are kernel handles, whose values fit in 32 bits: an int carries them.
    return static_cast<SOCKET>(static_cast<unsigned int>(socket));
}

}  // namespace

void* socketSignal(int socket) {
    return tiedTo(handleOf(socket)).event;
}

unsigned socketReadiness(int socket, unsigned events, bool lookNow) {
    Tie& tied = tiedTo(handleOf(socket));
    if (lookNow) {
        look(tied);
    }
    return take(tied, events);
}

unsigned waitForSocket(int socket, unsigned events, int timeoutMs, WakeUp wakeUp) {
    Tie& tied = tiedTo(handleOf(socket));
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
            look(tied);
            if (const unsigned ready = take(tied, events)) {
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

void shutDownSocket(int socket) noexcept {
    ::shutdown(handleOf(socket), SD_BOTH);
}

}  // namespace codbarras
