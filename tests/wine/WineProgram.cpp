/*
 * Gives the shared program tests their answers for Wine: how to start the program, how its text
 * and paths look, and which messages and delays to expect. Expected output is written with plain
 * line feeds and passed through lines(); Linux paths go through path() before the program sees
 * them. Nothing here keeps state, so the calls need no order.
 */
#include "tests/wine/WineProgram.h"

#include "tests/program/ProgramUnderTest.h"

#include <csignal>

// The program under test is the console companion codbarras.com, run under Wine (the
// executable Process starts) as cmd.exe runs it.

namespace codbarras::testing {

std::filesystem::path windowsPrograms() {
    return CODBARRAS_WINDOWS_BIN;
}

// The same three values that WineSession sets, here as a map for a single process; a change to one
// belongs in the other.
std::map<std::string, std::string> wineEnvironment() {
    return {{"WINEPREFIX", CODBARRAS_WINE_PREFIX},
            {"WINEDEBUG", "-all"},
            {"WINEDLLOVERRIDES", "mscoree,mshtml="}};
}

std::vector<std::string> ProgramUnderTest::commandLine(const std::vector<std::string>& arguments) {
    std::vector<std::string> line = {(windowsPrograms() / "codbarras.com").string()};
    line.insert(line.end(), arguments.begin(), arguments.end());
    return line;
}

std::map<std::string, std::string> ProgramUnderTest::environment(
    const std::map<std::string, std::string>& extra) {
    std::map<std::string, std::string> all = wineEnvironment();
    for (const auto& [name, value] : extra) {
        // Assigned, not inserted, so a test's own value replaces Wine's of the same name.
        all[name] = value;
    }
    return all;
}

// Expects bare line feeds: "a\n" becomes "a\r\n", but text already in CR LF would get a second CR.
std::string ProgramUnderTest::lines(const std::string& text) {
    std::string lines;
    for (const char c : text) {
        if (c == '\n') {
            lines += '\r';
        }
        lines += c;
    }
    return lines;
}

// Wine's drive Z: is the root.
std::string ProgramUnderTest::path(const std::filesystem::path& path) {
    // "/tmp/a" becomes "Z:\tmp\a". The path must be absolute: without the leading slash, Windows
    // would resolve it against the current directory of drive Z:.
    std::string text = "Z:" + path.string();
    for (char& c : text) {
        if (c == '/') {
            c = '\\';
        }
    }
    return text;
}

std::string ProgramUnderTest::clientLibrary() {
    return "\\bin\\libmariadb.dll";
}

std::string ProgramUnderTest::missingClientLibrary() {
    return "C:\\nonexistent\\libmariadb.dll";
}

std::string ProgramUnderTest::folderSettingsError() {
    return "File access denied.";
}

double ProgramUnderTest::patience() {
    return 120;
}

double ProgramUnderTest::timeoutSlack() {
    return 4;
}

std::vector<ProgramUnderTest::Stop> ProgramUnderTest::stops() {
    return {{SIGINT, "CtrlC"}};
}

double ProgramUnderTest::stopSlack() {
    return 3;
}

// glibc prints this phrase when it aborts over a damaged heap, so it points to Wine's Linux side.
bool ProgramUnderTest::systemBrokeAtTheEnd(const std::string& standardError) {
    return standardError.find("corrupted double-linked list") != std::string::npos;
}

std::string ProgramUnderTest::withoutSystemNotes(const std::string& standardError) {
    // Wine's note runs to the end of its line, or to the end when the process ended first.
    std::string text = standardError;
    // Each round removes one note, so the search can restart from the beginning and still ends.
    for (std::size_t at; (at = text.find("wine client error:")) != std::string::npos;) {
        const std::size_t end = text.find('\n', at);
        // The line feed goes with the note. Text before the note on its line stays and joins the
        // next line: "abwine client error:x\ncd" loses 20 characters and leaves "abcd".
        text.erase(at, end == std::string::npos ? std::string::npos : end + 1 - at);
    }
    return text;
}

}  // namespace codbarras::testing
