#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace codbarras {

// The usage's paragraph for the Qt window.
inline constexpr std::string_view kQtOptionsNote =
    "The window toolkit's own options (-platform offscreen, -style Fusion, -display :1, ...)\n"
    "are passed to Qt.\n";

// What the command line asks of the program.
struct CommandLineRequest {
    enum class Action { Desktop, Run, DryRun, Check, Help, Version, BadUsage };
    Action action = Action::Desktop;
    // For BadUsage: what is wrong, as standard error shows it.
    std::string problem;
    // For Run and DryRun: how long the server may stay silent on one wait (--timeout).
    int timeoutSeconds = kDefaultTimeoutSeconds;
    // For Run and Check: the record's file (--record), instead of the day's file.
    std::optional<std::string> recordFile{};

    static constexpr int kDefaultTimeoutSeconds = 300;
    static constexpr int kLongestTimeoutSeconds = 86400;
};

// Reads the arguments after the program's name. The window toolkit's own options are Qt's
// wherever they stand, together with the value of those that take one ("-style Fusion",
// "-platform offscreen", "-display :1"): every argument with a single dash, and the
// toolkit's options also in the double-dash form Qt accepts. What is left is ours: nothing
// (the desktop program) or one of --run, --dry-run, --check, --help, --version; --run and
// --dry-run may come with --timeout SECONDS (or --timeout=SECONDS), --run and --check with
// --record FILE (or --record=FILE).
CommandLineRequest parseCommandLine(const std::vector<std::string_view>& arguments);

// The program without a window, for scripts and scheduled jobs:
//   --run      one fill run, exactly as a press on "Ok": the closing text and the count of
//              barcodes written on standard output and exit code 0, or the error on standard
//              error and exit code 1; the rows written go to the record (--record names its
//              file);
//   --dry-run  reads the table and lists the barcodes a run would write, writing nothing;
//   with either, a server silent for --timeout seconds on one wait ends the run with exit
//   code 1 and a line naming the wait;
//   --check    says what a press would meet: the settings file, the client library, the
//              server and table produto; exit code 0 when a press would work, else 1;
//   --help, --version.
// A termination request (SIGTERM or SIGINT; on Windows Ctrl+C, Ctrl+Break, the console
// closing) is the program's own from the start of a run or a check to the process's end:
// before the press it ends the run as interrupted, during it the press stops, and after it
// the closing words and the exit code are the press's.
// Returns the exit code, or nothing when the command line asks for the desktop program.
// `toolkitNote` is the usage's paragraph on the window toolkit's options, if any.
std::optional<int> runFromCommandLine(int argc, char** argv,
                                      std::string_view toolkitNote = kQtOptionsNote);

}  // namespace codbarras
