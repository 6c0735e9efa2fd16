#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "db/ClientLibrary.h"
#include "db/Errors.h"
#include "db/ServerCall.h"

namespace codbarras {

class Connection;
class ResultStream;

// The one client session with the server. It stays in the server's own autocommit mode:
// nothing here sends BEGIN, COMMIT or ROLLBACK, so every statement is final as it runs.
// Every wait on the server goes through the installed ServerWaiter; when the waiter cancels,
// the statement in flight is abandoned with the session (its outcome can no longer be known).
class Session {
public:
    // A server that has not completed the connection by then gives a connect error.
    static constexpr std::chrono::seconds kConnectTimeout{30};

    // Links the session to its connection, which opens and closes it.
    explicit Session(Connection& connection);
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    bool isOpen() const { return mysql_ != nullptr; }

    // Runs one statement. A rejected statement raises the server's text; when the session
    // was lost, the connection is closed first, so the next press connects anew.
    void execute(std::string_view statement);
    // The answer of the statement just run, read row by row as it arrives.
    ResultStream readResult();
    // Rows the last statement changed (not merely matched).
    std::uint64_t affectedRows() const;
    // Warnings and notes the last statement got.
    unsigned int warningCount() const;
    // Appends a text literal to a statement: quoted and escaped by the session, so the
    // server's NO_BACKSLASH_ESCAPES mode is respected. A text the library cannot escape is an
    // error of the session, raised before anything is sent.
    void appendQuoted(std::string& statement, std::string_view text) const;

private:
    friend class Connection;
    friend class ResultStream;
    // Connects with the connection's settings: port, no socket, CLIENT_CONNECT_WITH_DB.
    void open(const ClientApi& api);
    void close() noexcept;

    // Drives one non-blocking call of the client library to its end: `status` is what its
    // *_start returned, `resume` calls its *_cont with the events that occurred.
    template <typename Resume>
    void await(int status, Resume resume);
    // Gives up the session at once, without waiting for the server: the connection closes.
    void abandon() noexcept;
    [[noreturn]] void raiseLastError();
    void releaseResult(MYSQL_RES* result) noexcept;

    struct Closer {
        const ClientApi* api;
        void operator()(MYSQL* mysql) const noexcept { api->close(mysql); }
    };

    Connection& connection_;
    const ClientApi* api_ = nullptr;
    std::unique_ptr<MYSQL, Closer> mysql_{nullptr, Closer{nullptr}};
    // The answer being read, if any: freed before the session closes.
    MYSQL_RES* openResult_ = nullptr;
    bool resultFinished_ = false;
};

template <typename Resume>
void Session::await(int status, Resume resume) {
    try {
        driveToEnd(*api_, mysql_.get(), status, resume);
    } catch (...) {
        // Cancelled, or the wait itself failed: the statement's outcome is unknown.
        abandon();
        throw;
    }
}

}  // namespace codbarras
