#pragma once

#include <exception>

#include "db/ClientLibrary.h"
#include "db/ServerCall.h"

namespace codbarras {

// The waits the client library makes on its own, inside a non-blocking call. The system's
// library on Linux does the TLS handshake so: on the socket in blocking mode, and with waits
// of its own, where neither Cancelar, a close request nor --timeout is heard and the window
// does not turn. While a connect runs, the socket is made non-blocking as soon as the library
// has read or written on it (before the handshake), and the library's own waits go to the
// installed waiter, bounded by the connect's deadline.

// Gives a new handle the library's hooks: its own waits come here (MARIADB_OPT_IO_WAIT), and
// the library reports its reads and writes (once for the process). Returns false when the
// library refuses the option.
bool routeLibraryWaits(const ClientApi& api, MYSQL* mysql);

// One connect of `mysql` that ends by `deadline`. A stop the waiter raised inside one of the
// library's own waits cannot cross the library's C frames: the library is told that the wait
// timed out, and raiseKeptStop() raises the stop once the library's call has returned.
class ConnectInProgress {
public:
    ConnectInProgress(const ClientApi& api, MYSQL* mysql, ServerClock::time_point deadline);
    ~ConnectInProgress();
    ConnectInProgress(const ConnectInProgress&) = delete;
    ConnectInProgress& operator=(const ConnectInProgress&) = delete;

    void raiseKeptStop();
    // True once one of the library's own waits reached the deadline: whatever error the
    // library then gives, the connect got no answer within its bound.
    bool deadlinePassed() const;
};

}  // namespace codbarras
