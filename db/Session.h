#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "db/ClientLibrary.h"
#include "db/Result.h"

namespace codbarras {

class Connection;

// The one client session with the server. It stays in the server's own autocommit mode:
// nothing here sends BEGIN, COMMIT or ROLLBACK, so every statement is final as it runs.
// The wait cursor shows while it connects, disconnects or runs a statement.
class Session {
public:
    // Links the session to its connection, which opens and closes it.
    explicit Session(Connection& connection);
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    bool isOpen() const { return mysql_ != nullptr; }

    // Runs one statement. A rejected statement raises the server's text; when the session
    // was lost, the connection is closed first, so the next press connects anew.
    void execute(std::string_view statement);
    // Takes the whole answer of the statement just run into client memory.
    Result storeResult();
    // Rows the last statement changed (not merely matched).
    std::uint64_t affectedRows() const;
    // Appends a text literal to a statement: quoted and escaped by the session, so the
    // server's NO_BACKSLASH_ESCAPES mode is respected.
    void appendQuoted(std::string& statement, std::string_view text) const;

private:
    friend class Connection;
    // Connects with the connection's settings: port, no socket, CLIENT_CONNECT_WITH_DB.
    void open(const ClientApi& api);
    void close() noexcept;
    [[noreturn]] void raiseLastError();

    struct Closer {
        const ClientApi* api;
        void operator()(MYSQL* mysql) const noexcept { api->close(mysql); }
    };

    Connection& connection_;
    const ClientApi* api_ = nullptr;
    std::unique_ptr<MYSQL, Closer> mysql_{nullptr, Closer{nullptr}};
};

}  // namespace codbarras
