/*
 * Turns the end of a run into the text the tests compare: press reads it from the outcome that
 * runPress returns, while run calls fillBarcodes directly and turns a standard exception into its
 * message.
 */
#include "tests/support/Press.h"

#include <exception>

#include "fill/Press.h"
#include "fill/ShellText.h"

namespace codbarras::testing {

std::string press(DatabaseComponents& program) {
    const PressOutcome outcome = runPress(program);
    switch (outcome.ending) {
        case PressOutcome::Ending::Done:
            return closingMessage(outcome.summary);
        case PressOutcome::Ending::Interrupted:
            return interruptedMessage(outcome.summary.written, outcome.maybeMore);
        case PressOutcome::Ending::Failed:
            // The error's text is already in the outcome and is returned after the switch.
            break;
    }
    return outcome.message;
}

std::string run(DatabaseComponents& program) {
    try {
        FillSummary summary;
        fillBarcodes(program, FillMode::Write, nullptr, summary);
        return closingMessage(summary);
    } catch (const std::exception& error) {
        return error.what();
    }
}

}  // namespace codbarras::testing
