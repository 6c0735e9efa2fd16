#include "db/Errors.h"

#include <errmsg.h>
#include <mysqld_error.h>

namespace codbarras {

namespace {

// MySQL's number for a session it closed for inactivity; MariaDB uses 4031 for a trigger
// error (ER_REFERENCED_TRG_DOES_NOT_EXIST), which leaves the session as it was.
constexpr unsigned int kMySqlClientInteractionTimeout = 4031;

bool isBlankOrControl(char c) {
    return static_cast<unsigned char>(c) <= 32;
}

bool contains(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

}  // namespace

DatabaseError::DatabaseError(const std::string& message, unsigned int code, bool sessionLost)
    : std::runtime_error(message), code_(code), sessionLost_(sessionLost) {}

std::string clientErrorText(std::string_view raw) {
    while (!raw.empty() && isBlankOrControl(raw.front())) {
        raw.remove_prefix(1);
    }
    while (!raw.empty() && isBlankOrControl(raw.back())) {
        raw.remove_suffix(1);
    }
    return std::string(raw.substr(0, 255));
}

bool endsSession(unsigned int code, std::string_view text, ServerFamily server) {
    switch (code) {
        case CR_SERVER_GONE_ERROR:
        case CR_SERVER_LOST:
        case CR_SERVER_LOST_EXTENDED:
        case ER_SERVER_SHUTDOWN:
        case ER_CONNECTION_KILLED:
            return true;
        case kMySqlClientInteractionTimeout:
            return server == ServerFamily::MySQL;
        // A Galera node that left the primary component mid-statement: the statement may have
        // been committed on the other nodes, and this node takes no more writes for now.
        case ER_ERROR_DURING_COMMIT:
            return contains(text, "Not connected to Primary Component");
        case ER_UNKNOWN_COM_ERROR:
            return contains(text, "WSREP");
        default:
            return false;
    }
}

}  // namespace codbarras
