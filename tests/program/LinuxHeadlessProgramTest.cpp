#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "tests/program/Process.h"
#include "tests/support/Ean13Reference.h"
#include "tests/support/ServerTest.h"

// What only the Linux program has: the demo shop's script. What both systems share, their
// stops included, is in HeadlessProgramTest.cpp.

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

}  // namespace
}  // namespace codbarras::testing
