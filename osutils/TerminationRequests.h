#pragma once

#include "osutils/SocketWait.h"

namespace codbarras {

// The requests that end a program without a window: SIGTERM and SIGINT on POSIX; Ctrl+C,
// Ctrl+Break and the console window closing on Windows. Each is recorded, and wakes a socket
// wait that watches wakeUp(). While an object lives they no longer end the process at once;
// the handlers found are put back at its end. One object at a time.
class TerminationRequests {
public:
    TerminationRequests();  // throws std::system_error
    ~TerminationRequests();
    TerminationRequests(const TerminationRequests&) = delete;
    TerminationRequests& operator=(const TerminationRequests&) = delete;

    bool received() const noexcept;
    WakeUp wakeUp() const noexcept;
};

}  // namespace codbarras
