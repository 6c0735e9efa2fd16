#include "db/ServerWait.h"

namespace codbarras {

namespace {

// Blocks until the socket is ready: for the headless program and the tests, where
// nothing else needs the thread meanwhile.
class PlainWaiter final : public ServerWaiter {
public:
    unsigned wait(int socket, unsigned events, int timeoutMs) override {
        return waitForSocket(socket, events, timeoutMs);
    }
    void betweenRows() override {}
};

PlainWaiter plainWaiter;
ServerWaiter* installed = nullptr;

}  // namespace

ServerWaiter& serverWaiter() {
    return installed != nullptr ? *installed : plainWaiter;
}

void setServerWaiter(ServerWaiter* waiter) noexcept {
    installed = waiter;
}

}  // namespace codbarras
