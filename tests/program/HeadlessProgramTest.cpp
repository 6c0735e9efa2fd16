#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "tests/program/Process.h"
#include "tests/support/Ean13Reference.h"
#include "tests/support/FaultProxy.h"
#include "tests/support/ServerTest.h"

namespace codbarras::testing {
namespace {

class HeadlessProgramTest : public ServerTest {
protected:
    HeadlessProgramTest() {
        admin().execute(
            "CREATE TABLE produto (Codigo INT, Filial INT NULL, CodigoBarra VARCHAR(13),"
            " UNIQUE KEY produto_filial (Codigo, Filial))");
        admin().execute(
            "INSERT INTO produto VALUES (1,1,'0000000000000'), (1,2,'0000000000000'),"
            " (2,1,'7891234567895'), (-3,1,'0000000000000'), (123,NULL,'0000000000000')");
    }
};

TEST_F(HeadlessProgramTest, RunFillsTheTableAndPrintsTheClosingText) {
    Process program({"--run"}, directory.path());
    ASSERT_TRUE(program.waitForExit(60));
    EXPECT_EQ(program.exitCode(), 0);
    EXPECT_EQ(program.standardOutput(),
              "Acabou\nProdutos com código negativo sem código de barras: 1\n");
    EXPECT_EQ(program.standardError(), "");
    const std::vector<Row> expected = {
        {"-3", "1", "0000000000000"},
        {"1", "1", "7000000000010"},
        {"1", "2", "7000000000010"},
        {"2", "1", "7891234567895"},
    };
    auto rows = produto();
    EXPECT_EQ(std::vector<Row>(rows.begin(), rows.begin() + 4), expected);
    const auto statements = log.programStatements();
    ASSERT_EQ(statements.size(), 6u);
    EXPECT_EQ(
        statements[5],
        "UPDATE produto SET CodigoBarra= '7000000001239' WHERE Codigo=123 AND Filial IS NULL AND "
        "CodigoBarra='0000000000000'");
}

// SIGTERM or SIGINT while an UPDATE waits on the server: the run ends at once with exit code 1
// and a line saying so; the rows written before stay written, the waiting one keeps its
// placeholder once the server drops the abandoned statement.
TEST_F(HeadlessProgramTest, ASignalEndsTheRunAtOnceWithNothingHalfWritten) {
    admin().execute(
        "CREATE TRIGGER espera BEFORE UPDATE ON produto FOR EACH ROW BEGIN"
        " IF OLD.Codigo = 123 AND USER() LIKE 'codbarras@%' THEN DO SLEEP(60); END IF; END");
    for (const int signal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(signal);
        admin().execute("UPDATE produto SET CodigoBarra = '0000000000000' WHERE Codigo <> 2");
        Process program({"--run"}, directory.path());
        std::string sleeping;
        for (int i = 0; i < 2000 && sleeping.empty(); ++i) {
            sleeping = admin().scalar(
                "SELECT ID FROM information_schema.PROCESSLIST WHERE STATE = 'User sleep'");
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ASSERT_FALSE(sleeping.empty()) << "the UPDATE of product 123 never waited";
        const auto start = std::chrono::steady_clock::now();
        ASSERT_EQ(::kill(program.pid(), signal), 0);
        ASSERT_TRUE(program.waitForExit(10));
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
        EXPECT_TRUE(program.exitedNormally());
        EXPECT_EQ(program.exitCode(), 1);
        EXPECT_EQ(
            program.standardError(),
            "codbarras: interrupted; 2 barcodes written, maybe 1 more, the next run goes on\n");
        admin().execute("KILL CONNECTION " + sleeping);
        EXPECT_EQ(admin().scalar("SELECT GROUP_CONCAT(CodigoBarra ORDER BY Codigo, Filial)"
                                 " FROM produto WHERE Codigo IN (1, 123)"),
                  "7000000000010,7000000000010,0000000000000");
    }
}

// --run --timeout 5 behind a relay that falls silent: at the connection, in the table's
// answer, after the server ran an UPDATE. The run ends after five seconds with exit code 1
// and a line naming the wait; the rows stay sound, and the next run goes on from what the
// server holds.
enum class Silence { Connecting, Reading, Writing };

struct SilenceCase {
    Silence moment;
    std::uint64_t written;  // as the line counts them
    std::string stored;     // CodigoBarra of products 1, 1 and 123 once the run ended
};

TEST_F(HeadlessProgramTest, ASilentServerEndsTheRunAtItsTimeout) {
    directory.writeSettingsFor(databaseName(), FaultProxy::address());
    const std::string update123 = "UPDATE produto SET CodigoBarra= '7000000001239'";
    const SilenceCase cases[] = {
        {Silence::Connecting, 0, "0000000000000,0000000000000,0000000000000"},
        {Silence::Reading, 0, "0000000000000,0000000000000,0000000000000"},
        // The server ran the UPDATE of product 123; its answer never came.
        {Silence::Writing, 2, "7000000000010,7000000000010,7000000001239"},
    };
    for (const SilenceCase& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.moment));
        admin().execute("UPDATE produto SET CodigoBarra = '0000000000000' WHERE Codigo <> 2");
        const GeneralLog caseLog;
        FaultProxy proxy;
        switch (c.moment) {
            case Silence::Connecting:
                proxy.silence();
                break;
            case Silence::Reading:
                proxy.silenceAfter("SELECT", 0);
                break;
            case Silence::Writing:
                proxy.silenceAfter(update123, 0);
                break;
        }
        const auto start = std::chrono::steady_clock::now();
        Process program({"--run", "--timeout", "5"}, directory.path());
        ASSERT_TRUE(program.waitForExit(30));
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        EXPECT_GE(took.count(), 5);
        EXPECT_LT(took.count(), 7);
        EXPECT_EQ(program.exitCode(), 1);
        const auto statements = caseLog.programStatements();
        const std::string waitedFor =
            c.moment == Silence::Connecting
                ? "the connection to '" + FaultProxy::address() + "'"
                : "the answer to " + (statements.empty() ? "" : statements.back());
        EXPECT_EQ(program.standardError(),
                  "codbarras: no answer for 5 s while waiting for " + waitedFor + "; " +
                      std::to_string(c.written) + " barcodes written" +
                      (c.moment == Silence::Writing ? ", maybe 1 more" : "") +
                      ", the next run goes on\n");
        if (c.moment == Silence::Writing) {
            ASSERT_FALSE(statements.empty());
            EXPECT_EQ(statements.back().rfind(update123, 0), 0u) << statements.back();
        }
        EXPECT_EQ(admin().scalar("SELECT GROUP_CONCAT(CodigoBarra ORDER BY Codigo, Filial)"
                                 " FROM produto WHERE Codigo IN (1, 123)"),
                  c.stored);

        // The next run finishes the job, and no row is written twice.
        proxy.clearRules();
        proxy.resume();
        Process next({"--run"}, directory.path());
        ASSERT_TRUE(next.waitForExit(60));
        EXPECT_EQ(next.exitCode(), 0) << next.standardError();
        EXPECT_EQ(admin().scalar("SELECT GROUP_CONCAT(CodigoBarra ORDER BY Codigo, Filial)"
                                 " FROM produto WHERE Codigo IN (1, 123)"),
                  "7000000000010,7000000000010,7000000001239");
        std::map<std::string, int> updates;
        for (const std::string& statement : caseLog.programStatements()) {
            if (statement.rfind("UPDATE", 0) == 0) {
                EXPECT_EQ(++updates[statement], 1) << statement;
            }
        }
        EXPECT_EQ(updates.size(), 3u);
    }
}

TEST_F(HeadlessProgramTest, DryRunListsTheBarcodesAndWritesNothing) {
    Process program({"--dry-run"}, directory.path());
    ASSERT_TRUE(program.waitForExit(60));
    EXPECT_EQ(program.exitCode(), 0);
    EXPECT_EQ(program.standardOutput(),
              "Codigo\tFilial\tCodigoBarra\n"
              "1\t1\t7000000000010\n"
              "1\t2\t7000000000010\n"
              "123\tNULL\t7000000001239\n"
              "Produtos que receberiam código de barras: 3\n"
              "Produtos com código negativo sem código de barras: 1\n");
    for (const std::string& statement : log.programStatements()) {
        EXPECT_TRUE(statement.rfind("SHOW", 0) == 0 || statement.rfind("SELECT", 0) == 0)
            << statement;
    }
    EXPECT_EQ(admin().scalar("SELECT COUNT(*) FROM produto WHERE CodigoBarra = '0000000000000'"),
              "4");
}

TEST_F(HeadlessProgramTest, AFailureGoesToStandardErrorWithExitCodeOne) {
    admin().execute("DROP TABLE produto");
    Process program({"--run"}, directory.path());
    ASSERT_TRUE(program.waitForExit(60));
    EXPECT_EQ(program.exitCode(), 1);
    EXPECT_EQ(program.standardOutput(), "");
    EXPECT_EQ(program.standardError(), "Table '" + databaseName() + ".produto' doesn't exist.\n");
}

TEST_F(HeadlessProgramTest, AMissingClientLibraryIsAFailure) {
    Process program({"--run"}, directory.path(),
                    {{"CODBARRAS_CLIENT_LIBRARY", "/nonexistent/libmariadb.so.3"}});
    ASSERT_TRUE(program.waitForExit(60));
    EXPECT_EQ(program.exitCode(), 1);
    EXPECT_EQ(program.standardError(), "Dynamic library /nonexistent/libmariadb.so.3 not found.\n");
}

// Standard error gets a message's bytes as they came: here the client library's own text,
// which names a host given in Windows-1252 and UTF-8 on one line.
TEST(HeadlessProgram, StandardErrorGetsTheBytesAsReceived) {
    WorkingDirectory directory;
    directory.writeSettings("loja\nh\xe7st\xc3\xa7\nlogin\nsecret\n");
    Process program({"--run"}, directory.path());
    ASSERT_TRUE(program.waitForExit(60));
    EXPECT_EQ(program.exitCode(), 1);
    EXPECT_NE(program.standardError().find("'h\xe7st\xc3\xa7'"), std::string::npos)
        << program.standardError();
    EXPECT_EQ(program.standardError().find("\xef\xbf\xbd"), std::string::npos)
        << "no replacement mark";
}

struct UsageCase {
    std::vector<std::string> arguments;
    int exitCode;
    bool usageOnStandardOutput;
};

TEST_F(HeadlessProgramTest, UsageAndVersion) {
    const UsageCase cases[] = {
        {{"--help"}, 0, true},
        {{"-style", "Fusion", "--help", "-platform", "offscreen"}, 0, true},
        {{"--bogus"}, 2, false},
        {{"-style", "Fusion", "extra"}, 2, false},
        {{"--run", "--dry-run"}, 2, false},
        {{"extra"}, 2, false},
    };
    for (const UsageCase& usage : cases) {
        Process program(usage.arguments, directory.path());
        ASSERT_TRUE(program.waitForExit(60));
        EXPECT_EQ(program.exitCode(), usage.exitCode) << usage.arguments[0];
        const std::string& text =
            usage.usageOnStandardOutput ? program.standardOutput() : program.standardError();
        EXPECT_NE(text.find("Usage: codbarras"), std::string::npos) << usage.arguments[0];
    }
    Process version({"--version"}, directory.path());
    ASSERT_TRUE(version.waitForExit(60));
    EXPECT_EQ(version.exitCode(), 0);
    EXPECT_EQ(version.standardOutput().rfind("codbarras ", 0), 0u);
    EXPECT_TRUE(log.programEntries().empty()) << "usage connects nowhere";
}

TEST_F(HeadlessProgramTest, TheDemoShopFillsAsDescribed) {
    const std::string script = std::string(CODBARRAS_SOURCE_DIR) + "/tools/demo-data.sh";
    const std::string command =
        script + " " + TestServer::socket() + " " + directory.path().string() + " >/dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0);

    struct stat settings {};
    ASSERT_EQ(stat(directory.settingsPath().c_str(), &settings), 0);
    EXPECT_EQ(settings.st_mode & 0777, 0600u) << "the password is readable by its owner only";
    std::ifstream file(directory.settingsPath(), std::ios::binary);
    std::string line;
    std::vector<std::string> lines;
    while (std::getline(file, line)) {
        lines.push_back(line);
    }
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], "loja\r");
    EXPECT_EQ(lines[1], TestServer::address() + "\r");
    EXPECT_EQ(lines[2], "loja\r");

    Process program({"--run"}, directory.path());
    ASSERT_TRUE(program.waitForExit(60));
    EXPECT_EQ(program.exitCode(), 0) << program.standardError();
    EXPECT_EQ(program.standardOutput(),
              "Acabou\nProdutos com código negativo sem código de barras: 1\n");

    AdminSession shop("loja");
    for (const Row& row : shop.rows("SELECT Codigo, CodigoBarra FROM produto")) {
        const int code = std::stoi(*row[0]);
        if (!row[1]) {
            EXPECT_EQ(code, 105) << "only the product without a barcode holds NULL";
        } else if (code < 0) {
            EXPECT_EQ(*row[1], "0000000000000");
        } else {
            EXPECT_TRUE(isValidEan13(*row[1])) << code << " " << *row[1];
        }
    }
    shop.execute("DROP DATABASE loja");
    shop.execute("DROP USER 'loja'@'%'");
}

}  // namespace
}  // namespace codbarras::testing
