#include "osutils/TerminationRequests.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <system_error>

namespace codbarras {

namespace {

volatile std::sig_atomic_t signalled = 0;
// The wake-up pipe's write end while an object lives, else -1.
volatile std::sig_atomic_t wakeUpWrite = -1;
int wakeUpRead = -1;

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

// The pipe a signal writes to, so a wait in poll() wakes whichever thread took the signal.
class WakeUpPipe {
public:
    WakeUpPipe() {
        if (::pipe2(ends_, O_CLOEXEC | O_NONBLOCK) != 0) {
            throw std::system_error(errno, std::generic_category(), "pipe2");
        }
        signalled = 0;
        wakeUpRead = ends_[0];
        wakeUpWrite = ends_[1];
    }
    ~WakeUpPipe() {
        wakeUpWrite = -1;
        wakeUpRead = -1;
        ::close(ends_[0]);
        ::close(ends_[1]);
    }
    WakeUpPipe(const WakeUpPipe&) = delete;
    WakeUpPipe& operator=(const WakeUpPipe&) = delete;

private:
    int ends_[2] = {-1, -1};
};

// One signal's handler, with the one found put back at the end.
class Handler {
public:
    explicit Handler(int signal) : signal_(signal) {
        struct sigaction action = {};
        action.sa_handler = onSignal;
        // System calls the signal interrupts go on: every wait also watches the wake-up pipe,
        // so nothing here relies on EINTR to notice the signal.
        action.sa_flags = SA_RESTART;
        sigemptyset(&action.sa_mask);
        if (::sigaction(signal, &action, &previous_) != 0) {
            throw std::system_error(errno, std::generic_category(), "sigaction");
        }
    }
    ~Handler() { ::sigaction(signal_, &previous_, nullptr); }
    Handler(const Handler&) = delete;
    Handler& operator=(const Handler&) = delete;

private:
    int signal_;
    struct sigaction previous_ = {};
};

// Made in this order and undone in the reverse one: a failure part-way leaves nothing open
// or installed.
struct Installed {
    WakeUpPipe pipe;
    Handler term{SIGTERM};
    Handler interrupt{SIGINT};
};

Installed* installed = nullptr;

}  // namespace

TerminationRequests::TerminationRequests() {
    installed = new Installed;
}

TerminationRequests::~TerminationRequests() {
    delete installed;
    installed = nullptr;
}

bool TerminationRequests::received() const noexcept {
    return signalled != 0;
}

WakeUp TerminationRequests::wakeUp() const noexcept {
    return wakeUpRead;
}

void TerminationRequests::waitForRequest(int timeoutMs) const {
    pollfd pipe = {wakeUpRead, POLLIN, 0};
    if (::poll(&pipe, 1, timeoutMs) < 0 && errno != EINTR) {
        throw std::system_error(errno, std::generic_category(), "poll");
    }
}

}  // namespace codbarras
