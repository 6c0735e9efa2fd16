#include "tests/support/Press.h"

#include <exception>

namespace codbarras::testing {

std::string press(DatabaseComponents& program) {
    try {
        connectWithSettingsFile(program.connection);
    } catch (const std::exception& error) {
        return error.what();
    }
    return run(program);
}

std::string run(DatabaseComponents& program) {
    try {
        const FillSummary summary =
            fillBarcodes(program.produto, program.codigo, program.filial, program.codigoBarra);
        return closingMessage(summary);
    } catch (const std::exception& error) {
        return error.what();
    }
}

}  // namespace codbarras::testing
