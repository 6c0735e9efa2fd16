#pragma once

#include <optional>

namespace codbarras {

// The program without a window, for scripts and scheduled jobs:
//   --run      one fill run, exactly as a press on "Ok": the closing text on standard output
//              and exit code 0, or the error on standard error and exit code 1;
//   --dry-run  reads the table and lists the barcodes a run would write, writing nothing;
//   --help, --version.
// Returns the exit code, or nothing when the command line asks for the desktop program.
std::optional<int> runFromCommandLine(int argc, char** argv);

}  // namespace codbarras
