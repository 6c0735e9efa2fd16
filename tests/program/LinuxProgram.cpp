/*
 * Gives the shared program tests their Linux answers: arguments, environment, expected text and
 * paths pass through unchanged, and the rest are fixed values.
 */
#include "tests/program/ProgramUnderTest.h"

#include <csignal>

// The program under test is the Linux executable itself.

namespace codbarras::testing {

std::vector<std::string> ProgramUnderTest::commandLine(const std::vector<std::string>& arguments) {
    return arguments;
}

std::map<std::string, std::string> ProgramUnderTest::environment(
    const std::map<std::string, std::string>& extra) {
    return extra;
}

std::string ProgramUnderTest::lines(const std::string& text) {
    return text;
}

std::string ProgramUnderTest::path(const std::filesystem::path& path) {
    return path.string();
}

std::string ProgramUnderTest::clientLibrary() {
    return "libmariadb.so.3";
}

// The slash makes the dynamic loader try this exact path, whereas a bare name such as the one
// above is searched for in the library directories.
std::string ProgramUnderTest::missingClientLibrary() {
    return "/nonexistent/libmariadb.so.3";
}

std::string ProgramUnderTest::folderSettingsError() {
    return "I/O error 21.";
}

double ProgramUnderTest::patience() {
    return 60;
}

double ProgramUnderTest::timeoutSlack() {
    return 2;
}

// Each entry pairs the signal number with a readable name.
std::vector<ProgramUnderTest::Stop> ProgramUnderTest::stops() {
    return {{SIGTERM, "SIGTERM"}, {SIGINT, "SIGINT"}};
}

double ProgramUnderTest::stopSlack() {
    return 2;
}

std::string ProgramUnderTest::withoutSystemNotes(const std::string& standardError) {
    return standardError;
}

// The argument is ignored: no error output makes a run count as broken by the system.
bool ProgramUnderTest::systemBrokeAtTheEnd(const std::string&) {
    return false;
}

}  // namespace codbarras::testing
