#include "app/EventLoopWaiter.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <system_error>
#include <thread>

#include <QCoreApplication>

namespace codbarras {

namespace {

short pollEventsFor(unsigned events) {
    short wanted = 0;
    wanted |= (events & ServerWaiter::kRead) != 0 ? POLLIN : 0;
    wanted |= (events & ServerWaiter::kWrite) != 0 ? POLLOUT : 0;
    wanted |= (events & ServerWaiter::kExcept) != 0 ? POLLPRI : 0;
    return wanted;
}

unsigned readyEventsOf(short revents, unsigned asked) {
    // An error or a hang-up is handed back as readiness for what was asked: the client
    // library then meets the error itself when it reads or writes.
    if ((revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) {
        return asked & (ServerWaiter::kRead | ServerWaiter::kWrite | ServerWaiter::kExcept);
    }
    unsigned ready = 0;
    ready |= (revents & POLLIN) != 0 ? ServerWaiter::kRead : 0;
    ready |= (revents & POLLOUT) != 0 ? ServerWaiter::kWrite : 0;
    ready |= (revents & POLLPRI) != 0 ? ServerWaiter::kExcept : 0;
    return ready & asked;
}

// Clears the mark of the wait in progress however the wait ends.
class WaitMark {
public:
    explicit WaitMark(QElapsedTimer& timer) : timer_(timer) { timer_.start(); }
    ~WaitMark() { timer_.invalidate(); }
    WaitMark(const WaitMark&) = delete;
    WaitMark& operator=(const WaitMark&) = delete;

private:
    QElapsedTimer& timer_;
};

}  // namespace

EventLoopWaiter::EventLoopWaiter() {
    sinceTurn_.start();
}

unsigned EventLoopWaiter::waitWithoutThrowing(int socket, unsigned events, int timeoutMs,
                                              std::exception_ptr& stop) {
    const WaitMark mark(currentWait_);
    for (;;) {
        if (stop_.endsWait(awaitingAnswers())) {
            stop = std::make_exception_ptr(Cancelled());
            return kStopped;
        }
        // A timeout is reported once the whole time has passed, a millisecond late rather
        // than a fraction early: a caller that counts to its own deadline in whole
        // milliseconds must find it passed.
        int slice = kPollSliceMilliseconds;
        if (timeoutMs >= 0) {
            slice = static_cast<int>(
                std::clamp<qint64>(timeoutMs + 1 - currentWait_.elapsed(), 0, slice));
        }
        pollfd watched{socket, pollEventsFor(events), 0};
        const int polled = ::poll(&watched, 1, slice);
        if (polled < 0 && errno != EINTR) {
            stop =
                std::make_exception_ptr(std::system_error(errno, std::generic_category(), "poll"));
            return kStopped;
        }
        // Ready, and the events were let in lately enough: the answer goes to the library.
        // Otherwise the events are let in first, and the socket is looked at again.
        if (polled > 0 && sinceTurn_.elapsed() < kTurnIntervalMilliseconds) {
            return readyEventsOf(watched.revents, events);
        }
        if (polled == 0 && timeoutMs >= 0 && currentWait_.elapsed() > timeoutMs) {
            return kTimeout;
        }
        turnEventLoop();
    }
}

bool EventLoopWaiter::waitUntil(const std::function<bool()>& done, int timeoutMs) {
    const WaitMark mark(currentWait_);
    for (;;) {
        if (stopRequested()) {
            throw Cancelled();
        }
        if (done()) {
            return true;
        }
        const qint64 waited = currentWait_.elapsed();
        if (timeoutMs >= 0 && waited > timeoutMs) {
            return false;
        }
        turnEventLoop();
        if (stopRequested()) {
            throw Cancelled();
        }
        qint64 slice = kPollSliceMilliseconds;
        if (timeoutMs >= 0) {
            slice = std::clamp<qint64>(timeoutMs + 1 - currentWait_.elapsed(), 0, slice);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(slice));
    }
}

void EventLoopWaiter::betweenRows() {
    if (!stopRequested() && sinceTurn_.elapsed() >= kTurnIntervalMilliseconds) {
        turnEventLoop();
    }
    if (stopRequested()) {
        throw Cancelled();
    }
}

qint64 EventLoopWaiter::currentWaitMilliseconds() const {
    return currentWait_.isValid() ? currentWait_.elapsed() : 0;
}

void EventLoopWaiter::turnEventLoop() {
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    sinceTurn_.restart();
}

}  // namespace codbarras
