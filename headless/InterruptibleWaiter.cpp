/*
 * Waits for the server during a run without a window, until there is an answer, the caller's time
 * is up, a termination request comes or the silence limit passes. The object installs itself as
 * the server waiter when built and removes itself when destroyed. The socket wait hands its
 * exception back through `stop`; the other waits throw it.
 */
#include "headless/InterruptibleWaiter.h"

#include <algorithm>
#include <chrono>
#include <system_error>

namespace codbarras {

namespace {

// A steady clock, so a change of the system's time neither stretches nor cuts a wait.
long long nowMilliseconds() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

// The longest timeout the command line accepts, 86400 s, is 86400000 ms and fits an int.
InterruptibleWaiter::InterruptibleWaiter(const TerminationRequests& requests, int silenceSeconds)
    : silenceMs_(silenceSeconds * 1000), requests_(requests) {
    setServerWaiter(this);
}

InterruptibleWaiter::~InterruptibleWaiter() {
    setServerWaiter(nullptr);
}

// Held at 0 once the limit has passed, since a negative time stands for no limit in this class.
int InterruptibleWaiter::silenceLeft(long long startMs) const {
    return static_cast<int>(std::max<long long>(0, silenceMs_ - (nowMilliseconds() - startMs)));
}

unsigned InterruptibleWaiter::waitWithoutThrowing(int socket, unsigned events, int timeoutMs,
                                                  std::exception_ptr& stop) {
    // Taken once, so waking up and looking again does not extend the wait.
    const long long start = nowMilliseconds();
    for (;;) {
        if (requests_.received()) {
            stop = std::make_exception_ptr(Cancelled());
            return kStopped;
        }
        const int silence = silenceLeft(start);
        const int left =
            timeoutMs < 0
                ? -1
                : static_cast<int>(std::max<long long>(0, timeoutMs - (nowMilliseconds() - start)));
        // The nearer limit decides. With 300000 ms of silence left, a 5000 ms timeout is returned
        // to the caller, while a 600000 ms or negative one ends in ServerSilent; a tie goes to the
        // caller.
        const bool silenceFirst = left < 0 || silence < left;
        // 0: a termination request ended the wait (on POSIX also any signal): look again.
        unsigned ready;
        try {
            ready =
                waitForSocket(socket, events, silenceFirst ? silence : left, requests_.wakeUp());
        } catch (const std::system_error&) {
            stop = std::current_exception();
            return kStopped;
        }
        if (ready == kTimeout && silenceFirst) {
            stop = std::make_exception_ptr(ServerSilent(silenceMs_ / 1000));
            return kStopped;
        }
        if (ready != 0) {
            return ready;
        }
    }
}

bool InterruptibleWaiter::waitUntil(const std::function<bool()>& done, int timeoutMs) {
    const long long start = nowMilliseconds();
    for (;;) {
        betweenRows();
        // Asked before the clock, so a timeout of 0 still gets one look.
        if (done()) {
            return true;
        }
        const long long waited = nowMilliseconds() - start;
        if (timeoutMs >= 0 && waited >= timeoutMs) {
            return false;
        }
        if (waited >= silenceMs_) {
            throw ServerSilent(silenceMs_ / 1000);
        }
        // The slice never runs past either limit: 10 ms before the silence limit it is at most 10
        // ms.
        long long slice = std::min<long long>(kLookIntervalMilliseconds, silenceMs_ - waited);
        if (timeoutMs >= 0) {
            slice = std::min<long long>(slice, timeoutMs - waited);
        }
        // A termination request ends the slice early; otherwise it passes.
        requests_.waitForRequest(static_cast<int>(slice));
    }
}

void InterruptibleWaiter::betweenRows() {
    if (requests_.received()) {
        throw Cancelled();
    }
}

}  // namespace codbarras
