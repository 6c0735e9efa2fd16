#pragma once

#include "db/ServerWait.h"
#include "osutils/TerminationRequests.h"

namespace codbarras {

// The server waiter of the program without a window: it waits on the socket, and a
// termination request (SIGTERM or SIGINT; on Windows Ctrl+C, Ctrl+Break or the console
// closing) stops the run at once, whatever it waits for (the statement in flight is abandoned
// with its session) or between two rows. A server silent for `silenceSeconds` on one wait
// stops the run with ServerSilent the same way. Installed for its lifetime; one at a time.
// The requests are the caller's, and outlive the waiter: a request that comes after the
// waiter's end is still the program's.
class InterruptibleWaiter final : public ServerWaiter {
public:
    InterruptibleWaiter(const TerminationRequests& requests, int silenceSeconds);
    ~InterruptibleWaiter() override;
    InterruptibleWaiter(const InterruptibleWaiter&) = delete;
    InterruptibleWaiter& operator=(const InterruptibleWaiter&) = delete;

    unsigned waitWithoutThrowing(int socket, unsigned events, int timeoutMs,
                                 std::exception_ptr& stop) override;
    bool waitUntil(const std::function<bool()>& done, int timeoutMs) override;
    void betweenRows() override;
    bool answersMayStillCome() const override { return !requests_.received(); }

private:
    // How long the wait that began at `start` (steady clock, ms) may still last.
    int silenceLeft(long long startMs) const;

    int silenceMs_;
    const TerminationRequests& requests_;
};

}  // namespace codbarras
