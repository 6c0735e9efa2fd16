#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/program/Process.h"
#include "tests/support/ServerTest.h"

// The Windows console companion codbarras.com, run under Wine as cmd.exe runs it, against the
// Linux test server through Wine's Winsock.

namespace codbarras::testing {
namespace {

namespace fs = std::filesystem;

const fs::path kWindowsPrograms = CODBARRAS_WINDOWS_BIN;

// Wine with the test prefix the ctest fixture "wine" started.
std::map<std::string, std::string> wineEnvironment() {
    return {{"WINEPREFIX", CODBARRAS_WINE_PREFIX},
            {"WINEDEBUG", "-all"},
            {"WINEDLLOVERRIDES", "mscoree,mshtml="}};
}

// `wine PROGRAM ARGUMENTS...` in `directory`; PROGRAM is codbarras.com of the build unless
// given.
class WindowsProgram : public Process {
public:
    WindowsProgram(std::vector<std::string> arguments, const fs::path& directory,
                   const fs::path& program = kWindowsPrograms / "codbarras.com")
        : Process(withProgram(program, std::move(arguments)), directory, wineEnvironment()) {}

private:
    static std::vector<std::string> withProgram(const fs::path& program,
                                                std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), program.string());
        return arguments;
    }
};

// A Windows console program ends its lines with CR LF.
std::string windowsLines(const std::string& text) {
    std::string lines;
    for (const char c : text) {
        if (c == '\n') {
            lines += '\r';
        }
        lines += c;
    }
    return lines;
}

class WineProgramTest : public ServerTest {
protected:
    WineProgramTest() {
        admin().execute(
            "CREATE TABLE produto (Codigo INT, Filial INT NULL, CodigoBarra VARCHAR(13),"
            " UNIQUE KEY produto_filial (Codigo, Filial))");
        admin().execute(
            "INSERT INTO produto VALUES (1,1,'0000000000000'), (1,2,'0000000000000'),"
            " (2,1,'7891234567895'), (-3,1,'0000000000000'), (123,NULL,'0000000000000')");
    }

    static constexpr double kPatience = 120;
};

TEST_F(WineProgramTest, RunFillsTheTableAndPrintsTheClosingText) {
    WindowsProgram program({"--run"}, directory.path());
    ASSERT_TRUE(program.waitForExit(kPatience));
    EXPECT_EQ(program.exitCode(), 0) << program.standardError();
    EXPECT_EQ(program.standardOutput(),
              windowsLines("Acabou\nProdutos com código negativo sem código de barras: 1\n"));
    EXPECT_EQ(program.standardError(), "");
    const std::vector<Row> expected = {
        {"-3", "1", "0000000000000"}, {"1", "1", "7000000000010"},  {"1", "2", "7000000000010"},
        {"2", "1", "7891234567895"},  {"123", {}, "7000000001239"},
    };
    EXPECT_EQ(produto("Codigo, Filial, CodigoBarra", "Codigo IS NULL, Codigo, Filial"), expected);
    const std::vector<std::string> statements = log.programStatements();
    ASSERT_EQ(statements.size(), 6u);
    EXPECT_EQ(statements[0], "SHOW COLUMNS FROM produto");
    EXPECT_EQ(statements[3],
              "UPDATE produto SET CodigoBarra= '7000000000010' WHERE Codigo=1 AND Filial=1");
    EXPECT_EQ(statements[4],
              "UPDATE produto SET CodigoBarra= '7000000000010' WHERE Codigo=1 AND Filial=2");
    EXPECT_EQ(
        statements[5],
        "UPDATE produto SET CodigoBarra= '7000000001239' WHERE Codigo=123 AND Filial IS NULL");
}

TEST_F(WineProgramTest, DryRunListsTheBarcodesAndWritesNothing) {
    WindowsProgram program({"--dry-run"}, directory.path());
    ASSERT_TRUE(program.waitForExit(kPatience));
    EXPECT_EQ(program.exitCode(), 0) << program.standardError();
    EXPECT_EQ(program.standardOutput(),
              windowsLines("Codigo\tFilial\tCodigoBarra\n"
                           "1\t1\t7000000000010\n"
                           "1\t2\t7000000000010\n"
                           "123\tNULL\t7000000001239\n"
                           "Produtos que receberiam código de barras: 3\n"
                           "Produtos com código negativo sem código de barras: 1\n"));
    for (const std::string& statement : log.programStatements()) {
        EXPECT_TRUE(statement.rfind("SHOW", 0) == 0 || statement.rfind("SELECT", 0) == 0)
            << statement;
    }
    EXPECT_EQ(admin().scalar("SELECT COUNT(*) FROM produto WHERE CodigoBarra = '0000000000000'"),
              "4");
}

struct ExitCase {
    std::vector<std::string> arguments;
    int exitCode;
    std::string standardOutputStart;
    std::string standardErrorStart;
};

// The exit codes %ERRORLEVEL% gets, and where each text goes.
TEST_F(WineProgramTest, ExitCodesAndTheirTexts) {
    const ExitCase cases[] = {
        {{"--help"}, 0, "Usage: codbarras", ""},
        {{"--version"}, 0, "codbarras 1.", ""},
        {{"--bogus"}, 2, "", "codbarras: unknown option --bogus\r\nUsage: codbarras"},
        {{"--run", "--dry-run"}, 2, "", "codbarras: give one option at a time"},
    };
    for (const ExitCase& exitCase : cases) {
        WindowsProgram program(exitCase.arguments, directory.path());
        ASSERT_TRUE(program.waitForExit(kPatience));
        EXPECT_EQ(program.exitCode(), exitCase.exitCode) << exitCase.arguments[0];
        EXPECT_EQ(program.standardOutput().substr(0, exitCase.standardOutputStart.size()),
                  exitCase.standardOutputStart)
            << exitCase.arguments[0];
        EXPECT_EQ(program.standardError().substr(0, exitCase.standardErrorStart.size()),
                  exitCase.standardErrorStart)
            << exitCase.arguments[0];
    }
    EXPECT_TRUE(log.programEntries().empty()) << "usage connects nowhere";

    admin().execute("DROP TABLE produto");
    WindowsProgram failed({"--run"}, directory.path());
    ASSERT_TRUE(failed.waitForExit(kPatience));
    EXPECT_EQ(failed.exitCode(), 1);
    EXPECT_EQ(failed.standardOutput(), "");
    EXPECT_EQ(failed.standardError(),
              windowsLines("Table '" + databaseName() + ".produto' doesn't exist.\n"));
}

// The settings file's errors as the Windows program reports them.
TEST_F(WineProgramTest, SettingsFileErrors) {
    fs::remove(directory.settingsPath());
    WindowsProgram missing({"--run"}, directory.path());
    ASSERT_TRUE(missing.waitForExit(kPatience));
    EXPECT_EQ(missing.exitCode(), 1);
    EXPECT_EQ(missing.standardError(), windowsLines("File not found.\n"));

    fs::create_directory(directory.settingsPath());
    WindowsProgram folder({"--run"}, directory.path());
    ASSERT_TRUE(folder.waitForExit(kPatience));
    EXPECT_EQ(folder.exitCode(), 1);
    EXPECT_EQ(folder.standardError(), windowsLines("File access denied.\n"));
    EXPECT_TRUE(log.programEntries().empty());
}

// The client library comes from the program's own folder only: a copy of it planted in the
// current directory, beside quintrel.txt, is never loaded, and the message names the file.
TEST_F(WineProgramTest, TheClientLibraryComesFromTheProgramsFolderOnly) {
    const fs::path alone = directory.path() / "programa";
    fs::create_directory(alone);
    fs::copy_file(kWindowsPrograms / "codbarras.com", alone / "codbarras.com");
    fs::copy_file(kWindowsPrograms / "libmariadb.dll", directory.path() / "libmariadb.dll");
    WindowsProgram program({"--run"}, directory.path(), alone / "codbarras.com");
    ASSERT_TRUE(program.waitForExit(kPatience));
    EXPECT_EQ(program.exitCode(), 1);
    EXPECT_EQ(program.standardError(), windowsLines("Dynamic library libmariadb.dll not found.\n"));
    EXPECT_EQ(log.programConnects(), 0);
    EXPECT_EQ(admin().scalar("SELECT COUNT(*) FROM produto WHERE CodigoBarra = '0000000000000'"),
              "4");

    // Beside the program it is found, wherever the current directory is.
    fs::copy_file(kWindowsPrograms / "libmariadb.dll", alone / "libmariadb.dll");
    fs::remove(directory.path() / "libmariadb.dll");
    WindowsProgram found({"--run"}, directory.path(), alone / "codbarras.com");
    ASSERT_TRUE(found.waitForExit(kPatience));
    EXPECT_EQ(found.exitCode(), 0) << found.standardError();
}

// Ctrl+C while an UPDATE waits on the server: Wine hands a SIGINT of the process to the
// console's control handler as Ctrl+C. The run ends at once with exit code 1 and the line
// that says so; the rows written before stay written, the waiting one keeps its placeholder.
TEST_F(WineProgramTest, CtrlCEndsTheRunAtOnceWithNothingHalfWritten) {
    admin().execute(
        "CREATE TRIGGER espera BEFORE UPDATE ON produto FOR EACH ROW BEGIN"
        " IF OLD.Codigo = 123 AND USER() LIKE 'codbarras@%' THEN DO SLEEP(60); END IF; END");
    WindowsProgram program({"--run"}, directory.path());
    std::string sleeping;
    for (int i = 0; i < 6000 && sleeping.empty(); ++i) {
        sleeping = admin().scalar(
            "SELECT ID FROM information_schema.PROCESSLIST WHERE STATE = 'User sleep'");
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_FALSE(sleeping.empty()) << "the UPDATE of product 123 never waited";
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(::kill(program.pid(), SIGINT), 0);
    ASSERT_TRUE(program.waitForExit(20));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
    EXPECT_EQ(program.exitCode(), 1);
    EXPECT_EQ(program.standardError(),
              windowsLines("codbarras: interrupted; 2 barcodes written, the next run goes on\n"));
    admin().execute("KILL CONNECTION " + sleeping);
    EXPECT_EQ(admin().scalar("SELECT GROUP_CONCAT(CodigoBarra ORDER BY Codigo, Filial)"
                             " FROM produto WHERE Codigo IN (1, 123)"),
              "7000000000010,7000000000010,0000000000000");
}

}  // namespace
}  // namespace codbarras::testing
