#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace codbarras {

// What the command line asks of the program.
struct CommandLineRequest {
    enum class Action { Desktop, Run, DryRun, Help, Version, BadUsage };
    Action action = Action::Desktop;
    // For BadUsage: what is wrong, as standard error shows it.
    std::string problem;
};

// Reads the arguments after the program's name. The window toolkit's own options are Qt's
// wherever they stand, together with the value of those that take one ("-style Fusion",
// "-platform offscreen", "-display :1"): every argument with a single dash, and the
// toolkit's options also in the double-dash form Qt accepts. What is left is ours: nothing
// (the desktop program) or one of --run, --dry-run, --help, --version.
CommandLineRequest parseCommandLine(const std::vector<std::string_view>& arguments);

// The program without a window, for scripts and scheduled jobs:
//   --run      one fill run, exactly as a press on "Ok": the closing text on standard output
//              and exit code 0, or the error on standard error and exit code 1;
//   --dry-run  reads the table and lists the barcodes a run would write, writing nothing;
//   --help, --version.
// Returns the exit code, or nothing when the command line asks for the desktop program.
std::optional<int> runFromCommandLine(int argc, char** argv);

}  // namespace codbarras
