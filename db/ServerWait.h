#pragma once

#include <stdexcept>

#include "osutils/SocketWait.h"

namespace codbarras {

// The run was stopped on purpose: Cancelar, a close request, a signal. What the database layer
// was waiting for is abandoned; rows written before stay written.
class Cancelled : public std::runtime_error {
public:
    Cancelled() : std::runtime_error("Cancelled") {}
};

// Every wait of the database layer on the server goes through here, so the shell can keep its
// window alive meanwhile and stop the work on the operator's word. The layer itself knows no
// window toolkit.
class ServerWaiter {
public:
    // What a wait may be for, and what it may end with (the client library's MYSQL_WAIT_*).
    static constexpr unsigned kRead = kSocketRead;
    static constexpr unsigned kWrite = kSocketWrite;
    static constexpr unsigned kExcept = kSocketExcept;
    static constexpr unsigned kTimeout = kSocketTimeout;

    virtual ~ServerWaiter() = default;

    // Returns once `socket` is ready for one of `events` (the ready ones), or with kTimeout
    // when `timeoutMs` has passed (negative: no limit). Throws Cancelled when the work is to
    // stop: the statement in flight is then abandoned with its session.
    virtual unsigned wait(int socket, unsigned events, int timeoutMs) = 0;

    // Called between rows, while the table is read and while it is walked, so a long stretch
    // of work without a wait still lets the shell breathe. Throws Cancelled when the work is
    // to stop.
    virtual void betweenRows() = 0;
};

// The waiter the database layer uses: the one installed, or else a plain blocking wait that is
// never cancelled (the headless program installs its own, which signals cancel).
ServerWaiter& serverWaiter();
// Installs a waiter; nullptr puts the plain one back.
void setServerWaiter(ServerWaiter* waiter) noexcept;

// One blocking wait (osutils/SocketWait.h's waitForSocket) is what waiters build on.

}  // namespace codbarras
