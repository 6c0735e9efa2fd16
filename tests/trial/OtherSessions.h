#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/TestServer.h"
#include "tests/trial/Plan.h"
#include "tests/trial/TrialTable.h"

namespace codbarras::trial {

using testing::GeneralLog;

// A row another session wrote, as that session saw it in its own transaction: what the row
// held when it was locked and what it held after. So the oracle knows, whatever the timing,
// which changes were not the program's.
struct OtherWrite {
    int press = 0;             // the press it came during, or (between presses) before
    bool duringPress = false;  //
    int rid = 0;
    bool inserted = false;
    std::optional<std::string> was;  // the barcode found (not for an inserted row)
    Product now;
};

// The other sessions' writes, in the order they committed; sessions on other threads add to it.
class Ledger {
public:
    void add(OtherWrite write);
    std::vector<OtherWrite> ofPress(int press, bool duringPress) const;

private:
    mutable std::mutex mutex_;
    std::vector<OtherWrite> writes_;
};

// A session of the trial's own, as root: kept out of the general log, with the server's
// usual sql_mode whatever the program's sessions get, and bounded waits on locks.
std::unique_ptr<AdminSession> otherSession(const std::string& database, const std::string& sqlMode);

// The till's trigger: on the program's UPDATE (the program's login only) it calls a procedure
// that refuses the write for one code (SIGNAL) or sleeps for another, as table trial_till says.
void installTill(AdminSession& session);
void setSleepCode(AdminSession& session, std::optional<std::int64_t> code);

// The row a pick names among the rows the table holds now; none in an empty table.
std::optional<int> pickRow(AdminSession& session, std::uint64_t pick);

// Where an action is recorded: the ledger, the press it belongs to, and the general log that
// names the program's sessions.
struct Interference {
    Ledger& ledger;
    const GeneralLog& log;
    int press;
    bool duringPress;
};

// Carries out `action` on `session`, writes what it changed to the ledger, and says what
// happened, for the case's account.
std::string perform(AdminSession& session, const Action& action, const Interference& where);

// Waits until no session of the program runs a statement (an abandoned UPDATE that the server
// still carries out, a killed one on its way out). False when one still runs.
bool programIdle(AdminSession& session, const GeneralLog& log, int seconds);

// What other sessions do while one press runs: a row lock held through it, and a session on
// a thread of its own that acts once the program got that far, or kills the program's
// session while its UPDATE waits on the lock.
class DuringPress {
public:
    DuringPress(const PressPlan& plan, const std::string& database, const std::string& sqlMode,
                AdminSession& lockHolder, Ledger& ledger, int press, const GeneralLog& log);
    ~DuringPress();
    DuringPress(const DuringPress&) = delete;
    DuringPress& operator=(const DuringPress&) = delete;

    // After the press: the lock lets go as planned, the thread ends, and the program's
    // statements still running on the server end. Throws when one never ends.
    void finish(AdminSession& admin);
    // What happened, for the account.
    const std::vector<std::string>& notes() const { return notes_; }
    // The program's session was killed at a moment the trial does not choose: an UPDATE
    // the server carried out may have lost its answer.
    bool killRaced() const { return killRaced_; }

private:
    void watch();
    bool reached() const;
    void releaseLock();

    const PressPlan& plan_;
    AdminSession& lockHolder_;
    bool locked_ = false;
    Ledger& ledger_;
    int press_;
    const GeneralLog& log_;
    std::size_t statementsBefore_;
    std::unique_ptr<AdminSession> session_;
    std::atomic<bool> pressOver_{false};
    std::atomic<bool> killRaced_{false};
    std::mutex notesMutex_;
    std::vector<std::string> notes_;
    std::thread thread_;
};

// Statements of a general-log entry: a batch of several is split at the semicolons outside
// quotes.
std::vector<std::string> splitStatements(const std::string& text);

}  // namespace codbarras::trial
