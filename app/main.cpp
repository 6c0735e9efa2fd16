/*
 * Tries the command line first; without an exit code from it, the desktop runs.
 */
#include "app/Application.h"
#include "headless/CommandLine.h"

int main(int argc, char** argv) {
    if (const auto exitCode = codbarras::runFromCommandLine(argc, argv)) {
        return *exitCode;
    }
    return codbarras::runDesktop(argc, argv);
}
