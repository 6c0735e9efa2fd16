/*
 * Runs one press and turns whatever connecting or filling throws into an ending the caller can
 * read. runPress prepares the record first, joins it with the caller's observer, then connects and
 * fills in a loop that goes round at most twice. Its returns pass through `ended`, which copies
 * the record's state into the outcome for recordNotice to word.
 */
#include "fill/Press.h"

#include <exception>

#include "db/Errors.h"
#include "db/ServerWait.h"
#include "fill/BarcodeRecord.h"
#include "fill/FailureText.h"
#include "osutils/AppendFile.h"

namespace codbarras {

namespace {

// The record of a press that writes; none, and why, when the system names no place for it.
std::optional<BarcodeRecord> recordFor(const DatabaseComponents& components, FillMode mode,
                                       const std::optional<std::filesystem::path>& recordFile,
                                       PressOutcome& outcome) {
    if (mode != FillMode::Write) {
        return std::nullopt;
    }
    try {
        return std::make_optional<BarcodeRecord>(
            recordFile ? *recordFile : BarcodeRecord::dailyFile(std::chrono::system_clock::now()),
            components.connection);
    } catch (const AppendError& error) {
        outcome.recordProblem = error.what();
        return std::nullopt;
    }
}

}  // namespace

std::string recordNotice(const PressOutcome& outcome) {
    if (!outcome.recordProblem.empty()) {
        return "Registro não gravado: " + outcome.recordProblem;
    }
    if (!outcome.recordPassedOver.empty()) {
        // u8string yields char8_t, which std::string does not take, so the UTF-8 bytes are copied
        // over one by one.
        const std::u8string file = outcome.recordFile.u8string();
        return "Registro gravado em outro arquivo: " + std::string(file.begin(), file.end()) +
               "\n" + outcome.recordPassedOver;
    }
    return "";
}

PressOutcome runPress(DatabaseComponents& components, FillMode mode, FillObserver* observer,
                      const std::optional<std::filesystem::path>& recordFile) {
    PressOutcome outcome;
    std::optional<BarcodeRecord> record = recordFor(components, mode, recordFile, outcome);
    BothObservers observers(observer, record ? &*record : nullptr);
    // Read at the end because the record's file and problem can change while rows are written.
    // Without a record, the problem noted by recordFor stays.
    const auto ended = [&] {
        if (record) {
            outcome.recordFile = record->file();
            outcome.recordPassedOver = record->passedOver();
            outcome.recordProblem = record->problem();
        }
        return outcome;
    };
    // Call it only inside a catch block: elsewhere current_exception is null, which messageOf
    // cannot rethrow.
    const auto failed = [&] {
        outcome.ending = PressOutcome::Ending::Failed;
        outcome.message = messageOf(std::current_exception());
        return ended();
    };
    Connection& connection = components.connection;
    const bool wasConnected = connection.connected();
    const std::uint64_t opensBefore = connection.opens();
    bool again = false;            // the second try, on a new session
    bool mayConnectAgain = false;  // the session is the one kept from the last press
    for (;;) {
        try {
            if (again) {
                // The settings applied in the first try still stand, so the file is not read
                // again.
                connection.setConnected(true);
            } else {
                connectWithSettingsFile(connection);
                // Being connected before is not enough, as connecting may have opened a new
                // session. A count of 3 before and 3 after means the kept one; 4 means a new one,
                // whose loss ends the press.
                mayConnectAgain = wasConnected && connection.opens() == opensBefore;
            }
            fillBarcodes(components, mode, &observers, outcome.summary);
            return ended();
        } catch (const DatabaseError& error) {
            // Looks at UPDATEs sent, not rows written: one without an answer may still have
            // changed the table.
            const bool nothingChanged = outcome.summary.updatesSent == 0;
            if (!(error.sessionLost() && mayConnectAgain && nothingChanged)) {
                return failed();
            }
        } catch (const ServerSilent& silent) {
            outcome.ending = PressOutcome::Ending::Interrupted;
            outcome.silentSeconds = silent.seconds();
            outcome.waitedFor = silent.waitedFor();
            outcome.maybeMore = outcome.summary.maybeWritten;
            return ended();
        } catch (const Cancelled&) {
            outcome.ending = PressOutcome::Ending::Interrupted;
            outcome.maybeMore = outcome.summary.maybeWritten;
            return ended();
        } catch (...) {
            return failed();
        }
        // The kept session was lost before this press changed anything: once more on a new one.
        again = true;
        mayConnectAgain = false;
        // The walk adds to these counts, so 3 negative codes passed over in both tries would
        // otherwise show as 6.
        outcome.summary = FillSummary();
    }
}

}  // namespace codbarras
