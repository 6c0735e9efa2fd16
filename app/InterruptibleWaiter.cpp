#include "app/InterruptibleWaiter.h"

#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <system_error>

namespace codbarras {

namespace {

volatile std::sig_atomic_t signalled = 0;
int wakeUp[2] = {-1, -1};

void onSignal(int) {
    signalled = 1;
    const char byte = 1;
    [[maybe_unused]] const auto written = ::write(wakeUp[1], &byte, 1);
}

void check(bool ok, const char* what) {
    if (!ok) {
        throw std::system_error(errno, std::generic_category(), what);
    }
}

struct sigaction previousTerm;
struct sigaction previousInt;

}  // namespace

InterruptibleWaiter::InterruptibleWaiter() {
    check(::pipe2(wakeUp, O_CLOEXEC | O_NONBLOCK) == 0, "pipe2");
    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    check(::sigaction(SIGTERM, &action, &previousTerm) == 0, "sigaction");
    check(::sigaction(SIGINT, &action, &previousInt) == 0, "sigaction");
    setServerWaiter(this);
}

InterruptibleWaiter::~InterruptibleWaiter() {
    setServerWaiter(nullptr);
    ::sigaction(SIGTERM, &previousTerm, nullptr);
    ::sigaction(SIGINT, &previousInt, nullptr);
    ::close(wakeUp[0]);
    ::close(wakeUp[1]);
}

unsigned InterruptibleWaiter::wait(int socket, unsigned events, int timeoutMs) {
    for (;;) {
        betweenRows();
        // 0: the wake-up pipe or a signal ended the wait; the flag tells which.
        if (const unsigned ready = waitForSocket(socket, events, timeoutMs, wakeUp[0])) {
            return ready;
        }
    }
}

void InterruptibleWaiter::betweenRows() {
    if (signalled) {
        throw Cancelled();
    }
}

}  // namespace codbarras
