/*
 * Turns a waiter's non-throwing socket wait into one that throws, polls for work that has no
 * socket, and times the operator's stop. A stop caught inside a wait travels as an exception
 * pointer until wait() raises it on the caller's stack. The installed waiter is a bare pointer,
 * neither owned nor locked: it must outlive its use here.
 */
#include "db/ServerWait.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace codbarras {

namespace {

// Blocks until the socket is ready: for the headless program and the tests, where
// nothing else needs the thread meanwhile.
class PlainWaiter final : public ServerWaiter {
public:
    unsigned waitWithoutThrowing(int socket, unsigned events, int timeoutMs,
                                 std::exception_ptr& stop) override {
        try {
            return waitForSocket(socket, events, timeoutMs);
        } catch (...) {
            stop = std::current_exception();
            return kStopped;
        }
    }
    void betweenRows() override {}
};

PlainWaiter plainWaiter;
ServerWaiter* installed = nullptr;

}  // namespace

ServerSilent::ServerSilent(int seconds)
    : Cancelled("No answer from the server for " + std::to_string(seconds) + " s"),
      seconds_(seconds) {}

unsigned ServerWaiter::wait(int socket, unsigned events, int timeoutMs) {
    std::exception_ptr stop;
    const unsigned ready = waitWithoutThrowing(socket, events, timeoutMs, stop);
    if (stop) {
        std::rethrow_exception(stop);
    }
    return ready;
}

bool ServerWaiter::waitUntil(const std::function<bool()>& done, int timeoutMs) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point start = Clock::now();
    for (;;) {
        // Runs before done(), so a stop thrown here wins over finished work; done() in turn comes
        // before the time check, so a timeout of 0 still looks once.
        betweenRows();
        if (done()) {
            return true;
        }
        const auto waited =
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
        if (timeoutMs >= 0 && waited >= timeoutMs) {
            return false;
        }
        long long slice = kLookIntervalMilliseconds;
        if (timeoutMs >= 0) {
            // With a timeout of 50 and 45 ms waited, this sleeps 5 ms, not 20.
            slice = std::min<long long>(slice, timeoutMs - waited);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(slice));
    }
}

void StopRequest::cancel() {
    // A repeated cancel keeps the first time, so it cannot prolong the grace period.
    if (!cancelledAt_) {
        cancelledAt_ = Clock::now();
    }
}

void StopRequest::reset() {
    cancelledAt_.reset();
    now_ = false;
}

bool StopRequest::endsWait(bool awaitingAnswers) const {
    return requested() && millisecondsLeft(awaitingAnswers) == 0;
}

int StopRequest::millisecondsLeft(bool awaitingAnswers) const {
    if (now_ || (cancelledAt_ && !awaitingAnswers)) {
        return 0;
    }
    if (!cancelledAt_) {
        return -1;
    }
    // Rounded up: 0.4 ms left gives 1, so the wait does not end early.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(
        *cancelledAt_ + kAnswersAfterCancel - Clock::now());
    // Clamped because a negative result would mean no limit.
    return static_cast<int>(std::max<long long>(0, left.count()));
}

ServerWaiter& serverWaiter() {
    return installed != nullptr ? *installed : plainWaiter;
}

void setServerWaiter(ServerWaiter* waiter) noexcept {
    installed = waiter;
}

}  // namespace codbarras
