#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "tests/program/Process.h"
#include "tests/support/Ean13Reference.h"
#include "tests/support/RecordFile.h"
#include "tests/support/ServerTest.h"
#include "tests/support/WaitUntil.h"

// What only the Linux program has: the demo shop's script, FIFOs, SIGKILL. What both systems share,
// their stops included, is in HeadlessProgramTest.cpp.

namespace codbarras::testing {
namespace {

using LinuxHeadlessProgramTest = ServerTest;

TEST_F(LinuxHeadlessProgramTest, TheDemoShopFillsAsDescribed) {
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

    AdminSession before("loja");
    const std::string waiting = before.scalar(
        "SELECT COUNT(*) FROM produto WHERE CodigoBarra = '0000000000000' AND Codigo >= 0");
    Process program({"--run"}, directory.path());
    ASSERT_TRUE(program.waitForExit(60));
    EXPECT_EQ(program.exitCode(), 0) << program.standardError();
    EXPECT_EQ(program.standardOutput(),
              "Acabou\nCódigos de barras gravados: " + waiting +
                  "\nProdutos com código negativo sem código de barras: 1\n");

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

// A record path that names a FIFO would hold the first write until a reader came: it is no
// place for a record, said at once, and the press goes on without one.
TEST_F(LinuxHeadlessProgramTest, ARecordPathThatIsAFifoIsRefusedWithoutBlocking) {
    const std::filesystem::path fifo = directory.path() / "registro.csv";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    createProduto("Codigo INT PRIMARY KEY, Filial INT, CodigoBarra VARCHAR(13)");
    admin().execute("INSERT INTO produto VALUES (1, 1, '0000000000000'), (2, 1, '0000000000000')");
    {
        Process program({"--run", "--timeout", "20", "--record", fifo.string()}, directory.path());
        ASSERT_TRUE(program.waitForExit(15)) << "blocked on the FIFO";
        EXPECT_EQ(program.exitCode(), 0) << program.standardError();
        const std::string said = program.standardOutput() + program.standardError();
        EXPECT_NE(said.find("not a regular file"), std::string::npos) << said;
        EXPECT_NE(said.find("Códigos de barras gravados: 2"), std::string::npos) << said;
    }
    {
        Process check({"--check", "--record", fifo.string()}, directory.path());
        ASSERT_TRUE(check.waitForExit(15)) << "blocked on the FIFO";
        EXPECT_NE(check.standardOutput().find("not a regular file"), std::string::npos)
            << check.standardOutput();
    }
}

// A press killed outright, while an UPDATE waits on another session's lock, has recorded every
// row of every batch whose COMMIT was answered; the batch under way was never committed, so
// once the lock goes and the server has ended the dead session, the table holds just what the
// record says.
TEST_F(LinuxHeadlessProgramTest, AKilledPressHasRecordedEveryRowTheTableKeeps) {
    createProduto("Codigo INT PRIMARY KEY, Filial INT, CodigoBarra VARCHAR(13)");
    admin().execute("INSERT INTO produto SELECT seq, 1, '0000000000000' FROM seq_1_to_2000");
    AdminSession locker(databaseName());
    locker.execute("START TRANSACTION");
    locker.execute("SELECT * FROM produto WHERE Codigo = 1500 FOR UPDATE");
    const std::filesystem::path record = directory.path() / "registro.csv";
    Process program({"--run", "--record", record.string()}, directory.path());
    waitUntil(
        [&] {
            return admin().scalar(
                       "SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE "
                       "USER = '" +
                       std::string(TestServer::kLogin) +
                       "' AND INFO LIKE '%WHERE Codigo=1500 %'") == "1";
        },
        std::chrono::seconds(20), "the press waits on the lock");
    ASSERT_EQ(::kill(program.pid(), SIGKILL), 0);
    ASSERT_TRUE(program.waitForExit(10));
    ASSERT_FALSE(program.exitedNormally());

    std::vector<std::string> recorded;
    for (const RecordLine& line : readRecord(record)) {
        EXPECT_EQ(line.status, "gravado") << line.codigo;
        recorded.push_back(line.codigo);
    }
    ASSERT_FALSE(recorded.empty()) << "the batches before the lock were committed";
    const auto written = [&] {
        std::vector<std::string> codes;
        for (const Row& row : admin().rows("SELECT Codigo FROM produto WHERE CodigoBarra <> "
                                           "'0000000000000' ORDER BY Codigo")) {
            codes.push_back(*row[0]);
        }
        return codes;
    };
    // Every recorded row is in the table already: recorded only once its COMMIT was answered.
    EXPECT_EQ(written(), recorded);

    locker.execute("ROLLBACK");
    waitUntil(
        [&] {
            return admin().scalar(
                       "SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE "
                       "USER = '" +
                       std::string(TestServer::kLogin) + "'") == "0";
        },
        std::chrono::seconds(20), "the server ends the killed press's session");
    EXPECT_EQ(written(), recorded) << "the uncommitted batch is rolled back, not written";
}

}  // namespace
}  // namespace codbarras::testing
