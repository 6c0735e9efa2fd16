#include "win/MessageLoopWaiter.h"

#include <windows.h>

#include <algorithm>
#include <system_error>

#include "osutils/SocketWait.h"
#include "win/MessageLoop.h"

namespace codbarras::win {

MessageLoopWaiter::MessageLoopWaiter() : lastTurn_(Clock::now()) {}

MessageLoopWaiter::~MessageLoopWaiter() = default;

unsigned MessageLoopWaiter::waitWithoutThrowing(int socket, unsigned events, int timeoutMs,
                                                std::exception_ptr& stop) {
    const auto started = Clock::now();
    waitStarted_ = started;
    struct Unmark {
        std::optional<Clock::time_point>& mark;
        ~Unmark() { mark.reset(); }
    } unmark{waitStarted_};

    try {
        // The socket stays tied to its event object from its first wait on (see
        // osutils/SocketWait.h): a wait adds no call of its own before it sleeps.
        HANDLE signal = socketSignal(socket, events);
        bool signalled = false;
        for (;;) {
            if (Clock::now() - lastTurn_ >= std::chrono::milliseconds(kTurnIntervalMilliseconds)) {
                turnMessageLoop();
            }
            if (stop_.endsWait(awaitingAnswers())) {
                stop = std::make_exception_ptr(Cancelled());
                return kStopped;
            }
            if (const unsigned ready = socketReadiness(socket, events, signalled)) {
                return ready;
            }
            signalled = false;
            // A timeout is reported once the whole time has passed, a millisecond late rather
            // than a fraction early.
            const auto waited =
                std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started)
                    .count();
            if (timeoutMs >= 0 && waited > timeoutMs) {
                return kTimeout;
            }
            DWORD sleep = INFINITE;
            if (timeoutMs >= 0) {
                sleep = static_cast<DWORD>(std::max<long long>(timeoutMs + 1 - waited, 0));
            }
            // A Cancelar that lets the answers come wakes the wait when their time is up.
            if (const int left = stop_.millisecondsLeft(awaitingAnswers()); left >= 0) {
                sleep = std::min<DWORD>(sleep, static_cast<DWORD>(left) + 1);
            }
            const DWORD woken =
                MsgWaitForMultipleObjectsEx(1, &signal, sleep, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
            if (woken == WAIT_OBJECT_0) {
                signalled = true;
            } else if (woken == WAIT_OBJECT_0 + 1) {
                turnMessageLoop();
            } else if (woken == WAIT_FAILED) {
                throw std::system_error(static_cast<int>(GetLastError()), std::system_category(),
                                        "MsgWaitForMultipleObjectsEx");
            }
        }
    } catch (const std::system_error&) {
        // The socket's event object or the wait itself refused.
        stop = std::current_exception();
        return kStopped;
    }
}

void MessageLoopWaiter::betweenRows() {
    if (!stopRequested() &&
        Clock::now() - lastTurn_ >= std::chrono::milliseconds(kTurnIntervalMilliseconds)) {
        turnMessageLoop();
    }
    if (stopRequested()) {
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
