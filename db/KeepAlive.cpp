/*
 * Applies the KeepAliveTimes settings to a session's socket and turns a failure text, empty on
 * success, into a DatabaseError.
 */
#include "db/KeepAlive.h"

#include <errmsg.h>

#include <string>

#include "db/Errors.h"
#include "osutils/Network.h"

namespace codbarras {

void keepAlive(int socket) {
    const std::string failure =
        enableKeepAlive(socket, KeepAliveTimes::kIdleSeconds, KeepAliveTimes::kIntervalSeconds,
                        KeepAliveTimes::kProbes);
    if (!failure.empty()) {
        throw DatabaseError(failure, CR_UNKNOWN_ERROR);
    }
}

}  // namespace codbarras
