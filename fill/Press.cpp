#include "fill/Press.h"

#include <exception>

#include "db/Errors.h"
#include "db/ServerWait.h"
#include "fill/FailureText.h"

namespace codbarras {

PressOutcome runPress(DatabaseComponents& components, FillMode mode, FillObserver* observer) {
    PressOutcome outcome;
    const auto failed = [&] {
        outcome.ending = PressOutcome::Ending::Failed;
        outcome.message = messageOf(std::current_exception());
        return outcome;
    };
    Connection& connection = components.connection;
    const bool wasConnected = connection.connected();
    const std::uint64_t opensBefore = connection.opens();
    bool again = false;            // the second try, on a new session
    bool mayConnectAgain = false;  // the session is the one kept from the last press
    for (;;) {
        try {
            if (again) {
                connection.setConnected(true);
            } else {
                connectWithSettingsFile(connection);
                mayConnectAgain = wasConnected && connection.opens() == opensBefore;
            }
            fillBarcodes(components, mode, observer, outcome.summary);
            return outcome;
        } catch (const DatabaseError& error) {
            const bool nothingChanged = outcome.summary.updatesSent == 0;
            if (!(error.sessionLost() && mayConnectAgain && nothingChanged)) {
                return failed();
            }
        } catch (const ServerSilent& silent) {
            outcome.ending = PressOutcome::Ending::Interrupted;
            outcome.silentSeconds = silent.seconds();
            outcome.waitedFor = silent.waitedFor();
            outcome.maybeMore = outcome.summary.unanswered;
            return outcome;
        } catch (const Cancelled&) {
            outcome.ending = PressOutcome::Ending::Interrupted;
            outcome.maybeMore = outcome.summary.unanswered;
            return outcome;
        } catch (...) {
            return failed();
        }
        // The kept session was lost before this press changed anything: once more on a new one.
        again = true;
        mayConnectAgain = false;
        outcome.summary = FillSummary();
    }
}

}  // namespace codbarras
