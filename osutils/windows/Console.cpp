#include "osutils/Console.h"

#include <windows.h>

namespace codbarras {

// GetConsoleOutputCP() is 0 without a console: output to a file or a pipe passes as bytes.
ConsoleOutput::ConsoleOutput() : previousCodePage_(::GetConsoleOutputCP()) {
    if (previousCodePage_ != 0) {
        ::SetConsoleOutputCP(CP_UTF8);
    }
}

ConsoleOutput::~ConsoleOutput() {
    if (previousCodePage_ != 0) {
        ::SetConsoleOutputCP(previousCodePage_);
    }
}

}  // namespace codbarras
