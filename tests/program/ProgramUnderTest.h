#pragma once

#include <filesystem>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "tests/program/Process.h"

namespace codbarras::testing {

// What the shared program tests need to know of the program they run: the Linux executable
// (program/LinuxProgram.cpp) or the console companion codbarras.com under Wine
// (wine/WineProgram.cpp). Each test executable links one of the two, so a behaviour is written
// once and checked on both systems.
struct ProgramUnderTest {
    // The command line that runs the program with these arguments (after the executable
    // Process starts), and the environment it needs besides the test's own.
    static std::vector<std::string> commandLine(const std::vector<std::string>& arguments);
    static std::map<std::string, std::string> environment(
        const std::map<std::string, std::string>& extra);

    // `text`, written with "\n", as the program writes it: a Windows console program ends its
    // lines with CR LF.
    static std::string lines(const std::string& text);
    // A path of the test's as the program names it.
    static std::string path(const std::filesystem::path& path);
    // The end of the client library's file name as --check names the library it loaded.
    static std::string clientLibrary();
    // A client library file that does not exist, for CODBARRAS_CLIENT_LIBRARY.
    static std::string missingClientLibrary();
    // The settings file's error when quintrel.txt is a folder.
    static std::string folderSettingsError();

    // Seconds a run of a few rows may take, start-up included (Wine starts slowly).
    static double patience();
    // Seconds beyond --timeout within which a silent server's run ends.
    static double timeoutSlack();

    // A request to stop that the system sends a program without a window, as a signal to the
    // program's process.
    struct Stop {
        int signal;
        std::string name;  // as the operator knows it, in letters, digits and underscores

        // A test's parameter goes by its name.
        friend void PrintTo(const Stop& stop, std::ostream* out) { *out << stop.name; }
    };
    // Every such request of the system: SIGTERM and SIGINT on Linux; under Wine a SIGINT,
    // which Wine hands to the console's control handler as Ctrl+C.
    static std::vector<Stop> stops();
    // Seconds within which a stopped run ends.
    static double stopSlack();
    // Standard error without what the system itself adds when a stop meets the program's
    // end: Wine starts a thread for the console's control handler, and one that comes as the
    // process ends says "wine client error:..." instead.
    static std::string withoutSystemNotes(const std::string& standardError);
    // Whether the system itself broke the process as it ended, saying so on standard error:
    // never on Linux; under Wine a SIGINT that comes as the process ends sometimes corrupts
    // the heap of Wine's own code (glibc's "corrupted double-linked list"), and the process
    // then hangs or ends with an exit code of Wine's.
    static bool systemBrokeAtTheEnd(const std::string& standardError);
};

// One run of the program under test, started in `directory`.
class ProgramRun : public Process {
public:
    ProgramRun(const std::vector<std::string>& arguments, const std::filesystem::path& directory,
               const std::map<std::string, std::string>& environment = {})
        : Process(ProgramUnderTest::commandLine(arguments), directory,
                  ProgramUnderTest::environment(environment)) {}

    // Waits the system's patience for the end.
    bool waitForExit() { return Process::waitForExit(ProgramUnderTest::patience()); }
    using Process::waitForExit;
};

}  // namespace codbarras::testing
