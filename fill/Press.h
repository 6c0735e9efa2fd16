#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "fill/DatabaseComponents.h"
#include "fill/FillRun.h"

namespace codbarras {

// What one press of "Ok" came to. Every shell shows it in its own way; none decides it.
struct PressOutcome {
    enum class Ending {
        Done,         // the walk reached the end: `summary` is the closing words' count
        Interrupted,  // a stop request or a silent server ended it
        Failed,       // an error ended it: `message`
    };
    Ending ending = Ending::Done;
    // As far as the press got: rows written and products passed over.
    FillSummary summary;
    // Interrupted while UPDATEs waited for their answers: the session was given up, and the
    // server may still commit them, so this many more rows may be written.
    std::uint64_t maybeMore = 0;
    // Interrupted by a server silent for this long on one wait, and what the wait was for.
    std::optional<int> silentSeconds;
    std::string waitedFor;
    // Failed: the error's text, its bytes as they came and without the full stop a shell adds.
    std::string message;
    // The record of the rows written (see BarcodeRecord): the file its lines went to last, why
    // the file asked for (or one after it) was passed over for a sibling, if one was, and why
    // the record could not be written, if it could not; the press itself goes on regardless.
    std::filesystem::path recordFile;
    std::string recordPassedOver;
    std::string recordProblem;
};

// The lines the closing words add when the record could not be written, or went to another
// file than the day's (which they name, then say why); empty when neither.
std::string recordNotice(const PressOutcome& outcome);

// One press: the settings file of the current directory, the connection, the fill. A session
// kept from an earlier press that the server closed meanwhile (idle past its wait_timeout, a
// restart overnight) is opened again once, quietly, as long as this press has sent nothing
// that changes data; after an UPDATE of the press, a lost session ends it with its message.
// A press that writes keeps its record in `recordFile`, by default the day's file in the
// user's data folder.
PressOutcome runPress(DatabaseComponents& components, FillMode mode = FillMode::Write,
                      FillObserver* observer = nullptr,
                      const std::optional<std::filesystem::path>& recordFile = std::nullopt);

}  // namespace codbarras
