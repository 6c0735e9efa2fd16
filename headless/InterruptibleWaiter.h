#pragma once

#include "db/ServerWait.h"
#include "osutils/TerminationRequests.h"

namespace codbarras {

// The server waiter of the program without a window: it waits on the socket, and a
// termination request (SIGTERM or SIGINT; on Windows Ctrl+C, Ctrl+Break or the console
// closing) stops the run at once, whatever it waits for (the statement in flight is abandoned
// with its session) or between two rows. Installed for its lifetime; one at a time.
class InterruptibleWaiter final : public ServerWaiter {
public:
    InterruptibleWaiter();
    ~InterruptibleWaiter() override;
    InterruptibleWaiter(const InterruptibleWaiter&) = delete;
    InterruptibleWaiter& operator=(const InterruptibleWaiter&) = delete;

    unsigned wait(int socket, unsigned events, int timeoutMs) override;
    void betweenRows() override;

private:
    TerminationRequests requests_;
};

}  // namespace codbarras
