#include "osutils/SocketWait.h"

#include <windows.h>
#include <winsock2.h>

#include <chrono>
#include <system_error>

namespace codbarras {

namespace {

[[noreturn]] void fail(const char* what, int code) {
    throw std::system_error(code, std::system_category(), what);
}

// What the socket is ready for now, without waiting. A failed non-blocking connect and
// urgent data show in the exception set; a failure makes the socket ready for everything
// asked, so the client library's next call finds out why.
unsigned readiness(SOCKET socket, unsigned events) {
    fd_set reading, writing, exceptional;
    FD_ZERO(&reading);
    FD_ZERO(&writing);
    FD_ZERO(&exceptional);
    if (events & kSocketRead) {
        FD_SET(socket, &reading);
    }
    if (events & kSocketWrite) {
        FD_SET(socket, &writing);
    }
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
        ready |= events & (kSocketRead | kSocketWrite | kSocketExcept);
    }
    return ready;
}

// The event object a thread's socket waits signal; made once per thread.
class SocketEvent {
public:
    SocketEvent() : event_(::WSACreateEvent()) {
        if (event_ == WSA_INVALID_EVENT) {
            fail("WSACreateEvent", ::WSAGetLastError());
        }
    }
    ~SocketEvent() { ::WSACloseEvent(event_); }
    SocketEvent(const SocketEvent&) = delete;
    SocketEvent& operator=(const SocketEvent&) = delete;
    WSAEVENT get() const { return event_; }

private:
    WSAEVENT event_;
};

// Ties the socket's network events to the event object for one wait, and unties them at its
// end (the socket stays non-blocking, as the client library keeps it).
class EventSelection {
public:
    EventSelection(SOCKET socket, WSAEVENT event, long networkEvents) : socket_(socket) {
        if (::WSAEventSelect(socket, event, networkEvents) == SOCKET_ERROR) {
            fail("WSAEventSelect", ::WSAGetLastError());
        }
    }
    ~EventSelection() { ::WSAEventSelect(socket_, nullptr, 0); }
    EventSelection(const EventSelection&) = delete;
    EventSelection& operator=(const EventSelection&) = delete;

private:
    SOCKET socket_;
};

}  // namespace

// Socket handles are kernel handles, whose values fit in 32 bits: an int carries them.
unsigned waitForSocket(int socket, unsigned events, int timeoutMs, WakeUp wakeUp) {
    const auto handle = static_cast<SOCKET>(static_cast<unsigned int>(socket));
    if (const unsigned ready = readiness(handle, events)) {
        return ready;
    }
    if (timeoutMs == 0) {
        return kSocketTimeout;
    }
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    thread_local SocketEvent socketEvent;
    long networkEvents = FD_CLOSE | FD_CONNECT;
    networkEvents |= (events & kSocketRead) ? FD_READ : 0;
    networkEvents |= (events & kSocketWrite) ? FD_WRITE : 0;
    networkEvents |= (events & kSocketExcept) ? FD_OOB : 0;
    const EventSelection selection(handle, socketEvent.get(), networkEvents);
    HANDLE watched[2] = {socketEvent.get(), reinterpret_cast<HANDLE>(wakeUp)};
    const DWORD count = wakeUp != kNoWakeUp ? 2 : 1;
    for (;;) {
        // What happened before the events were tied is seen here; what happens after
        // signals the event.
        if (const unsigned ready = readiness(handle, events)) {
            return ready;
        }
        DWORD wait = INFINITE;
        if (timeoutMs > 0) {
            const auto left =
                std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0) {
                return kSocketTimeout;
            }
            wait = static_cast<DWORD>(left);
        }
        const DWORD result = ::WaitForMultipleObjects(count, watched, FALSE, wait);
        if (result == WAIT_OBJECT_0) {
            WSANETWORKEVENTS seen;
            if (::WSAEnumNetworkEvents(handle, socketEvent.get(), &seen) == SOCKET_ERROR) {
                fail("WSAEnumNetworkEvents", ::WSAGetLastError());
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

void shutDownSocket(int socket) noexcept {
    ::shutdown(static_cast<SOCKET>(static_cast<unsigned int>(socket)), SD_BOTH);
}

}  // namespace codbarras
