#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace codbarras {

// A failure of the server, of the client library on a session, or of the table layer.
// The message is the text the operator sees; the code is the client library's error number
// (0 for the table layer's own messages).
class DatabaseError : public std::runtime_error {
public:
    explicit DatabaseError(const std::string& message, unsigned int code = 0);

    unsigned int code() const noexcept { return code_; }

    // True when the error means the session is gone (server gone away, connection lost or
    // killed): nothing more can be sent on it.
    bool sessionLost() const noexcept;

private:
    unsigned int code_;
};

// The client library cannot be loaded. A plain error: no session was involved.
class ClientLibraryError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The client library's error text as the program shows it: characters of code 32 and
// below removed from both ends, then at most 255 characters.
std::string clientErrorText(std::string_view raw);

}  // namespace codbarras
