/*
 * Controls the test server's process, talks to it as root and reads back from its general log what
 * the program sent. A GeneralLog marks the log's end when it is made, so it has to exist before
 * the program runs. Its readers are layered: raw lines become entries, entries are narrowed to the
 * program's sessions, then to their queries, and those are split into statements for the batch and
 * transaction views. Nothing is cached, so each call reads the log again from the mark and can see
 * more than the last.
 */
#include "tests/support/TestServer.h"

#include "tests/support/FaultProxy.h"

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace codbarras::testing {

std::filesystem::path TestServer::directory() {
    const char* dir = std::getenv("CODBARRAS_TEST_SERVER_DIR");
    if (dir == nullptr || *dir == '\0') {
        throw std::runtime_error(
            "CODBARRAS_TEST_SERVER_DIR is not set: start tools/test-server.sh");
    }
    return dir;
}

std::string TestServer::address() {
    // The TLS server runs beside the plain one on an address of its own, named in its folder.
    if (const char* dir = std::getenv("CODBARRAS_TEST_SERVER_DIR"); dir != nullptr && *dir) {
        std::ifstream file(std::filesystem::path(dir) / "address");
        std::string named;
        // Extraction stops at white space, so a line end after the address is dropped. A missing
        // or empty file falls through to the environment variable.
        if (file >> named && !named.empty()) {
            return named;
        }
    }
    const char* address = std::getenv("CODBARRAS_SERVER_ADDRESS");
    return address != nullptr && *address != '\0' ? address : "127.0.0.42";
}

std::string hex(const std::string& bytes) {
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    // The byte is taken as unsigned because a negative char would give a negative index after the
    // shift. Byte 0xAF gives 10 and 15, so "AF".
    for (unsigned char byte : bytes) {
        text += digits[byte >> 4];
        text += digits[byte & 15];
    }
    return text;
}

void TestServer::kill() {
    std::ifstream pidFile(directory() / "mysqld.pid");
    pid_t pid = 0;
    pidFile >> pid;
    // A missing or unreadable pid file leaves pid at 0, and kill() takes 0 or a negative number
    // for a whole process group, so the range is checked before any signal goes out.
    if (pid <= 0 || ::kill(pid, SIGKILL) != 0) {
        throw std::runtime_error("cannot kill the test server");
    }
    // Signal 0 delivers nothing and only asks whether the process exists. Returning after it is
    // gone keeps a following resume() from meeting the old process.
    while (::kill(pid, 0) == 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

void TestServer::resume() {
    const std::string command = std::string(CODBARRAS_SOURCE_DIR) +
                                "/tools/test-server.sh resume " + directory().string() +
                                " >/dev/null";
    if (std::system(command.c_str()) != 0) {
        throw std::runtime_error("cannot start the test server again");
    }
}

// Connects as root without a password through the socket file, by default the test server's.
// Multi-statements are switched on so that one call can carry a whole set-up script, which is why
// tryExecute() has to read more than one answer.
AdminSession::AdminSession(const std::string& database, const std::string& socket)
    : mysql_(mysql_init(nullptr)) {
    const std::string path = socket.empty() ? TestServer::socket() : socket;
    // Connector/C 3.4 verifies the certificate by default and then refuses a server without
    // TLS, even on its socket, where there is nothing to verify.
    const my_bool verify = 0;
    if (mysql_ == nullptr ||
        mysql_options(mysql_, MYSQL_OPT_SSL_VERIFY_SERVER_CERT, &verify) != 0) {
        throw std::runtime_error("the client library refused its options");
    }
    if (mysql_real_connect(mysql_, nullptr, "root", nullptr,
                           database.empty() ? nullptr : database.c_str(), 0, path.c_str(),
                           CLIENT_MULTI_STATEMENTS) == nullptr) {
        // The message lives in the handle, so it is copied before the handle is closed. The close
        // is needed here because a constructor that throws never gets its destructor run.
        const std::string error = mysql_error(mysql_);
        mysql_close(mysql_);
        throw std::runtime_error("cannot reach the test server: " + error);
    }
}

AdminSession::~AdminSession() {
    mysql_close(mysql_);
}

// Returns the error of the first statement that fails; the server does not run those after it. All
// answers must be read, or the next query on this session would be refused as out of sync.
unsigned int AdminSession::tryExecute(const std::string& statement) {
    if (mysql_real_query(mysql_, statement.data(), statement.size()) != 0) {
        return mysql_errno(mysql_);
    }
    // Multi-statements: drain every answer.
    do {
        if (MYSQL_RES* result = mysql_store_result(mysql_)) {
            mysql_free_result(result);
        }
        // A null result means either a statement without rows, such as an UPDATE, or a failure;
        // only the error number tells them apart.
        if (mysql_errno(mysql_) != 0) {
            return mysql_errno(mysql_);
        }
    } while (mysql_next_result(mysql_) == 0);
    // The loop ends both when no answer is left and when the next statement failed, so the error
    // number decides: 0 for the first case.
    return mysql_errno(mysql_);
}

void AdminSession::execute(const std::string& statement) {
    if (tryExecute(statement) != 0) {
        // The statement is cut to 200 characters so that a long INSERT does not bury the server's
        // message.
        throw std::runtime_error(
            "test set-up statement failed: " + std::string(mysql_error(mysql_)) +
            " in: " + statement.substr(0, 200));
    }
}

// Reads one result set only, so the query must be a single statement: a second answer left unread
// would block the session's next query. A statement that yields no result set gives no rows.
std::vector<Row> AdminSession::rows(const std::string& query) {
    if (mysql_real_query(mysql_, query.data(), query.size()) != 0) {
        throw std::runtime_error("test query failed: " + std::string(mysql_error(mysql_)) +
                                 " in: " + query);
    }
    MYSQL_RES* result = mysql_store_result(mysql_);
    std::vector<Row> rows;
    if (result == nullptr) {
        return rows;
    }
    const unsigned int columns = mysql_num_fields(result);
    while (MYSQL_ROW row = mysql_fetch_row(result)) {
        // The lengths belong to the row just fetched and must be asked for again with each one.
        // They let a value hold zero bytes, which a plain C string would cut short.
        const unsigned long* lengths = mysql_fetch_lengths(result);
        Row values;
        for (unsigned int i = 0; i < columns; ++i) {
            values.push_back(row[i] ? std::optional<std::string>(std::string(row[i], lengths[i]))
                                    : std::nullopt);
        }
        rows.push_back(std::move(values));
    }
    mysql_free_result(result);
    return rows;
}

// Gives the first column of the first row. No row, a NULL and an empty text all come back as "",
// so a test that must tell them apart uses rows().
std::string AdminSession::scalar(const std::string& query) {
    const auto result = rows(query);
    if (result.empty() || result.front().empty() || !result.front().front()) {
        return "";
    }
    return *result.front().front();
}

unsigned long AdminSession::threadId() {
    return mysql_thread_id(mysql_);
}

// The first session names no database, since the one wanted is dropped and made anew here. The
// lasting admin session is opened last because it selects that database on connecting, which fails
// until it exists.
TestDatabase::TestDatabase(const std::string& name, const std::string& socket)
    : name_(name), socket_(socket) {
    AdminSession root("", socket_);
    root.execute("DROP DATABASE IF EXISTS " + name_);
    root.execute("CREATE DATABASE " + name_);
    // The password stays out of any message: a failure here names only the step.
    if (root.tryExecute("CREATE USER IF NOT EXISTS '" + std::string(TestServer::kLogin) +
                        "'@'%' IDENTIFIED BY '" + TestServer::kPassword + "'") != 0) {
        throw std::runtime_error("cannot create the program's test login");
    }
    // This grant covers reading and updating in this one database; it gives the program's login no
    // right to insert, delete or change tables.
    root.execute("GRANT SELECT, UPDATE ON " + name_ + ".* TO '" + TestServer::kLogin + "'@'%'");
    admin_ = std::make_unique<AdminSession>(name_, socket_);
}

TestDatabase::~TestDatabase() {
    // The drop goes through a new session, because the old one is dead if the server was restarted
    // without reconnect(). An exception must not leave a destructor, hence the catch-all.
    admin_.reset();
    try {
        AdminSession root("", socket_);
        root.execute("DROP DATABASE IF EXISTS " + name_);
    } catch (...) {
        // A test that stopped the server leaves its database to the next start.
    }
}

// The mark is the file's size in bytes at this moment. A log that does not exist yet has its mark
// at 0, so all that is later written to it counts.
GeneralLog::GeneralLog(std::filesystem::path file)
    : file_(file.empty() ? TestServer::generalLog() : std::move(file)) {
    std::error_code error;
    start_ = std::filesystem::file_size(file_, error);
    if (error) {
        start_ = 0;
    }
}

std::vector<LogEntry> GeneralLog::entries() const {
    std::ifstream file(file_, std::ios::binary);
    file.seekg(static_cast<std::streamoff>(start_));
    // "[YYMMDD HH:MM:SS]\t<spaces><thread> <command>\t<argument>"; other lines continue the
    // argument of the entry before them. Only the head is matched: the regex engine recurses
    // once a character, and an argument may be a request of megabytes.
    static const std::regex header(
        R"(^(?:\d{6}\s+\d{1,2}:\d{2}:\d{2})?\t+\s*(\d+) ([A-Za-z][A-Za-z ]*?)\t)");
    std::vector<LogEntry> entries;
    std::string line;
    while (std::getline(file, line)) {
        std::smatch match;
        // The line "\t\t 12 Query\tSELECT 1" gives thread 12, command "Query" and, from the end of
        // the match on, argument "SELECT 1". The time is optional in the pattern since not every
        // line carries one.
        if (std::regex_search(line, match, header)) {
            entries.push_back({std::stoul(match[1]), match[2],
                               line.substr(static_cast<std::size_t>(match.length(0)))});
        } else if (!entries.empty()) {
            // getline() took the line end off, so it is put back between the lines of one
            // statement. Lines before the first entry have nothing to continue and are dropped.
            entries.back().argument += "\n" + line;
        }
    }
    return entries;
}

// Only a Connect entry names the login; later entries carry just the thread number, so the numbers
// are collected on the way. A session that connected before the mark is therefore left out, even
// if it sends queries after it.
std::vector<LogEntry> GeneralLog::programEntries() const {
    const std::string connectPrefix = std::string(TestServer::kLogin) + "@";
    std::set<unsigned long> programThreads;
    std::vector<LogEntry> program;
    for (const LogEntry& entry : entries()) {
        // Finding the prefix at position 0 is a starts-with test. The "@" in it keeps out a longer
        // login that begins with the same letters.
        if (entry.command == "Connect" && entry.argument.rfind(connectPrefix, 0) == 0) {
            programThreads.insert(entry.thread);
        }
        if (programThreads.count(entry.thread) != 0) {
            program.push_back(entry);
        }
    }
    return program;
}

// Walks the text once, remembering which quote it is inside. "SET a='x;y';COMMIT" gives "SET
// a='x;y'" and "COMMIT": the first semicolon is kept as text, the second splits and is dropped.
// Quotes, escapes and blanks stay as they were sent.
std::vector<std::string> splitStatements(const std::string& request) {
    std::vector<std::string> statements;
    std::string current;
    char quote = 0;  // the quote a literal or a name stands in, while inside one
    for (std::size_t i = 0; i < request.size(); ++i) {
        const char c = request[i];
        if (quote != 0) {
            current += c;
            // The escaped character is copied unseen, so \' does not close the literal. Between
            // backticks a backslash is an ordinary character.
            if (c == '\\' && quote != '`' && i + 1 < request.size()) {
                current += request[++i];
            } else if (c == quote) {
                if (i + 1 < request.size() && request[i + 1] == quote) {
                    current += request[++i];  // a doubled quote stands for itself
                } else {
                    quote = 0;
                }
            }
        } else if (c == ';') {
            statements.push_back(std::move(current));
            current.clear();
        } else {
            if (c == '\'' || c == '"' || c == '`') {
                quote = c;
            }
            current += c;
        }
    }
    // A closing ";" adds no empty statement, so "a;" gives one piece. An empty request still gives
    // one empty piece, so the result is never empty.
    if (!current.empty() || statements.empty()) {
        statements.push_back(std::move(current));
    }
    return statements;
}

std::vector<std::string> GeneralLog::programRequests() const {
    std::vector<std::string> requests;
    for (const LogEntry& entry : programEntries()) {
        if (entry.command == "Query") {
            requests.push_back(entry.argument);
        }
    }
    return requests;
}

namespace {

// The comparison is exact: another case, or a blank left beside a semicolon, makes it no frame.
bool isFrame(const std::string& statement) {
    return statement == "START TRANSACTION" || statement == "COMMIT" || statement == "ROLLBACK";
}

bool isWriteTermsQuestion(const std::string& request) {
    return request.rfind("SELECT @@max_allowed_packet,", 0) == 0;
}

}  // namespace

std::vector<std::vector<std::string>> GeneralLog::programFramedBatches() const {
    std::vector<std::vector<std::string>> batches;
    for (const std::string& request : programRequests()) {
        std::vector<std::string> statements = splitStatements(request);
        // Only the program's batches of UPDATEs are split: a ";" within a text that the split
        // misread (one escaped for NO_BACKSLASH_ESCAPES) leaves a piece that is no UPDATE.
        // So is the request of an open's questions.
        const bool updates =
            std::all_of(statements.begin(), statements.end(), [](const std::string& statement) {
                return statement.rfind("UPDATE ", 0) == 0 || isFrame(statement);
            });
        const bool questions = request.rfind("SHOW COLUMNS FROM ", 0) == 0 ||
                               request.rfind("SHOW INDEX FROM ", 0) == 0 ||
                               isWriteTermsQuestion(request);
        // One piece that does not fit is enough to keep the whole request as a single element.
        // "START TRANSACTION;UPDATE ...;COMMIT" gives three, and a lone COMMIT passes as a batch
        // of one.
        batches.push_back(updates || questions ? std::move(statements)
                                               : std::vector<std::string>{request});
    }
    return batches;
}

std::vector<std::vector<std::string>> GeneralLog::programBatches() const {
    std::vector<std::vector<std::string>> batches;
    // The loop works on a list made for this call alone, so its batches can be trimmed and moved
    // from.
    for (std::vector<std::string>& batch : programFramedBatches()) {
        // A refusal the test relay put in a statement's place never came from the program.
        std::erase_if(batch, [](const std::string& statement) {
            return isFrame(statement) || isWriteTermsQuestion(statement) ||
                   statement.rfind(FaultProxy::kRefusalSignal, 0) == 0;
        });
        if (!batch.empty()) {
            batches.push_back(std::move(batch));
        }
    }
    return batches;
}

std::vector<std::string> GeneralLog::programStatements() const {
    std::vector<std::string> statements;
    for (std::vector<std::string>& batch : programBatches()) {
        for (std::string& statement : batch) {
            statements.push_back(std::move(statement));
        }
    }
    return statements;
}

// UPDATEs collect in one list that outlives the request, since a transaction may be spread over
// several, and move to the result at COMMIT. START TRANSACTION, U1, ROLLBACK, START TRANSACTION,
// U2, COMMIT gives U2 alone. Sessions are not told apart, so transactions have to follow one
// another in the log and not interleave.
std::vector<std::string> GeneralLog::programCommittedUpdates() const {
    std::vector<std::string> committed;
    std::vector<std::string> open;
    for (const std::vector<std::string>& request : programFramedBatches()) {
        for (const std::string& statement : request) {
            if (statement == "COMMIT") {
                committed.insert(committed.end(), open.begin(), open.end());
                open.clear();
            } else if (statement == "ROLLBACK" || statement == "START TRANSACTION") {
                open.clear();
            } else if (statement.rfind("UPDATE ", 0) == 0) {
                open.push_back(statement);
            }
        }
    }
    return committed;
}

// Stops at the first COMMIT or ROLLBACK, in whichever request it comes. If the log holds neither,
// the UPDATEs seen so far are returned.
std::vector<std::string> GeneralLog::programFirstTransaction() const {
    std::vector<std::string> updates;
    for (const std::vector<std::string>& request : programFramedBatches()) {
        for (const std::string& statement : request) {
            if (statement == "COMMIT" || statement == "ROLLBACK") {
                return updates;
            }
            if (statement.rfind("UPDATE ", 0) == 0) {
                updates.push_back(statement);
            }
        }
    }
    return updates;
}

std::vector<std::string> GeneralLog::programLogins() const {
    // A refused login adds a second Connect entry with the server's reason.
    const std::string connectPrefix = std::string(TestServer::kLogin) + "@";
    std::vector<std::string> logins;
    for (const LogEntry& entry : programEntries()) {
        if (entry.command == "Connect" && entry.argument.rfind(connectPrefix, 0) == 0) {
            logins.push_back(entry.argument);
        }
    }
    return logins;
}

int GeneralLog::programConnects() const {
    return static_cast<int>(programLogins().size());
}

// The count is taken before the clock is looked at, so the default of 0 returns at once with what
// the log holds now. Running out of time is no error: the result may be below `count`, and the
// caller has to compare.
int GeneralLog::programQuits(int count) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    for (;;) {
        int quits = 0;
        for (const LogEntry& entry : programEntries()) {
            quits += entry.command == "Quit" ? 1 : 0;
        }
        if (quits >= count || std::chrono::steady_clock::now() > deadline) {
            return quits;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

}  // namespace codbarras::testing
