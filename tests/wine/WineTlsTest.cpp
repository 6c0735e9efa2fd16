#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/program/Process.h"
#include "tests/support/Ean13Reference.h"
#include "tests/support/ServerTest.h"

// codbarras.com under Wine against the test server that offers TLS. The Windows build's
// libmariadb.dll does its TLS with SChannel, whose non-blocking reads and writes bypass TLS
// after the handshake (Connector/C 3.3's ma_pvio_read and ma_pvio_write leave TLS out of the
// non-blocking path when built with SChannel): the program asks for no TLS there, and the run
// goes on in the clear, as before TLS was asked for anywhere, instead of failing at the login.

namespace codbarras::testing {
namespace {

namespace fs = std::filesystem;

class WindowsProgram : public Process {
public:
    WindowsProgram(const std::string& option, const fs::path& directory)
        : Process({fs::path(CODBARRAS_WINDOWS_BIN) / "codbarras.com", option}, directory,
                  {{"WINEPREFIX", CODBARRAS_WINE_PREFIX},
                   {"WINEDEBUG", "-all"},
                   {"WINEDLLOVERRIDES", "mscoree,mshtml="}}) {}
};

class WineTlsTest : public ServerTest {
protected:
    WineTlsTest() {
        EXPECT_EQ(admin().scalar("SELECT @@have_ssl"), "YES");
        createProduto("Codigo INT PRIMARY KEY, Filial INT, CodigoBarra VARCHAR(13)");
        admin().execute(
            "INSERT INTO produto VALUES (123,1,'0000000000000'), (45,2,'0000000000000')");
        admin().execute("CREATE TABLE seen (Codigo INT, cipher VARCHAR(200))");
        admin().execute(
            "CREATE TRIGGER produto_seen BEFORE UPDATE ON produto FOR EACH ROW"
            " INSERT INTO seen VALUES (NEW.Codigo,"
            " (SELECT VARIABLE_VALUE FROM information_schema.SESSION_STATUS"
            "  WHERE VARIABLE_NAME='Ssl_cipher'))");
    }

    static constexpr double kPatience = 120;
};

TEST_F(WineTlsTest, RunWritesInTheClearWithTheSchannelLibrary) {
    WindowsProgram program("--run", directory.path());
    ASSERT_TRUE(program.waitForExit(kPatience));
    EXPECT_EQ(program.exitCode(), 0) << program.standardOutput() << program.standardError();
    EXPECT_EQ(program.standardOutput(), "Acabou\r\n");
    const std::vector<Row> expected = {{"45", "2", barcodeOf(45)}, {"123", "1", barcodeOf(123)}};
    EXPECT_EQ(produto(), expected);
    // The writing session, as the server saw it: not encrypted.
    const std::vector<Row> plain = {{"45", ""}, {"123", ""}};
    EXPECT_EQ(admin().rows("SELECT Codigo, cipher FROM seen ORDER BY Codigo"), plain);
    int connects = 0;
    for (const LogEntry& entry : log.programEntries()) {
        if (entry.command == "Connect") {
            ++connects;
            EXPECT_TRUE(entry.argument.ends_with(" using TCP/IP")) << entry.argument;
        }
    }
    EXPECT_EQ(connects, 1);
}

TEST_F(WineTlsTest, CheckNamesWhyTheSessionIsNotEncrypted) {
    WindowsProgram check("--check", directory.path());
    ASSERT_TRUE(check.waitForExit(kPatience));
    EXPECT_EQ(check.exitCode(), 0) << check.standardOutput() << check.standardError();
    EXPECT_NE(check.standardOutput().find(
                  "\r\n  not encrypted: the client library's TLS (Schannel) does not work with "
                  "the program's non-blocking calls\r\n"),
              std::string::npos)
        << check.standardOutput();
    EXPECT_EQ(admin().scalar("SELECT COUNT(*) FROM seen"), "0");
}

}  // namespace
}  // namespace codbarras::testing
