#pragma once

#include <csignal>

#include "db/ServerWait.h"

namespace codbarras {

// The server waiter of the program without a window: it waits in poll(), and SIGTERM or
// SIGINT stop the run at once, whatever it waits for (the statement in flight is abandoned
// with its session) or between two rows. A server silent for `silenceSeconds` on one wait
// stops the run with ServerSilent the same way. Installed for its lifetime; one at a time.
class InterruptibleWaiter final : public ServerWaiter {
public:
    // Throws std::system_error when the wake-up pipe or a handler cannot be set up; nothing
    // is then left open or installed.
    explicit InterruptibleWaiter(int silenceSeconds);
    ~InterruptibleWaiter() override;
    InterruptibleWaiter(const InterruptibleWaiter&) = delete;
    InterruptibleWaiter& operator=(const InterruptibleWaiter&) = delete;

    unsigned wait(int socket, unsigned events, int timeoutMs) override;
    bool waitUntil(const std::function<bool()>& done, int timeoutMs) override;
    void betweenRows() override;

private:
    // The pipe a signal writes to, so a wait in poll() wakes whichever thread took it.
    class WakeUpPipe {
    public:
        WakeUpPipe();
        ~WakeUpPipe();
        WakeUpPipe(const WakeUpPipe&) = delete;
        WakeUpPipe& operator=(const WakeUpPipe&) = delete;
        int readEnd() const { return ends_[0]; }

    private:
        int ends_[2] = {-1, -1};
    };

    // One signal's handler, with the one found put back at the end.
    class Handler {
    public:
        explicit Handler(int signal);
        ~Handler();
        Handler(const Handler&) = delete;
        Handler& operator=(const Handler&) = delete;

    private:
        int signal_;
        struct sigaction previous_ = {};
    };

    // How long the wait that began at `start` (steady clock, ms) may still last.
    int silenceLeft(long long startMs) const;

    int silenceMs_;
    WakeUpPipe pipe_;
    Handler term_{SIGTERM};
    Handler interrupt_{SIGINT};
};

}  // namespace codbarras
