/*
 * Records SIGTERM and SIGINT in a flag and writes a byte to a pipe, whose read end becomes
 * readable and so ends a poll() that watches wakeUp(). Flag, pipe and saved handlers are shared by
 * the whole process, which is why only one object may live at a time.
 */
#include "osutils/TerminationRequests.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <system_error>

namespace codbarras {

namespace {

volatile std::sig_atomic_t signalled = 0;
int wakeUpPipe[2] = {-1, -1};

void onSignal(int) {
    signalled = 1;
    const char byte = 1;
    [[maybe_unused]] const auto written = ::write(wakeUpPipe[1], &byte, 1);
}

void check(bool ok, const char* what) {
    if (!ok) {
        throw std::system_error(errno, std::generic_category(), what);
    }
}

struct sigaction previousTerm;
struct sigaction previousInt;

}  // namespace

TerminationRequests::TerminationRequests() {
    signalled = 0;
    // The pipe must exist before the handlers that write to it. Non-blocking mode keeps a full
    // pipe from stalling the handler.
    check(::pipe2(wakeUpPipe, O_CLOEXEC | O_NONBLOCK) == 0, "pipe2");
    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    check(::sigaction(SIGTERM, &action, &previousTerm) == 0, "sigaction");
    check(::sigaction(SIGINT, &action, &previousInt) == 0, "sigaction");
}

TerminationRequests::~TerminationRequests() {
    ::sigaction(SIGTERM, &previousTerm, nullptr);
    ::sigaction(SIGINT, &previousInt, nullptr);
    ::close(wakeUpPipe[0]);
    ::close(wakeUpPipe[1]);
    wakeUpPipe[0] = wakeUpPipe[1] = -1;
}

bool TerminationRequests::received() const noexcept {
    return signalled != 0;
}

WakeUp TerminationRequests::wakeUp() const noexcept {
    return wakeUpPipe[0];
}

}  // namespace codbarras
