#pragma once

#include "db/ServerWait.h"
#include "tests/trial/Plan.h"

namespace codbarras::trial {

// The press's server waiter, as the window's Cancelar or the headless --timeout would stop
// it: Cancelled at the n-th wait or row boundary, or ServerSilent once one wait has had no
// answer for a second. Installed for its lifetime.
class StopWaiter final : public ServerWaiter {
public:
    explicit StopWaiter(Stop stop);
    ~StopWaiter() override;
    StopWaiter(const StopWaiter&) = delete;
    StopWaiter& operator=(const StopWaiter&) = delete;

    unsigned waitWithoutThrowing(int socket, unsigned events, int timeoutMs,
                                 std::exception_ptr& stop) override;
    void betweenRows() override;

    // True once it stopped the press.
    bool stopped() const { return stopped_; }

private:
    static constexpr int kSilenceMs = 1000;

    Stop stop_;
    int waits_ = 0;
    int rows_ = 0;
    bool stopped_ = false;
};

}  // namespace codbarras::trial
