#pragma once

#include <mysql.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace codbarras::testing {

// The private server that tools/test-server.sh started for the tests.
struct TestServer {
    static std::filesystem::path directory();  // from CODBARRAS_TEST_SERVER_DIR
    // Kills the server outright (SIGKILL), as a crash or a power cut would.
    static void kill();
    // Starts it again on the data it had; waits until it answers.
    static void resume();
    static std::string socket() { return (directory() / "mysqld.sock").string(); }
    static std::filesystem::path generalLog() { return directory() / "general.log"; }
    // The server's loopback address: the one its folder names (DIR/address, written by the
    // test server script), else CODBARRAS_SERVER_ADDRESS, else 127.0.0.42.
    static std::string address();
    // The login the program uses in the tests. Its password is never printed.
    static constexpr const char* kLogin = "codbarras";
    static constexpr const char* kPassword = "shop-test-pass";
};

using Row = std::vector<std::optional<std::string>>;

// Bytes as upper-case hexadecimal digits, as the server's HEX() writes them.
std::string hex(const std::string& bytes);

// A session of the test's own, as root over the server's socket: it sets up tables, plays
// the other sessions of a shop and reads what the program left behind. Another socket (a
// cluster node's) may be named; the test server's is the default.
class AdminSession {
public:
    explicit AdminSession(const std::string& database = "", const std::string& socket = "");
    ~AdminSession();
    AdminSession(const AdminSession&) = delete;
    AdminSession& operator=(const AdminSession&) = delete;

    void execute(const std::string& statement);
    // Runs a statement and returns its error number, 0 when it succeeded.
    unsigned int tryExecute(const std::string& statement);
    std::vector<Row> rows(const std::string& query);
    std::string scalar(const std::string& query);
    unsigned long threadId();

private:
    MYSQL* mysql_;
};

// A fresh database with the program's login allowed in it, dropped at the end; made through
// the given socket (the test server's by default).
class TestDatabase {
public:
    explicit TestDatabase(const std::string& name, const std::string& socket = "");
    ~TestDatabase();
    const std::string& name() const { return name_; }
    AdminSession& admin() { return *admin_; }
    // A new admin session, after the server was restarted.
    void reconnect() { admin_ = std::make_unique<AdminSession>(name_, socket_); }

private:
    std::string name_;
    std::string socket_;
    std::unique_ptr<AdminSession> admin_;
};

// The statements of one request, split where a ";" stands outside quotes (a backslash escapes
// the next character, as under the server's default mode).
std::vector<std::string> splitStatements(const std::string& request);

// One entry of the server's general query log.
struct LogEntry {
    unsigned long thread;
    std::string command;   // "Connect", "Query", "Quit", ...
    std::string argument;  // the statement of a Query
};

// A server's general log (the test server's by default) from the moment this object was made.
class GeneralLog {
public:
    explicit GeneralLog(std::filesystem::path file = {});
    std::vector<LogEntry> entries() const;
    // Entries of the sessions that connected as the program's login since the mark.
    std::vector<LogEntry> programEntries() const;
    // The requests the program sent since the mark, in order: a batch of statements is one.
    std::vector<std::string> programRequests() const;
    // The program's requests split into their statements: a batch of UPDATEs into its
    // transaction's statements (START TRANSACTION, COMMIT and ROLLBACK) and its UPDATEs, an
    // open's questions (SHOW COLUMNS, SHOW INDEX, ...) into each question, any other request
    // whole.
    std::vector<std::vector<std::string>> programFramedBatches() const;
    // The same with what frames the batches left out: the transactions' statements, and the
    // press's question about the server's packet limit and the table's engine. Requests left
    // with nothing are left out whole.
    std::vector<std::vector<std::string>> programBatches() const;
    // The statements the program sent since the mark, in order, each of a batch on its own,
    // without what frames the batches (as programBatches()).
    std::vector<std::string> programStatements() const;
    // The UPDATEs of the program's transactions that a COMMIT ended, in order: the log holds
    // what reached the server, so a COMMIT whose answer was lost counts. A transaction rolled
    // back, or still open when the log ends, gives none.
    std::vector<std::string> programCommittedUpdates() const;
    // The UPDATEs of the program's first transaction since the mark, whatever ended it.
    std::vector<std::string> programFirstTransaction() const;
    // The logins of the sessions the program opened since the mark, as the log has them
    // ("user@host on db using SSL/TLS"), and their number.
    std::vector<std::string> programLogins() const;
    int programConnects() const;
    // The server logs a session's end when it gets to it, after the client has gone: this
    // waits up to five seconds for `count` ends and returns the number seen.
    int programQuits(int count = 0) const;

private:
    std::filesystem::path file_;
    std::uintmax_t start_;
};

}  // namespace codbarras::testing
