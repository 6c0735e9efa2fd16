#pragma once

#include <string>
#include <vector>

#include "tests/support/TestServer.h"

namespace codbarras::testing {

// The program's UPDATEs as the server's general log shows their transactions, session by
// session. An UPDATE outside a transaction is final as it runs (autocommit, or an engine
// without transactions).
struct LoggedWrites {
    // UPDATEs whose COMMIT the server got, in the order they were sent.
    std::vector<std::string> committed;
    // UPDATEs of a transaction the program rolled back.
    std::vector<std::string> rolledBack;
    // UPDATEs of a transaction the session left without COMMIT or ROLLBACK: the server rolls
    // them back when the session ends.
    std::vector<std::string> leftOpen;
    // The UPDATEs of the transaction committed last (without transactions: those of the last
    // request), also in `committed`.
    std::vector<std::string> lastCommitted;
    // UPDATEs sent outside a transaction (also in `committed`).
    std::vector<std::string> unframed;
    // Transaction statements out of place in their session: a START TRANSACTION inside an open
    // transaction, a COMMIT or ROLLBACK with none open.
    std::vector<std::string> misplaced;
};

LoggedWrites loggedWrites(const GeneralLog& log);
// The same of some of the program's entries (GeneralLog::programEntries()).
LoggedWrites loggedWrites(const std::vector<LogEntry>& programEntries);

}  // namespace codbarras::testing
