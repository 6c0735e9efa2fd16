#include "app/InterruptibleWaiter.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <system_error>

namespace codbarras {

namespace {

volatile std::sig_atomic_t signalled = 0;
// The wake-up pipe's write end while a waiter is set up, else -1.
volatile std::sig_atomic_t wakeUpWrite = -1;

void onSignal(int) {
    // The interrupted code may be about to read errno: it finds its own value.
    const int savedErrno = errno;
    signalled = 1;
    const int pipe = wakeUpWrite;
    if (pipe >= 0) {
        const char byte = 1;
        // A full pipe already holds a wake-up.
        [[maybe_unused]] const auto written = ::write(pipe, &byte, 1);
    }
    errno = savedErrno;
}

long long nowMilliseconds() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

InterruptibleWaiter::WakeUpPipe::WakeUpPipe() {
    if (::pipe2(ends_, O_CLOEXEC | O_NONBLOCK) != 0) {
        throw std::system_error(errno, std::generic_category(), "pipe2");
    }
    signalled = 0;
    wakeUpWrite = ends_[1];
}

InterruptibleWaiter::WakeUpPipe::~WakeUpPipe() {
    wakeUpWrite = -1;
    ::close(ends_[0]);
    ::close(ends_[1]);
}

InterruptibleWaiter::Handler::Handler(int signal) : signal_(signal) {
    struct sigaction action = {};
    action.sa_handler = onSignal;
    // System calls the signal interrupts go on: every wait also watches the wake-up pipe, so
    // nothing here relies on EINTR to notice the signal.
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    if (::sigaction(signal, &action, &previous_) != 0) {
        throw std::system_error(errno, std::generic_category(), "sigaction");
    }
}

InterruptibleWaiter::Handler::~Handler() {
    ::sigaction(signal_, &previous_, nullptr);
}

InterruptibleWaiter::InterruptibleWaiter(int silenceSeconds) : silenceMs_(silenceSeconds * 1000) {
    setServerWaiter(this);
}

InterruptibleWaiter::~InterruptibleWaiter() {
    setServerWaiter(nullptr);
}

int InterruptibleWaiter::silenceLeft(long long startMs) const {
    return static_cast<int>(std::max<long long>(0, silenceMs_ - (nowMilliseconds() - startMs)));
}

unsigned InterruptibleWaiter::wait(int socket, unsigned events, int timeoutMs) {
    const long long start = nowMilliseconds();
    for (;;) {
        betweenRows();
        const int silence = silenceLeft(start);
        const int left =
            timeoutMs < 0
                ? -1
                : static_cast<int>(std::max<long long>(0, timeoutMs - (nowMilliseconds() - start)));
        const bool silenceFirst = left < 0 || silence < left;
        // 0: the wake-up pipe or a signal ended the wait; the flag tells which.
        const unsigned ready =
            waitForSocket(socket, events, silenceFirst ? silence : left, pipe_.readEnd());
        if (ready == kTimeout && silenceFirst) {
            throw ServerSilent(silenceMs_ / 1000);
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
        long long slice = std::min<long long>(kLookIntervalMilliseconds, silenceMs_ - waited);
        if (timeoutMs >= 0) {
            slice = std::min<long long>(slice, timeoutMs - waited);
        }
        // The pipe turns readable on a signal; otherwise the slice passes.
        waitForSocket(pipe_.readEnd(), kRead, static_cast<int>(slice));
    }
}

void InterruptibleWaiter::betweenRows() {
    if (signalled) {
        throw Cancelled();
    }
}

}  // namespace codbarras
