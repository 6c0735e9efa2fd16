#include "osutils/Console.h"

namespace codbarras {

// A terminal shows the bytes as its locale says; nothing to set.
ConsoleOutput::ConsoleOutput() = default;
ConsoleOutput::~ConsoleOutput() = default;

}  // namespace codbarras
