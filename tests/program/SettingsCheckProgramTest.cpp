#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "tests/program/ProgramShop.h"
#include "tests/program/ProgramUnderTest.h"
#include "tests/support/ServerTest.h"

// `--check` of the program without a window: compiled into the Linux tests and into the Wine
// tests (ProgramUnderTest), so each case is checked on both systems.

namespace codbarras::testing {
namespace {

std::string lines(const std::string& text) {
    return ProgramUnderTest::lines(text);
}

class SettingsCheckProgramTest : public ServerTest {};

struct CheckCase {
    const char* name;
    // Run before the check: the table's shape, the settings file.
    std::function<void(AdminSession&, WorkingDirectory&, const std::string& database)> arrange;
    std::map<std::string, std::string> environment;
    int exitCode;
    std::vector<std::string> said;
    bool connects;
};

// `codbarras --check` against the test server: what it says for good settings and for each
// kind of fault, its exit code, and that the server saw no write and the table is unchanged.
TEST_F(SettingsCheckProgramTest, SaysWhetherAPressWouldWork) {
    const auto nothing = [](AdminSession&, WorkingDirectory&, const std::string&) {};
    const std::string host = TestServer::address();
    const CheckCase cases[] = {
        {"good settings",
         nothing,
         {},
         0,
         {"  line 2, host: \"" + host + "\"\n", "  line 3, login: \"codbarras\"\n",
          "  line 4, password: 14 characters (not shown)\n", "Host: \"" + host + "\"\n",
          "  an address, used as it is\n", ProgramUnderTest::clientLibrary() + ", version 3.",
          "  answers and accepts the login; server version 10.",
          // The test server offers no TLS: the session goes on in the clear, on both systems.
          "\n  not encrypted: the server offers no TLS\nTable produto:\n",
          "Table produto:\n  Codigo: int(11), accepted\n  Filial: int(11), accepted\n"
          "  CodigoBarra: varchar(13), accepted\n"
          "  a row is identified by Codigo, Filial and CodigoBarra together: no primary key or "
          "unique index over NOT NULL columns lies within these columns\n"
          "    note: identical rows are written by one UPDATE; a primary key on (Codigo, Filial) "
          "tells every row apart.\n"
          "  products waiting for a barcode: 3\n"
          "    note: 1 more with a negative code keeps the placeholder",
          "A press of Ok would work with these settings.\n"},
         true},
        {"a primary key",
         [](AdminSession& admin, WorkingDirectory&, const std::string&) {
             admin.execute("DELETE FROM produto WHERE Filial IS NULL");
             admin.execute("ALTER TABLE produto ADD PRIMARY KEY (Filial, Codigo)");
         },
         {},
         0,
         {"  a row is identified by Filial, Codigo (the primary key)\n",
          "  products waiting for a barcode: 2\n"},
         true},
        {"a unique index over NOT NULL columns",
         [](AdminSession& admin, WorkingDirectory&, const std::string&) {
             admin.execute("DELETE FROM produto WHERE Filial IS NULL");
             admin.execute(
                 "ALTER TABLE produto MODIFY Codigo INT NOT NULL, MODIFY Filial INT NOT NULL");
         },
         {},
         0,
         {"  a row is identified by Codigo, Filial (a unique index)\n",
          "  products waiting for a barcode: 2\n"},
         true},
        {"a product without a code",
         [](AdminSession& admin, WorkingDirectory&, const std::string&) {
             admin.execute("INSERT INTO produto VALUES (NULL, 5, '0000000000000')");
         },
         {},
         0,
         {"  products waiting for a barcode: 3\n",
          "    note: 1 more without a code keeps the placeholder.\n"},
         true},
        {"no key",
         [](AdminSession& admin, WorkingDirectory&, const std::string&) {
             admin.execute("ALTER TABLE produto DROP KEY produto_filial");
         },
         {},
         0,
         {"  a row is identified by Codigo, Filial and CodigoBarra together"},
         true},
        {"wrong password",
         [](AdminSession&, WorkingDirectory& directory, const std::string& database) {
             directory.writeSettings(database + "\n" + TestServer::address() +
                                     "\ncodbarras\nnot-the-password\n");
         },
         {},
         1,
         {"  line 4, password: 16 characters (not shown)\n",
          "    problem: Access denied for user 'codbarras'",
          "A press of Ok would fail: 1 problem above.\n"},
         true},
        {"a missing column",
         [](AdminSession& admin, WorkingDirectory&, const std::string&) {
             admin.execute("ALTER TABLE produto DROP KEY produto_filial, DROP COLUMN Filial");
         },
         {},
         1,
         {"    problem: a press stops with \"Produto: Field 'Filial' not found.\"\n"},
         true},
        {"a code too wide",
         [](AdminSession& admin, WorkingDirectory&, const std::string&) {
             admin.execute("ALTER TABLE produto MODIFY Codigo BIGINT");
         },
         {},
         1,
         {"    problem: a press stops with \"Produto: Type mismatch for field 'Codigo', "
          "expecting: Integer actual: LargeInt.\"\n"},
         true},
        {"a barcode column too short",
         [](AdminSession& admin, WorkingDirectory&, const std::string&) {
             admin.execute("UPDATE produto SET CodigoBarra = LEFT(CodigoBarra, 12)");
             admin.execute("ALTER TABLE produto MODIFY CodigoBarra CHAR(12)");
         },
         {},
         // Nothing waits, so a press works; the note says what would stop it.
         0,
         {"  CodigoBarra: char(12), accepted\n",
          "    note: the column holds 12 characters; a barcode has 13, so a press stops at the "
          "first product waiting.\n",
          "  products waiting for a barcode: 0\n"},
         true},
        {"no table",
         [](AdminSession& admin, WorkingDirectory&, const std::string&) {
             admin.execute("DROP TABLE produto");
         },
         {},
         1,
         {"Table produto:\n    problem: a press stops with \"Table '"},
         true},
        {"no settings file",
         [](AdminSession&, WorkingDirectory& directory, const std::string&) {
             std::filesystem::remove(directory.settingsPath());
         },
         {},
         1,
         {"    problem: File not found.\n"},
         false},
        {"no client library",
         nothing,
         {{"CODBARRAS_CLIENT_LIBRARY", ProgramUnderTest::missingClientLibrary()}},
         1,
         {"Client library:\n    problem: Dynamic library " +
          ProgramUnderTest::missingClientLibrary() + " not found.\n"},
         false},
    };
    const auto placeholders = [&]() -> std::optional<std::string> {
        if (admin().scalar("SELECT COUNT(*) FROM information_schema.TABLES WHERE TABLE_SCHEMA = '" +
                           databaseName() + "' AND TABLE_NAME = 'produto'") != "1") {
            return std::nullopt;
        }
        return admin().scalar("SELECT COUNT(*) FROM produto WHERE CodigoBarra = '0000000000000'");
    };
    for (const CheckCase& check : cases) {
        SCOPED_TRACE(check.name);
        makeProgramShop(admin());
        directory.writeSettingsFor(databaseName());
        check.arrange(admin(), directory, databaseName());
        const std::optional<std::string> placeholdersBefore = placeholders();
        const GeneralLog seen;
        ProgramRun program({"--check"}, directory.path(), check.environment);
        ASSERT_TRUE(program.waitForExit());
        const std::string& said = program.standardOutput();
        EXPECT_EQ(program.exitCode(), check.exitCode) << said;
        EXPECT_EQ(program.standardError(), "");
        EXPECT_EQ(
            said.rfind(
                lines("Settings file: " + ProgramUnderTest::path(directory.settingsPath()) + "\n"),
                0),
            0u)
            << said;
        for (const std::string& part : check.said) {
            EXPECT_NE(said.find(lines(part)), std::string::npos) << "missing: " << part << "\nin:\n"
                                                                 << said;
        }
        EXPECT_EQ(said.find(TestServer::kPassword), std::string::npos) << "the password shown";
        // It writes nothing: the server saw reading statements only.
        for (const std::string& statement : seen.programStatements()) {
            EXPECT_TRUE(statement.rfind("SHOW ", 0) == 0 || statement.rfind("SELECT ", 0) == 0)
                << statement;
        }
        EXPECT_EQ(seen.programConnects() > 0, check.connects);
        EXPECT_EQ(placeholders(), placeholdersBefore);
    }
}

// Logins of the test's own whose password is "senhã" as a Latin-1 tool sets it (the letter as
// the byte E3, what Notepad's "ANSI" writes) and as a UTF-8 tool sets it (C3 A3), each allowed
// into `database`. Dropped at the end.
class PasswordLogins {
public:
    PasswordLogins(AdminSession& admin, const std::string& database)
        : admin_(admin), latin1_(database + "_latin1"), utf8_(database + "_utf8") {
        create(latin1_, "senh\xe3", database);
        create(utf8_, "senh\xc3\xa3", database);
    }
    ~PasswordLogins() {
        for (const std::string& login : {latin1_, utf8_}) {
            admin_.tryExecute("DROP USER IF EXISTS '" + login + "'@'%'");
        }
    }
    PasswordLogins(const PasswordLogins&) = delete;
    PasswordLogins& operator=(const PasswordLogins&) = delete;

    const std::string& latin1() const { return latin1_; }
    const std::string& utf8() const { return utf8_; }

private:
    void create(const std::string& login, const std::string& password,
                const std::string& database) {
        // The hash of the bytes themselves, whatever the admin session's character set.
        const std::string hash = admin_.scalar("SELECT PASSWORD(X'" + hex(password) + "')");
        admin_.execute("CREATE USER '" + login + "'@'%' IDENTIFIED BY PASSWORD '" + hash + "'");
        admin_.execute("GRANT SELECT, UPDATE ON " + database + ".* TO '" + login + "'@'%'");
    }

    AdminSession& admin_;
    std::string latin1_;
    std::string utf8_;
};

// The log's entries of the sessions that connected as `login` (as the server names it) to a
// database whose name begins with `database`.
std::vector<LogEntry> sessionsOf(const GeneralLog& log, const std::string& login,
                                 const std::string& database) {
    std::set<unsigned long> threads;
    std::vector<LogEntry> found;
    for (const LogEntry& entry : log.entries()) {
        if (entry.command == "Connect" && entry.argument.rfind(login + "@", 0) == 0 &&
            entry.argument.find(" on " + database) != std::string::npos) {
            threads.insert(entry.thread);
        }
        if (threads.count(entry.thread) != 0) {
            found.push_back(entry);
        }
    }
    return found;
}

// A settings file saved as Notepad's "ANSI": --check notes each line that is not UTF-8 (the
// password by its line only) and how to mend the file, and still sends the bytes as they
// stand, so the server's own answer decides: it refuses a database or login name that is not
// UTF-8, and takes such a password only where it was set in the same encoding.
TEST_F(SettingsCheckProgramTest, NotesTheLinesThatAreNotUtf8) {
    makeProgramShop(admin());
    const PasswordLogins logins(admin(), databaseName());
    const std::string mend =
        "    note: a line that is not UTF-8 is what Notepad's encoding \"ANSI\" writes: saving "
        "the file again in Notepad with \"Save as\" and the encoding \"UTF-8\" mends it.\n";
    const std::string passwordNote =
        "  line 4, password: 5 bytes (not shown)\n    note: line 4 is not UTF-8: a press sends "
        "its bytes as they stand, and the server matches them only with a password set in the "
        "same encoding, not with one set from a UTF-8 tool";
    const struct {
        const char* name;
        std::string database, login, password;
        int exitCode;
        std::vector<std::string> said;
        // The session as the server's log names it: its login and the start of its database.
        std::string loggedLogin, loggedDatabase;
        bool loggedIn;        // whether the session got as far as a statement
        std::string refusal;  // the log's entry for a refused login, or empty
    } cases[] = {
        {"the database (the issue's reproduction)",
         "loj\xe3",
         TestServer::kLogin,
         TestServer::kPassword,
         1,
         {"  line 1, database: \"loj\xe3\"\n    note: line 1 is not UTF-8: a press sends its bytes "
          "as they stand, and the session speaks UTF-8 (utf8mb4), so the server refuses this "
          "database name.\n",
          mend,
          "Server: \"" + TestServer::address() +
              "\" port 3306, login \"codbarras\", database \"loj\xe3\"\n",
          "    problem: Invalid utf8mb4 character string: 'loj\\xE3'.\n"},
         TestServer::kLogin,
         "loj",
         false,
         ""},
        // The server reads the byte that is not UTF-8 as "?".
        {"the login",
         databaseName(),
         "codbarras\xe3",
         TestServer::kPassword,
         1,
         {"  line 3, login: \"codbarras\xe3\"\n    note: line 3 is not UTF-8: a press sends its "
          "bytes as they stand, and the session speaks UTF-8 (utf8mb4), so the server finds no "
          "login by this name.\n",
          mend, "    problem: Access denied for user 'codbarras?'"},
         "codbarras?",
         databaseName(),
         false,
         "Access denied for user 'codbarras?'"},
        {"the password, set from a Latin-1 tool",
         databaseName(),
         logins.latin1(),
         "senh\xe3",
         0,
         {passwordNote, mend, "  products waiting for a barcode: 3\n",
          "A press of Ok would work with these settings.\n"},
         logins.latin1(),
         databaseName(),
         true,
         ""},
        {"the password, set from a UTF-8 tool",
         databaseName(),
         logins.utf8(),
         "senh\xe3",
         1,
         {passwordNote, mend, "    problem: Access denied for user '" + logins.utf8() + "'"},
         logins.utf8(),
         databaseName(),
         false,
         "Access denied for user '" + logins.utf8() + "'"},
    };
    for (const auto& file : cases) {
        SCOPED_TRACE(file.name);
        directory.writeSettings(file.database + "\r\n" + TestServer::address() + "\r\n" +
                                file.login + "\r\n" + file.password + "\r\n");
        const GeneralLog seen;
        ProgramRun program({"--check"}, directory.path());
        ASSERT_TRUE(program.waitForExit());
        const std::string& said = program.standardOutput();
        EXPECT_EQ(program.exitCode(), file.exitCode) << said;
        EXPECT_EQ(program.standardError(), "");
        for (const std::string& part : file.said) {
            EXPECT_NE(said.find(lines(part)), std::string::npos) << "missing: " << part << "\nin:\n"
                                                                 << said;
        }
        EXPECT_EQ(said.find("senh"), std::string::npos) << "the password shown";

        // What the server saw of the session: let in only where the bytes matched, and then
        // read only; a refused login with its reason.
        const std::vector<LogEntry> session =
            sessionsOf(seen, file.loggedLogin, file.loggedDatabase);
        const auto isQuery = [](const LogEntry& entry) { return entry.command == "Query"; };
        EXPECT_EQ(std::any_of(session.begin(), session.end(), isQuery), file.loggedIn);
        for (const LogEntry& entry : session) {
            if (isQuery(entry)) {
                EXPECT_TRUE(entry.argument.rfind("SHOW ", 0) == 0 ||
                            entry.argument.rfind("SELECT ", 0) == 0)
                    << entry.argument;
            }
        }
        const bool refused = std::any_of(session.begin(), session.end(), [&](const LogEntry& e) {
            return e.command == "Connect" && e.argument.rfind("Access denied", 0) == 0;
        });
        EXPECT_EQ(refused, !file.refusal.empty());
        if (refused) {
            EXPECT_TRUE(std::any_of(session.begin(), session.end(), [&](const LogEntry& e) {
                return e.argument.rfind(file.refusal, 0) == 0;
            }));
        }
        EXPECT_EQ(
            admin().scalar("SELECT COUNT(*) FROM produto WHERE CodigoBarra = '0000000000000'"),
            "4");
    }
}

// --check says where a press's record goes and whether it can be written there; a record
// that cannot be written is a note, never a problem, and the look leaves no file behind.
TEST_F(SettingsCheckProgramTest, SaysWhereTheRecordGoesAndWhetherItCanBeWritten) {
    makeProgramShop(admin());
    const std::filesystem::path writable = directory.path() / "etiquetas" / "hoje.csv";
    const std::filesystem::path blocker = directory.path() / "bloqueio";
    std::ofstream(blocker) << "a file where the folder goes";
    const std::filesystem::path unwritable = blocker / "hoje.csv";

    ProgramRun good({"--check", "--record", ProgramUnderTest::path(writable)}, directory.path());
    ASSERT_TRUE(good.waitForExit());
    EXPECT_EQ(good.exitCode(), 0) << good.standardOutput();
    EXPECT_NE(good.standardOutput().find(lines("Record: " + ProgramUnderTest::path(writable) +
                                               "\n  can be written there\n")),
              std::string::npos)
        << good.standardOutput();
    EXPECT_TRUE(std::filesystem::is_directory(writable.parent_path()));
    EXPECT_FALSE(std::filesystem::exists(writable)) << "the look left its file";

    ProgramRun blocked({"--check", "--record", ProgramUnderTest::path(unwritable)},
                       directory.path());
    ASSERT_TRUE(blocked.waitForExit());
    EXPECT_EQ(blocked.exitCode(), 0) << blocked.standardOutput();
    const std::string said = blocked.standardOutput();
    const std::string start =
        lines("Record: " + ProgramUnderTest::path(unwritable) +
              "\n    note: the record cannot be written there (" + ProgramUnderTest::path(blocker));
    EXPECT_NE(said.find(start), std::string::npos) << said;
    EXPECT_NE(said.find(lines("); a press still writes the barcodes and says so.\n")),
              std::string::npos)
        << said;
}

// --check is a press that writes nothing: on the same table and settings its verdict is a
// press's outcome, and the products it counts are those a dry run lists.
TEST_F(SettingsCheckProgramTest, AgreesWithAPressOnTheSameTable) {
    const std::string plain = "Codigo INT PRIMARY KEY, Filial INT, CodigoBarra ";
    const struct {
        const char* name;
        std::string definition;
        std::string rows;
        std::string settingsEnd;  // what follows the four values in the file, and how lines end
        std::string lineEnd;
        std::string sqlMode;  // for the server, or empty
        int exitCode;
        int waiting;
    } cases[] = {
        {"an ENUM without product 2's barcode", plain + "ENUM('0000000000000','7000000000010')",
         "(1, 1, '0000000000000'), (2, 1, '0000000000000')", "", "\n", "", 1, -1},
        {"lines ending CR CR LF", plain + "VARCHAR(13)", "(1, 1, '0000000000000')", "", "\r\r\n",
         "", 0, 1},
        {"NUL bytes after four good lines", plain + "VARCHAR(13)", "(1, 1, '0000000000000')",
         std::string(200, '\0'), "\n", "", 0, 1},
        // Trailing blanks do not count, as in the server's own comparison.
        {"a placeholder with a trailing blank in a VARCHAR", plain + "VARCHAR(20)",
         "(1, 1, '0000000000000'), (2, 1, '0000000000000 ')", "", "\n", "", 0, 2},
        {"CHAR padded to its full length by the server's mode", plain + "CHAR(15)",
         "(1, 1, '0000000000000'), (2, 1, '0000000000000')", "", "\n", "PAD_CHAR_TO_FULL_LENGTH", 0,
         2},
    };
    for (const auto& table : cases) {
        SCOPED_TRACE(table.name);
        admin().execute("DROP TABLE IF EXISTS produto");
        admin().execute("CREATE TABLE produto (" + table.definition + ")");
        admin().execute("INSERT INTO produto VALUES " + table.rows);
        const std::string initial = admin().scalar("SELECT GROUP_CONCAT(CodigoBarra) FROM produto");
        const std::string& end = table.lineEnd;
        directory.writeSettings(databaseName() + end + TestServer::address() + end +
                                TestServer::kLogin + end + TestServer::kPassword + end +
                                table.settingsEnd);
        if (!table.sqlMode.empty()) {
            admin().execute("SET GLOBAL sql_mode = '" + table.sqlMode + "'");
        }
        ProgramRun check({"--check"}, directory.path());
        ASSERT_TRUE(check.waitForExit());
        ProgramRun dryRun({"--dry-run"}, directory.path());
        ASSERT_TRUE(dryRun.waitForExit());
        const std::string before = admin().scalar("SELECT GROUP_CONCAT(CodigoBarra) FROM produto");
        ProgramRun run({"--run"}, directory.path());
        ASSERT_TRUE(run.waitForExit());
        admin().execute("SET GLOBAL sql_mode = DEFAULT");

        EXPECT_EQ(check.exitCode(), table.exitCode) << check.standardOutput();
        EXPECT_EQ(run.exitCode(), check.exitCode()) << run.standardError();
        EXPECT_EQ(dryRun.exitCode(), check.exitCode()) << dryRun.standardError();
        if (table.waiting >= 0) {
            const std::string count = std::to_string(table.waiting);
            EXPECT_NE(check.standardOutput().find(
                          lines("  products waiting for a barcode: " + count + "\n")),
                      std::string::npos)
                << check.standardOutput();
            EXPECT_NE(dryRun.standardOutput().find(
                          lines("Produtos que receberiam código de barras: " + count + "\n")),
                      std::string::npos)
                << dryRun.standardOutput();
        } else {
            // The run's message, its line end taken off.
            const std::string message =
                run.standardError().substr(0, run.standardError().size() - lines("\n").size());
            EXPECT_NE(
                check.standardOutput().find("    problem: a press stops with \"" + message + "\""),
                std::string::npos)
                << check.standardOutput() << run.standardError();
        }
        EXPECT_EQ(before, initial) << "the check and the dry run wrote nothing";
    }
}

// --help names the check and its exit codes.
TEST(SettingsCheckProgram, HelpNamesTheCheck) {
    WorkingDirectory directory;
    ProgramRun program({"--help"}, directory.path());
    ASSERT_TRUE(program.waitForExit());
    EXPECT_EQ(program.exitCode(), 0);
    const std::string& help = program.standardOutput();
    EXPECT_NE(help.find("[--run | --dry-run | --check | --help | --version]"), std::string::npos)
        << help;
    EXPECT_NE(help.find("  --check    checks the settings for a press"), std::string::npos) << help;
    EXPECT_NE(help.find("--check, a press would fail"), std::string::npos) << help;
}

// A byte order mark is named; the exit code follows from whether the press keeps it in the
// database name.
TEST_F(SettingsCheckProgramTest, NamesAByteOrderMark) {
    makeProgramShop(admin());
    directory.writeSettings("\xef\xbb\xbf" + databaseName() + "\r\n" + TestServer::address() +
                            "\r\n" + TestServer::kLogin + "\r\n" + TestServer::kPassword + "\r\n");
    ProgramRun program({"--check"}, directory.path());
    ASSERT_TRUE(program.waitForExit());
    const std::string& said = program.standardOutput();
    EXPECT_NE(said.find(lines("  line 1, database: \"" + databaseName() + "\"\n")),
              std::string::npos)
        << said;
    const bool kept = said.find("which becomes part of the database name") != std::string::npos;
    const bool passedOver = said.find("the program passes over it") != std::string::npos;
    EXPECT_NE(kept, passedOver) << said;
    EXPECT_EQ(program.exitCode(), kept ? 1 : 0) << said;
    for (const std::string& statement : log.programStatements()) {
        EXPECT_TRUE(statement.rfind("SHOW ", 0) == 0 || statement.rfind("SELECT ", 0) == 0)
            << statement;
    }
}

}  // namespace
}  // namespace codbarras::testing
