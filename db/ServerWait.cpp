#include "db/ServerWait.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <system_error>
#include <thread>

namespace codbarras {

namespace {

// Blocks in poll() until the socket is ready: for the headless program and the tests, where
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

ServerSilent::ServerSilent(int seconds)
    : Cancelled("No answer from the server for " + std::to_string(seconds) + " s"),
      seconds_(seconds) {}

bool ServerWaiter::waitUntil(const std::function<bool()>& done, int timeoutMs) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point start = Clock::now();
    for (;;) {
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
            slice = std::min<long long>(slice, timeoutMs - waited);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(slice));
    }
}

unsigned waitForSocket(int socket, unsigned events, int timeoutMs, int wakeUp) {
    pollfd watched[2] = {};
    watched[0].fd = socket;
    watched[0].events = static_cast<short>(((events & ServerWaiter::kRead) ? POLLIN : 0) |
                                           ((events & ServerWaiter::kWrite) ? POLLOUT : 0) |
                                           ((events & ServerWaiter::kExcept) ? POLLPRI : 0));
    watched[1].fd = wakeUp;
    watched[1].events = POLLIN;
    const nfds_t count = wakeUp >= 0 ? 2 : 1;
    int ready;
    do {
        ready = ::poll(watched, count, timeoutMs < 0 ? -1 : timeoutMs);
    } while (ready < 0 && errno == EINTR && wakeUp < 0);
    if (ready < 0 && errno != EINTR) {
        throw std::system_error(errno, std::generic_category(), "poll");
    }
    if (ready <= 0 || (count == 2 && (watched[1].revents & POLLIN))) {
        return ready == 0 ? ServerWaiter::kTimeout : 0;
    }
    // A socket in error or hung up is "ready": the client library's next call finds out why.
    const short seen = watched[0].revents;
    unsigned result = 0;
    if (seen & (POLLIN | POLLHUP | POLLERR)) {
        result |= ServerWaiter::kRead;
    }
    if (seen & (POLLOUT | POLLHUP | POLLERR)) {
        result |= ServerWaiter::kWrite;
    }
    if (seen & POLLPRI) {
        result |= ServerWaiter::kExcept;
    }
    return result;
}

ServerWaiter& serverWaiter() {
    return installed != nullptr ? *installed : plainWaiter;
}

void setServerWaiter(ServerWaiter* waiter) noexcept {
    installed = waiter;
}

}  // namespace codbarras
