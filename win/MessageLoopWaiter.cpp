#include "win/MessageLoopWaiter.h"

#include <windows.h>

#include <algorithm>
#include <system_error>

#include "osutils/SocketWait.h"
#include "win/MessageLoop.h"

namespace codbarras::win {

namespace {

// The longest one sleep lasts: a safety net should the socket's event ever be missed.
constexpr DWORD kLongestSleepMilliseconds = 100;

[[noreturn]] void throwSocketError(const char* what) {
    throw std::system_error(WSAGetLastError(), std::system_category(), what);
}

long networkEventsFor(unsigned events) {
    // FD_CLOSE with both, so a session the server ends wakes a wait of either kind.
    long wanted = FD_CLOSE;
    wanted |= (events & ServerWaiter::kRead) != 0 ? FD_READ : 0;
    wanted |= (events & ServerWaiter::kWrite) != 0 ? FD_WRITE | FD_CONNECT : 0;
    wanted |= (events & ServerWaiter::kExcept) != 0 ? FD_OOB : 0;
    return wanted;
}

// Ties the socket to the event for one wait, and unties it however the wait ends.
class EventSelection {
public:
    EventSelection(SOCKET socket, WSAEVENT event, long networkEvents) : socket_(socket) {
        if (WSAEventSelect(socket, event, networkEvents) == SOCKET_ERROR) {
            throwSocketError("WSAEventSelect");
        }
    }
    ~EventSelection() { WSAEventSelect(socket_, nullptr, 0); }
    EventSelection(const EventSelection&) = delete;
    EventSelection& operator=(const EventSelection&) = delete;

private:
    SOCKET socket_;
};

}  // namespace

MessageLoopWaiter::MessageLoopWaiter() : event_(WSACreateEvent()), lastTurn_(Clock::now()) {
    if (event_ == WSA_INVALID_EVENT) {
        throwSocketError("WSACreateEvent");
    }
}

MessageLoopWaiter::~MessageLoopWaiter() {
    WSACloseEvent(event_);
}

unsigned MessageLoopWaiter::wait(int socket, unsigned events, int timeoutMs) {
    const auto started = Clock::now();
    waitStarted_ = started;
    struct Unmark {
        std::optional<Clock::time_point>& mark;
        ~Unmark() { mark.reset(); }
    } unmark{waitStarted_};

    const auto handle = static_cast<SOCKET>(socket);
    const EventSelection selection(handle, event_, networkEventsFor(events));
    for (;;) {
        if (Clock::now() - lastTurn_ >= std::chrono::milliseconds(kTurnIntervalMilliseconds)) {
            turnMessageLoop();
        }
        if (stopRequested_) {
            throw Cancelled();
        }
        // Readiness is read with select(), which also sees a failed non-blocking connect;
        // the event only wakes the wait.
        if (const unsigned ready = waitForSocket(socket, events, 0); ready != kTimeout) {
            return ready;
        }
        // A timeout is reported once the whole time has passed, a millisecond late rather
        // than a fraction early.
        const auto waited =
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count();
        if (timeoutMs >= 0 && waited > timeoutMs) {
            return kTimeout;
        }
        DWORD sleep = kLongestSleepMilliseconds;
        if (timeoutMs >= 0) {
            sleep = static_cast<DWORD>(
                std::clamp<long long>(timeoutMs + 1 - waited, 0, kLongestSleepMilliseconds));
        }
        const DWORD woken =
            MsgWaitForMultipleObjectsEx(1, &event_, sleep, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
        if (woken == WAIT_OBJECT_0) {
            // Clears the event and the socket's record of what happened; select() reads the
            // state itself.
            WSANETWORKEVENTS happened;
            if (WSAEnumNetworkEvents(handle, event_, &happened) == SOCKET_ERROR) {
                throwSocketError("WSAEnumNetworkEvents");
            }
        } else if (woken == WAIT_OBJECT_0 + 1) {
            turnMessageLoop();
        } else if (woken == WAIT_FAILED) {
            throw std::system_error(static_cast<int>(GetLastError()), std::system_category(),
                                    "MsgWaitForMultipleObjectsEx");
        }
    }
}

void MessageLoopWaiter::betweenRows() {
    if (!stopRequested_ &&
        Clock::now() - lastTurn_ >= std::chrono::milliseconds(kTurnIntervalMilliseconds)) {
        turnMessageLoop();
    }
    if (stopRequested_) {
        throw Cancelled();
    }
}

std::int64_t MessageLoopWaiter::currentWaitMilliseconds() const {
    if (!waitStarted_) {
        return 0;
    }
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - *waitStarted_)
        .count();
}

void MessageLoopWaiter::turnMessageLoop() {
    handlePendingMessages();
    lastTurn_ = Clock::now();
}

}  // namespace codbarras::win
