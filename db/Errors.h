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
    explicit DatabaseError(const std::string& message, unsigned int code = 0,
                           bool sessionLost = false);

    unsigned int code() const noexcept { return code_; }

    // True when the session is gone, or its last statement's outcome can no longer be known
    // through it: nothing more may be sent on it.
    bool sessionLost() const noexcept { return sessionLost_; }

private:
    unsigned int code_;
    bool sessionLost_;
};

// The client library cannot be loaded. A plain error: no session was involved.
class ClientLibraryError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The client library's error text as the program shows it: characters of code 32 and
// below removed from both ends, then at most 255 characters.
std::string clientErrorText(std::string_view raw);

// The two server families use some error numbers for different things.
enum class ServerFamily { MariaDB, MySQL };

// Whether an error that a statement got means its session can no longer be used: the server
// went away or dropped the session, or (on a Galera cluster) the node left the primary
// component while the statement ran, so the statement may have been settled elsewhere.
bool endsSession(unsigned int code, std::string_view text, ServerFamily server);

}  // namespace codbarras
