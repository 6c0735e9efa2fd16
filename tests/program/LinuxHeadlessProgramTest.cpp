#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/program/Process.h"
#include "tests/support/Ean13Reference.h"
#include "tests/support/ServerTest.h"

// What only the Linux program has: POSIX signals, and the demo shop's script. What both
// systems share is in HeadlessProgramTest.cpp.

namespace codbarras::testing {
namespace {

class LinuxHeadlessProgramTest : public ServerTest {
protected:
    LinuxHeadlessProgramTest() {
        admin().execute(
            "CREATE TABLE produto (Codigo INT, Filial INT NULL, CodigoBarra VARCHAR(13),"
            " UNIQUE KEY produto_filial (Codigo, Filial))");
        admin().execute(
            "INSERT INTO produto VALUES (1,1,'0000000000000'), (1,2,'0000000000000'),"
            " (2,1,'7891234567895'), (-3,1,'0000000000000'), (123,NULL,'0000000000000')");
    }
};

// SIGTERM or SIGINT while an UPDATE waits on the server: the run ends at once with exit code 1
// and a line saying so; the rows written before stay written, the waiting one keeps its
// placeholder once the server drops the abandoned statement.
TEST_F(LinuxHeadlessProgramTest, ASignalEndsTheRunAtOnceWithNothingHalfWritten) {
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
