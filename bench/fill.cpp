// The program's own fill run, through its libraries: what `codbarras --run` does, without
// the window toolkit that the executable also loads.
#include <exception>
#include <iostream>

#include "fill/FillRun.h"

int main() {
    codbarras::DatabaseComponents components;
    try {
        codbarras::connectWithSettingsFile(components.connection);
        codbarras::FillSummary summary;
        codbarras::fillBarcodes(components, codbarras::FillMode::Write, nullptr, summary);
        std::cout << codbarras::closingMessage(summary) << '\n';
        return 0;
    } catch (const std::exception& error) {
        std::cerr << error.what() << '\n';
        return 1;
    }
}
