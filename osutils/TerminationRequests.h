#pragma once

#include "osutils/SocketWait.h"

namespace codbarras {

// The requests that end a program without a window: SIGTERM and SIGINT on POSIX; Ctrl+C,
// Ctrl+Break and the console window closing on Windows. Each is recorded, and wakes a socket
// wait that watches wakeUp(). While an object lives they no longer end the process at once;
// the handlers found are put back at its end. One object at a time. The program without a
// window makes one before anything else and keeps it until the process ends, so that a
// request never ends the process while it has words to say or an exit code to give. On
// Windows the console closing (or the session ending) is held back for most of the few
// seconds the system gives, so that meanwhile the program ends the process itself.
class TerminationRequests {
public:
    // Throws std::system_error when they cannot be set up; nothing is then left open or
    // installed.
    TerminationRequests();
    ~TerminationRequests();
    TerminationRequests(const TerminationRequests&) = delete;
    TerminationRequests& operator=(const TerminationRequests&) = delete;

    bool received() const noexcept;
    WakeUp wakeUp() const noexcept;
    // Returns when a request comes, or after `timeoutMs` (it may return early).
    void waitForRequest(int timeoutMs) const;
};

}  // namespace codbarras
