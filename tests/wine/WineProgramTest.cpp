#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "osutils/LocalTime.h"
#include "tests/program/ProgramShop.h"
#include "tests/program/ProgramUnderTest.h"
#include "tests/support/GreetingServer.h"
#include "tests/support/RecordFile.h"
#include "tests/support/ServerTest.h"
#include "tests/wine/WineProgram.h"

// What only the Windows program has, run under Wine against the Linux test server: the client
// library's folder, the MSI. What codbarras.com shares with the Linux program (Ctrl+C during a
// waiting UPDATE among them) is in program/HeadlessProgramTest.cpp and
// program/SettingsCheckProgramTest.cpp, compiled into these tests as well.

namespace codbarras::testing {
namespace {

namespace fs = std::filesystem;

// `wine PROGRAM ARGUMENTS...` in `directory`; PROGRAM is codbarras.com of the build unless
// given.
class WindowsProgram : public Process {
public:
    WindowsProgram(std::vector<std::string> arguments, const fs::path& directory,
                   const fs::path& program = windowsPrograms() / "codbarras.com")
        : Process(withProgram(program, std::move(arguments)), directory, wineEnvironment()) {}

private:
    static std::vector<std::string> withProgram(const fs::path& program,
                                                std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), program.string());
        return arguments;
    }
};

std::string windowsLines(const std::string& text) {
    return ProgramUnderTest::lines(text);
}

class WineProgramTest : public ServerTest {
protected:
    WineProgramTest() { makeProgramShop(admin()); }

    static constexpr double kPatience = 120;
};

// The console companion's help names no window toolkit's options: the window is codbarras.exe's.
TEST_F(WineProgramTest, HelpNamesNoToolkitOptions) {
    WindowsProgram help({"--help"}, directory.path());
    ASSERT_TRUE(help.waitForExit(kPatience));
    EXPECT_EQ(help.exitCode(), 0);
    EXPECT_NE(help.standardOutput().find("Usage: codbarras"), std::string::npos);
    EXPECT_EQ(help.standardOutput().find("Qt"), std::string::npos) << "no toolkit's options";
}

struct ExitCase {
    std::vector<std::string> arguments;
    int exitCode;
    std::string standardOutputStart;
    std::string standardErrorStart;
};

// codbarras.exe given an option runs as codbarras.com does, without a window (a scheduled
// task pointed at it): the same lines where they were redirected, the same exit codes. A
// window would never end the run; without a display Wine could not even open one.
TEST_F(WineProgramTest, TheWindowProgramWithAnOptionRunsWithoutAWindow) {
    const fs::path window = windowsPrograms() / "codbarras.exe";
    WindowsProgram dryRun({"--dry-run"}, directory.path(), window);
    ASSERT_TRUE(dryRun.waitForExit(kPatience));
    EXPECT_EQ(dryRun.exitCode(), 0) << dryRun.standardError();
    const std::string heading = windowsLines("Codigo\tFilial\tCodigoBarra\n");
    EXPECT_EQ(dryRun.standardOutput().substr(0, heading.size()), heading);

    WindowsProgram run({"--run"}, directory.path(), window);
    ASSERT_TRUE(run.waitForExit(kPatience));
    EXPECT_EQ(run.exitCode(), 0) << run.standardError();
    EXPECT_EQ(run.standardOutput(),
              windowsLines("Acabou\nCódigos de barras gravados: 3\n"
                           "Produtos com código negativo sem código de barras: 1\n"));
    EXPECT_EQ(run.standardError(), "");
    EXPECT_EQ(admin().scalar("SELECT COUNT(*) FROM produto WHERE CodigoBarra = '0000000000000'"),
              "1");

    const ExitCase cases[] = {
        {{"--version"}, 0, windowsLines("codbarras 1."), ""},
        {{"--bogus"}, 2, "", "codbarras: unknown option --bogus\r\nUsage: codbarras"},
        {{"--check", "--timeout", "5"}, 2, "", "codbarras: --timeout goes with --run or --dry-run"},
    };
    for (const ExitCase& exitCase : cases) {
        WindowsProgram program(exitCase.arguments, directory.path(), window);
        ASSERT_TRUE(program.waitForExit(kPatience));
        EXPECT_EQ(program.exitCode(), exitCase.exitCode) << exitCase.arguments[0];
        EXPECT_EQ(program.standardOutput().substr(0, exitCase.standardOutputStart.size()),
                  exitCase.standardOutputStart)
            << exitCase.arguments[0];
        EXPECT_EQ(program.standardError().substr(0, exitCase.standardErrorStart.size()),
                  exitCase.standardErrorStart)
            << exitCase.arguments[0];
    }

    admin().execute("DROP TABLE produto");
    WindowsProgram failed({"--run"}, directory.path(), window);
    ASSERT_TRUE(failed.waitForExit(kPatience));
    EXPECT_EQ(failed.exitCode(), 1);
    EXPECT_EQ(failed.standardError(),
              windowsLines("Table '" + databaseName() + ".produto' doesn't exist.\n"));
}

// The client library comes from the program's own folder only: a copy of it planted in the
// current directory, beside quintrel.txt, is never loaded, and the message names the file.
TEST_F(WineProgramTest, TheClientLibraryComesFromTheProgramsFolderOnly) {
    const fs::path alone = directory.path() / "programa";
    fs::create_directory(alone);
    fs::copy_file(windowsPrograms() / "codbarras.com", alone / "codbarras.com");
    fs::copy_file(windowsPrograms() / "libmariadb.dll", directory.path() / "libmariadb.dll");
    WindowsProgram program({"--run"}, directory.path(), alone / "codbarras.com");
    ASSERT_TRUE(program.waitForExit(kPatience));
    EXPECT_EQ(program.exitCode(), 1);
    EXPECT_EQ(program.standardError(), windowsLines("Dynamic library libmariadb.dll not found.\n"));
    EXPECT_EQ(log.programConnects(), 0);
    EXPECT_EQ(admin().scalar("SELECT COUNT(*) FROM produto WHERE CodigoBarra = '0000000000000'"),
              "4");

    // Beside the program it is found, wherever the current directory is.
    fs::copy_file(windowsPrograms() / "libmariadb.dll", alone / "libmariadb.dll");
    fs::remove(directory.path() / "libmariadb.dll");
    WindowsProgram found({"--run"}, directory.path(), alone / "codbarras.com");
    ASSERT_TRUE(found.waitForExit(kPatience));
    EXPECT_EQ(found.exitCode(), 0) << found.standardError();
}

// The text of a command's standard output.
std::string outputOf(const std::string& command) {
    std::string output;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[4096];
        std::size_t count;
        while ((count = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) {
            output.append(buffer, count);
        }
        ::pclose(pipe);
    }
    return output;
}

std::set<std::string> filesIn(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

// A package's ProductCode, from its Property table.
std::string productCodeOf(const fs::path& msi) {
    const std::string properties = outputOf("msiinfo export '" + msi.string() + "' Property");
    const auto start = properties.find("ProductCode\t");
    if (start == std::string::npos) {
        ADD_FAILURE() << msi << " has no ProductCode: " << properties;
        return {};
    }
    return properties.substr(start + 12, properties.find_first_of("\r\n", start) - start - 12);
}

// Where the Start-menu shortcut is, under drive C:, if anywhere.
std::vector<fs::path> shortcuts(const fs::path& driveC) {
    std::vector<fs::path> found;
    for (const fs::path& root : {driveC / "ProgramData", driveC / "users"}) {
        std::error_code error;
        for (auto it = fs::recursive_directory_iterator(
                 root, fs::directory_options::skip_permission_denied, error);
             !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
            if (it->path().filename() == "codbarras.lnk") {
                found.push_back(it->path());
            }
        }
    }
    return found;
}

// A shortcut file holds its target and its working folder as UTF-16 text.
bool holdsText(const fs::path& file, const std::string& ascii) {
    std::ifstream stream(file, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(stream)), {});
    std::string wide;
    for (const char c : ascii) {
        wide += c;
        wide += '\0';
    }
    return bytes.find(wide) != std::string::npos;
}

// Without --record, a run keeps its record in the user's local application data folder:
// %LOCALAPPDATA%\codbarras\registro\AAAA-MM-DD.csv, a file a day.
// Today's record files in the users' %LOCALAPPDATA%\codbarras\registro.
std::vector<fs::path> todaysRecordFiles() {
    const fs::path users = fs::path(CODBARRAS_WINE_PREFIX) / "drive_c" / "users";
    const std::string day = localDate(std::chrono::system_clock::now()) + ".csv";
    std::vector<fs::path> found;
    for (const auto& user : fs::directory_iterator(users)) {
        const fs::path file = user.path() / "AppData" / "Local" / "codbarras" / "registro" / day;
        if (fs::exists(file)) {
            found.push_back(file);
        }
    }
    return found;
}

TEST_F(WineProgramTest, TheRecordGoesToTheUsersLocalApplicationData) {
    for (const fs::path& old : todaysRecordFiles()) {
        fs::remove(old);
    }
    WindowsProgram run({"--run"}, directory.path());
    ASSERT_TRUE(run.waitForExit(kPatience));
    EXPECT_EQ(run.exitCode(), 0) << run.standardError();
    const std::vector<fs::path> files = todaysRecordFiles();
    ASSERT_EQ(files.size(), 1u);
    std::vector<std::string> codes;
    for (const RecordLine& line : readRecord(files.front())) {
        codes.push_back(line.codigo + "/" + line.filial + "/" + line.status);
    }
    EXPECT_EQ(codes, (std::vector<std::string>{"1/1/gravado", "1/2/gravado", "123//gravado"}));
    fs::remove(files.front());
}

// The MSI under Wine's msiexec, as a shop's IT person runs it: the files under Program
// Files, the settings folder, the Start-menu shortcut that starts there, the entry that
// removes it all; the installed program fills the table from cmd.exe.
TEST_F(WineProgramTest, TheInstallerInstallsAndRemovesWhatItInstalled) {
    const fs::path msi = CODBARRAS_WINDOWS_MSI;
    const fs::path driveC = fs::path(CODBARRAS_WINE_PREFIX) / "drive_c";
    const fs::path programs = driveC / "Program Files" / "codbarras";
    const fs::path settings = driveC / "ProgramData" / "codbarras";
    const bool window = CODBARRAS_WINDOWS_HAS_WINDOW;

    // The settings folder's permissions of its own, an MsiLockPermissionsEx row for Windows
    // Installer to apply when it creates the folder: Administrators and SYSTEM full control,
    // Users read. (Wine's msiexec leaves the table aside, and Wine's files keep no access
    // lists: what the folder gets is not seen here.)
    const std::string locks =
        outputOf("msiinfo export '" + msi.string() + "' MsiLockPermissionsEx");
    EXPECT_NE(locks.find("SettingsFolder\tSETTINGSDIR\tCreateFolder\t"
                         "D:PAI(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;FRFX;;;BU)\t"),
              std::string::npos)
        << locks;
    EXPECT_NE(outputOf("msiinfo export '" + msi.string() + "' CreateFolder")
                  .find("SETTINGSDIR\tSettingsFolder"),
              std::string::npos);

    WindowsProgram install({"/i", ProgramUnderTest::path(msi), "/qn"}, directory.path(), "msiexec");
    ASSERT_TRUE(install.waitForExit(kPatience));
    ASSERT_EQ(install.exitCode(), 0) << install.standardError();

    std::set<std::string> expected = {"codbarras.com", "libmariadb.dll"};
    if (window) {
        expected.insert("codbarras.exe");
    }
    EXPECT_EQ(filesIn(programs), expected);
    EXPECT_TRUE(fs::is_directory(settings));
    const std::vector<fs::path> links = shortcuts(driveC);
    if (window) {
        ASSERT_EQ(links.size(), 1u);
        EXPECT_NE(links[0].string().find("Start Menu"), std::string::npos) << links[0];
        EXPECT_TRUE(holdsText(links[0], "C:\\ProgramData\\codbarras")) << "its working folder";
        EXPECT_TRUE(holdsText(links[0], "codbarras.exe")) << "its target";
    }
    const std::string productCode = productCodeOf(msi);
    WindowsProgram entry(
        {"query", "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\" + productCode,
         "/v", "DisplayName"},
        directory.path(), "reg");
    ASSERT_TRUE(entry.waitForExit(kPatience));
    EXPECT_NE(entry.standardOutput().find("codbarras"), std::string::npos)
        << "an entry in Apps & features: " << entry.standardOutput() << entry.standardError();

    // The settings file in the settings folder, the program run by cmd.exe from there.
    fs::copy_file(directory.settingsPath(), settings / "quintrel.txt");
    WindowsProgram run({"/c", "C:\\Program Files\\codbarras\\codbarras", "--run"}, settings, "cmd");
    ASSERT_TRUE(run.waitForExit(kPatience));
    EXPECT_EQ(run.exitCode(), 0) << run.standardError();
    EXPECT_EQ(run.standardOutput(),
              windowsLines("Acabou\nCódigos de barras gravados: 3\n"
                           "Produtos com código negativo sem código de barras: 1\n"));
    EXPECT_EQ(admin().scalar("SELECT COUNT(*) FROM produto WHERE CodigoBarra = '0000000000000'"),
              "1");
    WindowsProgram badUsage({"/c", "C:\\Program Files\\codbarras\\codbarras", "--bogus"}, settings,
                            "cmd");
    ASSERT_TRUE(badUsage.waitForExit(kPatience));
    EXPECT_EQ(badUsage.exitCode(), 2) << "%ERRORLEVEL% is the program's exit code";

    // README's scheduled task: cmd.exe with its arguments as README writes them, started in
    // the settings folder, with the log beside the settings (a task as SYSTEM or an
    // administrator) and in the user's own %LOCALAPPDATA% (a task as an ordinary user). cmd
    // waits for the console companion and ends with its exit code, the task's last run
    // result, so a run that fails says so there and in the log. A batch file hands cmd.exe
    // the arguments verbatim, as Task Scheduler does; Wine would quote them its own way on a
    // command line. Wine's files keep no access lists, so the settings folder refusing an
    // ordinary user's log is not seen here.
    const std::string program = "\"C:\\Program Files\\codbarras\\codbarras.com\" --run";
    const std::string beside = "/c \"" + program + " > log.txt 2>&1\"";
    const std::string inUsersFolder =
        "/c \"" + program + " > \"%LOCALAPPDATA%\\codbarras-log.txt\" 2>&1\"";
    const struct {
        const char* name;
        std::string arguments;
        std::string log;
        std::string password;
        std::string said;  // what the batch shows: cmd's exit code, then the log's start
    } tasks[] = {
        {"the log beside the settings", beside, "log.txt", TestServer::kPassword,
         windowsLines("exit 0\nAcabou\nCódigos de barras gravados: 3\n"
                      "Produtos com código negativo sem código de barras: 1\n")},
        {"the log in the user's folder", inUsersFolder, "\"%LOCALAPPDATA%\\codbarras-log.txt\"",
         TestServer::kPassword,
         windowsLines("exit 0\nAcabou\nCódigos de barras gravados: 3\n"
                      "Produtos com código negativo sem código de barras: 1\n")},
        {"a run that fails", beside, "log.txt", "not-the-password",
         windowsLines("exit 1\nAccess denied for user 'codbarras'")},
    };
    for (const auto& task : tasks) {
        SCOPED_TRACE(task.name);
        admin().execute(
            "UPDATE produto SET CodigoBarra = '0000000000000' WHERE CodigoBarra LIKE '700000000%'");
        std::ofstream(settings / "quintrel.txt", std::ios::binary)
            << databaseName() << "\r\n"
            << TestServer::address() << "\r\n"
            << TestServer::kLogin << "\r\n"
            << task.password << "\r\n";
        const fs::path batch = directory.path() / "task.cmd";
        std::ofstream(batch, std::ios::binary)
            << "@echo off\r\ncmd.exe " << task.arguments << "\r\necho exit %ERRORLEVEL%\r\ntype "
            << task.log << "\r\ndel " << task.log << "\r\n";
        WindowsProgram scheduled({"/c", ProgramUnderTest::path(batch)}, settings, "cmd");
        ASSERT_TRUE(scheduled.waitForExit(kPatience));
        EXPECT_EQ(scheduled.exitCode(), 0) << scheduled.standardError();
        EXPECT_EQ(scheduled.standardOutput().substr(0, task.said.size()), task.said)
            << scheduled.standardError();
        EXPECT_EQ(
            admin().scalar("SELECT COUNT(*) FROM produto WHERE CodigoBarra = '0000000000000'"),
            task.password == TestServer::kPassword ? "1" : "4");
    }
    fs::copy_file(directory.settingsPath(), settings / "quintrel.txt",
                  fs::copy_options::overwrite_existing);

    WindowsProgram remove({"/x", ProgramUnderTest::path(msi), "/qn"}, directory.path(), "msiexec");
    ASSERT_TRUE(remove.waitForExit(kPatience));
    ASSERT_EQ(remove.exitCode(), 0) << remove.standardError();
    EXPECT_FALSE(fs::exists(programs));
    EXPECT_TRUE(shortcuts(driveC).empty());
    // What the shop put there stays; the folder goes with its last file.
    EXPECT_EQ(filesIn(settings), std::set<std::string>{"quintrel.txt"});
    fs::remove_all(settings);
    WindowsProgram gone(
        {"query", "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\" + productCode},
        directory.path(), "reg");
    ASSERT_TRUE(gone.waitForExit(kPatience));
    EXPECT_NE(gone.exitCode(), 0) << "the entry is gone: " << gone.standardOutput();
}

// The lines of `wine uninstaller --list` that name codbarras: the installed list's entries.
std::vector<std::string> installedEntries(const fs::path& directory) {
    WindowsProgram list({"--list"}, directory, "uninstaller");
    if (!list.waitForExit(120)) {
        ADD_FAILURE() << "wine uninstaller --list never ended";
        return {};
    }
    std::vector<std::string> entries;
    std::size_t start = 0;
    const std::string& text = list.standardOutput();
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            end = text.size();
        }
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        if (line.find("codbarras") != std::string::npos) {
            entries.push_back(line);
        }
        start = end + 1;
    }
    return entries;
}

// What Windows reads of an installed file's version resource (fileversion.exe): "a.b.c.d",
// a tab, the FileVersion text.
std::string fileVersionOf(const std::string& windowsFile, const fs::path& directory) {
    WindowsProgram probe({windowsFile}, directory, CODBARRAS_FILE_VERSION_PROBE);
    if (!probe.waitForExit(120)) {
        return "fileversion never ended";
    }
    return probe.standardOutput() + probe.standardError();
}

std::string bytesOf(const fs::path& file) {
    std::ifstream stream(file, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(stream)), {});
}

// A shop's updates, as its IT person runs them with msiexec /qn: from a package packed as
// 1.0.0 was (no Upgrade table), to this build's package of the same version, to the next
// version. Each leaves one entry in the installed list and the files of the version it
// installed, and keeps quintrel.txt and the users' records; the same package again changes
// nothing; the older package over the newer is refused, and the newer stays.
TEST_F(WineProgramTest, ANewerPackageReplacesTheInstalledOne) {
    const fs::path first = CODBARRAS_WINDOWS_FIRST_MSI;  // as 1.0.0 was packed
    const fs::path current = CODBARRAS_WINDOWS_MSI;      // this build's, at the project's version
    const fs::path next = CODBARRAS_WINDOWS_NEXT_MSI;    // the next version
    const fs::path driveC = fs::path(CODBARRAS_WINE_PREFIX) / "drive_c";
    const fs::path settings = driveC / "ProgramData" / "codbarras";
    const std::string programs = "C:\\Program Files\\codbarras\\";
    const bool window = CODBARRAS_WINDOWS_HAS_WINDOW;

    // What Windows Installer is given for it: the Upgrade table's rows and the actions that
    // read them, in the packages that have them.
    const std::string upgradeCode = "{43CC049B-97AB-4254-8A32-C87D002DFE25}";
    const std::string version = CODBARRAS_WINDOWS_VERSION;
    const std::string nextVersion = CODBARRAS_WINDOWS_NEXT_VERSION;
    for (const auto& [msi, packageVersion] :
         {std::pair{current, version}, std::pair{next, nextVersion}}) {
        SCOPED_TRACE(msi.string());
        const std::string upgrades = outputOf("msiinfo export '" + msi.string() + "' Upgrade");
        EXPECT_NE(upgrades.find(upgradeCode + "\t\t" + packageVersion + "\t\t513\t\tOLDERFOUND"),
                  std::string::npos)
            << upgrades;
        EXPECT_NE(upgrades.find(upgradeCode + "\t" + packageVersion + "\t\t\t2\t\tNEWERFOUND"),
                  std::string::npos)
            << upgrades;
        const std::string sequence =
            outputOf("msiinfo export '" + msi.string() + "' InstallExecuteSequence");
        for (const char* action : {"FindRelatedProducts", "RemoveExistingProducts"}) {
            EXPECT_NE(sequence.find(std::string(action) + "\t"), std::string::npos) << action;
        }
        EXPECT_NE(outputOf("msiinfo export '" + msi.string() + "' LaunchCondition")
                      .find("NOT NEWERFOUND\tA newer version of codbarras is already installed."),
                  std::string::npos);
    }
    EXPECT_EQ(outputOf("msiinfo export '" + first.string() + "' Upgrade").find(upgradeCode),
              std::string::npos)
        << "the package as 1.0.0 was has no Upgrade table's rows";
    EXPECT_NE(outputOf("msiinfo export '" + first.string() + "' Property")
                  .find("UpgradeCode\t{43cc049b-97ab-4254-8a32-c87d002dfe25}"),
              std::string::npos)
        << "and the same upgrade code";

    const auto install = [&](const fs::path& msi) {
        WindowsProgram msiexec({"/i", ProgramUnderTest::path(msi), "/qn"}, directory.path(),
                               "msiexec");
        EXPECT_TRUE(msiexec.waitForExit(kPatience));
        return msiexec.exitCode();
    };
    const auto entryOf = [](const fs::path& msi) { return productCodeOf(msi) + "|||codbarras"; };
    // The installed programs' versions, as Windows reads them.
    const auto installedVersions = [&] {
        std::vector<std::string> versions = {fileVersionOf(programs + "codbarras.com", settings)};
        if (window) {
            versions.push_back(fileVersionOf(programs + "codbarras.exe", settings));
        }
        return versions;
    };
    const auto versionsOf = [&](const std::string& v) {
        return std::vector<std::string>(window ? 2 : 1, windowsLines(v + ".0\t" + v + "\n"));
    };

    ASSERT_TRUE(installedEntries(directory.path()).empty()) << "nothing installed before";
    ASSERT_EQ(install(first), 0);
    EXPECT_EQ(installedEntries(directory.path()), std::vector<std::string>{entryOf(first)});
    // The shop's settings, and a run that writes today's record.
    fs::copy_file(directory.settingsPath(), settings / "quintrel.txt");
    const std::string settingsBytes = bytesOf(settings / "quintrel.txt");
    for (const fs::path& old : todaysRecordFiles()) {
        fs::remove(old);
    }
    WindowsProgram run({"/c", programs + "codbarras.com", "--run"}, settings, "cmd");
    ASSERT_TRUE(run.waitForExit(kPatience));
    ASSERT_EQ(run.exitCode(), 0) << run.standardError();
    const std::vector<fs::path> records = todaysRecordFiles();
    ASSERT_EQ(records.size(), 1u);
    const std::string recordBytes = bytesOf(records.front());
    ASSERT_FALSE(recordBytes.empty());

    const struct {
        const char* name;
        fs::path msi;
        std::string version;
    } updates[] = {
        {"the same version, with the major upgrade, over the one packed as 1.0.0 was", current,
         version},
        {"the next version", next, nextVersion},
        {"the next version again: nothing changes", next, nextVersion},
    };
    for (const auto& update : updates) {
        SCOPED_TRACE(update.name);
        EXPECT_EQ(install(update.msi), 0);
        EXPECT_EQ(installedEntries(directory.path()),
                  std::vector<std::string>{entryOf(update.msi)});
        EXPECT_EQ(installedVersions(), versionsOf(update.version));
        EXPECT_EQ(bytesOf(settings / "quintrel.txt"), settingsBytes) << "quintrel.txt kept";
        EXPECT_EQ(bytesOf(records.front()), recordBytes) << "the record kept";
    }
    WindowsProgram said({"/c", programs + "codbarras.com", "--version"}, settings, "cmd");
    ASSERT_TRUE(said.waitForExit(kPatience));
    EXPECT_EQ(said.standardOutput(), windowsLines("codbarras " + nextVersion + "\n"));

    // The older package over the newer: its launch condition stops it, and msiexec ends with
    // ERROR_INSTALL_FAILURE (1603; Linux keeps the low byte of an exit code).
    EXPECT_EQ(install(current), 1603 % 256);
    EXPECT_EQ(installedEntries(directory.path()), std::vector<std::string>{entryOf(next)});
    EXPECT_EQ(installedVersions(), versionsOf(nextVersion));

    WindowsProgram remove({"/x", ProgramUnderTest::path(next), "/qn"}, directory.path(), "msiexec");
    ASSERT_TRUE(remove.waitForExit(kPatience));
    EXPECT_EQ(remove.exitCode(), 0) << remove.standardError();
    EXPECT_TRUE(installedEntries(directory.path()).empty());
    EXPECT_FALSE(fs::exists(driveC / "Program Files" / "codbarras"));
    EXPECT_EQ(filesIn(settings), std::set<std::string>{"quintrel.txt"});
    fs::remove_all(settings);
    fs::remove(records.front());
}

// A server whose greeting names a login plugin the client library lacks
// (auth_gssapi_client): the library looks for it in the program's own folder only, never in
// the current directory, where anyone who may write beside quintrel.txt could plant one.
class WinePluginFolderTest : public ::testing::Test {
protected:
    WinePluginFolderTest() {
        directory.writeSettingsFor("loja", GreetingServer::address());
        fs::copy_file(CODBARRAS_WINDOWS_PLUGIN_MARKER, directory.path() / "auth_gssapi_client.dll");
    }

    bool markerLeft() const { return fs::exists(directory.path() / "plugin-loaded.txt"); }

    WorkingDirectory directory;
    GreetingServer server;
};

TEST_F(WinePluginFolderTest, APluginInTheCurrentDirectoryIsNeverLoaded) {
    struct Case {
        std::string program;
        std::string option;
    };
    const Case cases[] = {
        {"codbarras.com", "--check"}, {"codbarras.com", "--run"}, {"codbarras.exe", "--run"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.program + " " + c.option);
        WindowsProgram program({c.option}, directory.path(), windowsPrograms() / c.program);
        ASSERT_TRUE(program.waitForExit(120));
        EXPECT_EQ(program.exitCode(), 1);
        const std::vector<std::string> lines = server.lines();
        ASSERT_EQ(lines.size(), 1u) << "one login at the stand-in server";
        EXPECT_EQ(lines[0].rfind("answered ", 0), 0u) << lines[0];
        const std::string said = program.standardOutput() + program.standardError();
        // The library's own message: "Plugin auth_gssapi_client could not be loaded: ..."
        // with the file it tried.
        EXPECT_NE(said.find("auth_gssapi_client could not be loaded: "), std::string::npos) << said;
        // The library names the file it tried: the program's own folder.
        EXPECT_NE(said.find("Library path is '" + ProgramUnderTest::path(windowsPrograms()) +
                            "\\auth_gssapi_client.dll'"),
                  std::string::npos)
            << said;
        EXPECT_FALSE(markerLeft()) << said;
    }
}

// The test's own check: the program's folder is where the plugin is taken from, so a marker
// DLL there is loaded and leaves its file.
TEST_F(WinePluginFolderTest, APluginInTheProgramsFolderIsLoaded) {
    const fs::path alone = directory.path() / "programa";
    fs::create_directory(alone);
    for (const char* file : {"codbarras.com", "libmariadb.dll"}) {
        fs::copy_file(windowsPrograms() / file, alone / file);
    }
    fs::copy_file(CODBARRAS_WINDOWS_PLUGIN_MARKER, alone / "auth_gssapi_client.dll");
    fs::remove(directory.path() / "auth_gssapi_client.dll");
    WindowsProgram program({"--run"}, directory.path(), alone / "codbarras.com");
    ASSERT_TRUE(program.waitForExit(120));
    EXPECT_EQ(program.exitCode(), 1);
    EXPECT_TRUE(markerLeft()) << program.standardError();
}

}  // namespace
}  // namespace codbarras::testing
