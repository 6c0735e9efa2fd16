#include "osutils/Console.h"

#include <unistd.h>

#include <cerrno>
#include <iostream>

namespace codbarras {

namespace {

void writeAll(int file, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(file, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return;  // a closed output is not the run's failure
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
}

}  // namespace

// A terminal shows the bytes as its locale says.
void writeOut(std::string_view text) {
    std::cout.flush();
    writeAll(STDOUT_FILENO, text);
}

void writeError(std::string_view text) {
    std::cerr.flush();
    writeAll(STDERR_FILENO, text);
}

ConsoleOutput::ConsoleOutput() = default;
ConsoleOutput::~ConsoleOutput() = default;

void attachParentConsole() {}

}  // namespace codbarras
