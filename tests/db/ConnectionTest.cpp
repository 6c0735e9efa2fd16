/*
 * Checks against a real server when the program opens, keeps, replaces or refuses its database
 * session as the settings file changes. Tests write that file, then either connect straight
 * through it or make a whole press, which returns the message shown. The outcome is judged from
 * the connection's own state and from the server's general log, which shows connects, quits and
 * statements. Refusal texts are not written out by hand: the same connection is tried directly
 * through the client library, and the two messages must be equal.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <stdexcept>

#include "db/Errors.h"
#include "db/ServerWait.h"
#include "tests/support/FaultProxy.h"
#include "tests/support/ServerTest.h"

namespace codbarras::testing {
namespace {

// What the client library itself says when it cannot connect with these settings, in the
// way the program connects: port 3306, no socket, client flag 8, its non-blocking calls.
std::string libraryConnectError(const std::string& host, const std::string& login,
                                const std::string& password, const std::string& database) {
    MYSQL* mysql = mysql_init(nullptr);
    // The non-blocking option has to be set before the first _start call, which depends on it.
    if (mysql == nullptr || mysql_options(mysql, MYSQL_OPT_NONBLOCK, nullptr) != 0) {
        throw std::runtime_error("the client library cannot be set up");
    }
    MYSQL* connected = nullptr;
    // A status of 0 means the attempt has already finished, well or badly; anything else is the
    // set of socket events the library waits for, so the loop may not run at all.
    int status =
        mysql_real_connect_start(&connected, mysql, host.c_str(), login.c_str(), password.c_str(),
                                 database.c_str(), 3306, nullptr, CLIENT_CONNECT_WITH_DB);
    while (status != 0) {
        // The mask keeps the read, write and exception bits and drops the library's timeout bit
        // (8). The events that waitForSocket reports go back in, and the library answers with the
        // next set to wait for.
        status = mysql_real_connect_cont(
            &connected, mysql,
            waitForSocket(static_cast<int>(mysql_get_socket(mysql)), status & 7, 30000));
    }
    std::string error;
    // An empty result means the connection succeeded. The text is taken before mysql_close,
    // because mysql_error points into the handle that the close frees.
    if (connected == nullptr) {
        error = clientErrorText(mysql_error(mysql));
    }
    mysql_close(mysql);
    return error;
}

// The file's four lines in their fixed order, each ended by CR LF, the last one too. The database
// comes first here, while libraryConnectError takes the host first.
std::string settings(const std::string& database, const std::string& host, const std::string& login,
                     const std::string& password) {
    return database + "\r\n" + host + "\r\n" + login + "\r\n" + password + "\r\n";
}

// A Connect entry of the program's login over TCP (the client's address is the kernel's
// choice of loopback address) with that default database.
bool connectedTo(const LogEntry& entry, const std::string& database) {
    const std::string tail = " on " + database + " using TCP/IP";
    // The length test must come before the compare: with an argument shorter than the tail, the
    // unsigned subtraction would wrap and compare would throw out_of_range.
    return entry.command == "Connect" && entry.argument.rfind("codbarras@127.", 0) == 0 &&
           entry.argument.size() > tail.size() &&
           entry.argument.compare(entry.argument.size() - tail.size(), tail.size(), tail) == 0;
}

using ConnectionTest = ServerTest;

TEST_F(ConnectionTest, FirstPressOpensOneSessionWithTheFourSettings) {
    ASSERT_NO_THROW(connectWithSettingsFile(program().connection));

    EXPECT_TRUE(program().connection.connected());
    const auto entries = log.programEntries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].command, "Connect");
    EXPECT_TRUE(connectedTo(entries[0], databaseName())) << entries[0].argument;
    EXPECT_GT(busy.begins, 0);
    EXPECT_EQ(busy.depth, 0);
}

TEST_F(ConnectionTest, SecondPressWithTheSameFileKeepsTheSession) {
    connectWithSettingsFile(program().connection);
    connectWithSettingsFile(program().connection);
    EXPECT_EQ(log.programConnects(), 1);
    // The log shows only that no second session was opened; the process list shows that the first
    // is still there.
    EXPECT_EQ(admin().scalar(
                  "SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE USER = 'codbarras'"),
              "1");
    EXPECT_TRUE(log.programStatements().empty());
}

TEST_F(ConnectionTest, ChangedDatabaseLineEndsTheSessionAndOpensANewOne) {
    TestDatabase other(testDatabaseName("_2"));
    connectWithSettingsFile(program().connection);
    directory.writeSettingsFor(other.name());
    connectWithSettingsFile(program().connection);

    ASSERT_EQ(log.programQuits(1), 1);
    // The server logs the end of the first session when it gets to it: order by session.
    std::vector<LogEntry> first;
    std::vector<LogEntry> second;
    // The first entry's thread defines the first session, and entries of another thread go to the
    // second. A log of Connect (A), Connect (B), Quit (A) gives first = Connect, Quit and second =
    // Connect.
    for (const LogEntry& entry : log.programEntries()) {
        (first.empty() || entry.thread == first[0].thread ? first : second).push_back(entry);
    }
    ASSERT_EQ(first.size(), 2u);
    EXPECT_TRUE(connectedTo(first[0], databaseName()));
    EXPECT_EQ(first[1].command, "Quit");
    ASSERT_EQ(second.size(), 1u);
    EXPECT_TRUE(connectedTo(second[0], other.name())) << second[0].argument;
    EXPECT_TRUE(log.programStatements().empty()) << "no transaction statement before the end";
}

TEST_F(ConnectionTest, ChangedPasswordAloneIsKeptForTheNextOpening) {
    connectWithSettingsFile(program().connection);
    directory.writeSettings(
        settings(databaseName(), TestServer::address(), TestServer::kLogin, "another-password"));
    connectWithSettingsFile(program().connection);
    EXPECT_EQ(log.programConnects(), 1);
    EXPECT_TRUE(program().connection.connected());

    // The next opening uses it: after a change of database, the server refuses it.
    TestDatabase other(testDatabaseName("_2"));
    directory.writeSettings(
        settings(other.name(), TestServer::address(), TestServer::kLogin, "another-password"));
    EXPECT_EQ(press(), libraryConnectError(TestServer::address(), TestServer::kLogin,
                                           "another-password", other.name()));
    // The old session is not kept as a fallback when the new opening is refused.
    EXPECT_FALSE(program().connection.connected());
}

struct RefusedCase {
    const char* name;
    std::string host;
    std::string password;
    std::string database;  // empty: the test's own
};

TEST_F(ConnectionTest, RefusedOpeningsShowTheLibrarysTextAndTheNextPressTriesAgain) {
    // No FaultProxy is created in this test, so nothing accepts at its address. The last name
    // holds quotes, a backtick and a backslash, which must reach the server unchanged for the two
    // messages to match.
    const RefusedCase cases[] = {
        {"wrong password", TestServer::address(), "wrong-password", ""},
        {"unknown database", TestServer::address(), TestServer::kPassword, "t_no_such_database"},
        {"nothing listens", FaultProxy::address(), TestServer::kPassword, ""},
        {"a database name with quotes and backticks", TestServer::address(), TestServer::kPassword,
         "lo'ja`\"x\\"},
    };
    for (const RefusedCase& refused : cases) {
        const std::string database = refused.database.empty() ? databaseName() : refused.database;
        directory.writeSettings(
            settings(database, refused.host, TestServer::kLogin, refused.password));
        // This attempt uses the program's login and can be logged as a Connect too, so it must
        // come before connectsBefore is read; after that, two presses add exactly 2.
        const std::string expected =
            libraryConnectError(refused.host, TestServer::kLogin, refused.password, database);
        // An empty text would mean that the settings work and the case tests no refusal.
        ASSERT_FALSE(expected.empty()) << refused.name;

        const int connectsBefore = log.programConnects();
        EXPECT_EQ(press(), expected) << refused.name;
        EXPECT_FALSE(program().connection.connected()) << refused.name;
        EXPECT_EQ(busy.depth, 0) << refused.name;
        EXPECT_EQ(press(), expected) << refused.name << ": the next press tries again";
        // Where nothing listens, the attempts never reach the server and its log cannot count
        // them.
        if (refused.host == TestServer::address()) {
            EXPECT_EQ(log.programConnects(), connectsBefore + 2) << refused.name;
        }
        EXPECT_EQ(expected.find(refused.password), std::string::npos)
            << refused.name << ": the message shows no password";
    }

    directory.writeSettingsFor(databaseName());
    connectWithSettingsFile(program().connection);
    EXPECT_TRUE(program().connection.connected());
}

// UTF-16 as Notepad writes it ("Unicode"): a little-endian byte order mark, then two bytes a
// character.
std::string utf16(const std::string& text) {
    std::string bytes = "\xff\xfe";
    for (char c : text) {
        bytes += c;
        // A zero high byte is right for ASCII text only: 'A' becomes 41 00.
        bytes += '\0';
    }
    return bytes;
}

TEST_F(ConnectionTest, AByteOrderMarkIsNotPartOfTheDatabaseName) {
    const std::string lines =
        settings(databaseName(), TestServer::address(), TestServer::kLogin, TestServer::kPassword);
    const struct {
        const char* name;
        std::string bytes;
        std::string outcome;
        int connects;
        const char* barcode;
    } cases[] = {
        {"UTF-8 with a byte order mark", "\xef\xbb\xbf" + lines, "Acabou", 1, "7000000000010"},
        {"UTF-16", utf16(lines),
         "quintrel.txt is saved as UTF-16, which cannot be read: save it again with the encoding "
         "ANSI or UTF-8 (in Notepad: File, Save As, Encoding \"ANSI\" or \"UTF-8\")",
         0, "0000000000000"},
    };
    createProduto("Codigo INT PRIMARY KEY, Filial INT, CodigoBarra VARCHAR(13)");
    for (const auto& file : cases) {
        SCOPED_TRACE(file.name);
        admin().execute("DELETE FROM produto");
        admin().execute("INSERT INTO produto VALUES (1, 1, '0000000000000')");
        // A fresh program has no session left from the case before, so the connects counted are
        // this case's own. The log is started after it for the same reason.
        restartProgram();
        GeneralLog caseLog;
        directory.writeSettings(file.bytes);
        EXPECT_EQ(press(), file.outcome);
        EXPECT_EQ(caseLog.programConnects(), file.connects);
        for (const LogEntry& entry : caseLog.programEntries()) {
            if (entry.command == "Connect") {
                // A mark left in front of the name would stand between " on " and the database,
                // and the tail would not match.
                EXPECT_TRUE(connectedTo(entry, databaseName())) << entry.argument;
            }
        }
        // Checked both ways: the refused file sends no statement, and the accepted one sends at
        // least one.
        EXPECT_EQ(caseLog.programStatements().empty(), file.connects == 0);
        EXPECT_EQ(produto(), (std::vector<Row>{{"1", "1", file.barcode}}));
    }
}

// An empty file is not refused beforehand: all four settings become empty strings, and the message
// is the library's own.
TEST_F(ConnectionTest, EmptySettingsGoToTheLibraryAsEmptyStrings) {
    directory.writeSettings("");
    EXPECT_EQ(press(), libraryConnectError("", "", "", ""));
    EXPECT_FALSE(program().connection.connected());
}

TEST_F(ConnectionTest, MissingClientLibraryIsReportedAndLoadedAtTheNextPress) {
    setenv("CODBARRAS_CLIENT_LIBRARY", "/nonexistent/libmysqlclient.so", 1);
    EXPECT_EQ(press(), "Dynamic library /nonexistent/libmysqlclient.so not found");
    EXPECT_FALSE(program().connection.connected());
    EXPECT_EQ(busy.depth, 0);

    // The environment belongs to the whole process, so the variable must be cleared before
    // anything else connects. The failed load is not remembered: the same program connects next.
    unsetenv("CODBARRAS_CLIENT_LIBRARY");
    connectWithSettingsFile(program().connection);
    EXPECT_TRUE(program().connection.connected());
    EXPECT_EQ(log.programConnects(), 1);
}

TEST_F(ConnectionTest, ProgramEndEndsTheSessionAndSendsNothingElse) {
    connectWithSettingsFile(program().connection);
    // Replacing the program ends its session, and the new one has not connected, so the log holds
    // a single session.
    restartProgram();
    ASSERT_EQ(log.programQuits(1), 1);
    const auto entries = log.programEntries();
    // Exactly two entries rule out a COMMIT, a ROLLBACK or any other statement on the way out.
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].command, "Connect");
    EXPECT_EQ(entries[1].command, "Quit");
}

}  // namespace
}  // namespace codbarras::testing
