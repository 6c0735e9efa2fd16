/*
 * Stops a press at its planned wait, row boundary or silence. The destructor clears the installed
 * waiter instead of restoring an earlier one, so two lifetimes must not overlap.
 */
#include "tests/trial/StopWaiter.h"

namespace codbarras::trial {

StopWaiter::StopWaiter(Stop stop) : stop_(stop) {
    setServerWaiter(this);
}

StopWaiter::~StopWaiter() {
    setServerWaiter(nullptr);
}

unsigned StopWaiter::waitWithoutThrowing(int socket, unsigned events, int timeoutMs,
                                         std::exception_ptr& stop) {
    // A stopped wait hands its exception back through `stop`; betweenRows throws instead.
    if (stop_.kind == Stop::Kind::AfterWaits && ++waits_ >= stop_.count) {
        stopped_ = true;
        stop = std::make_exception_ptr(Cancelled());
        return kStopped;
    }
    if (stop_.kind != Stop::Kind::Silence) {
        return waitForSocket(socket, events, timeoutMs);
    }
    // A caller's timeout of 1000 ms or less stays an ordinary timeout; a negative one counts as
    // unlimited.
    const bool silenceFirst = timeoutMs < 0 || kSilenceMs < timeoutMs;
    const unsigned ready = waitForSocket(socket, events, silenceFirst ? kSilenceMs : timeoutMs);
    if (ready == kTimeout && silenceFirst) {
        stopped_ = true;
        stop = std::make_exception_ptr(ServerSilent(kSilenceMs / 1000));
        return kStopped;
    }
    return ready;
}

void StopWaiter::betweenRows() {
    if (stop_.kind == Stop::Kind::AfterRows && ++rows_ >= stop_.count) {
        stopped_ = true;
        throw Cancelled();
    }
}

}  // namespace codbarras::trial
