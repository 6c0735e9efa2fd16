#include "db/Errors.h"

#include <algorithm>
#include <array>

namespace codbarras {

namespace {

// Error numbers after which the session cannot be used again.
constexpr std::array<unsigned int, 6> kSessionLostCodes = {
    1053,  // server shutdown in progress
    1927,  // connection was killed
    2006,  // server has gone away
    2013,  // lost connection to server during query
    2055,  // lost connection to server, with the system error
    4031,  // disconnected by the server because of inactivity
};

bool isBlankOrControl(char c) {
    return static_cast<unsigned char>(c) <= 32;
}

}  // namespace

DatabaseError::DatabaseError(const std::string& message, unsigned int code)
    : std::runtime_error(message), code_(code) {}

bool DatabaseError::sessionLost() const noexcept {
    return std::find(kSessionLostCodes.begin(), kSessionLostCodes.end(), code_) !=
           kSessionLostCodes.end();
}

std::string clientErrorText(std::string_view raw) {
    while (!raw.empty() && isBlankOrControl(raw.front())) {
        raw.remove_prefix(1);
    }
    while (!raw.empty() && isBlankOrControl(raw.back())) {
        raw.remove_suffix(1);
    }
    return std::string(raw.substr(0, 255));
}

}  // namespace codbarras
