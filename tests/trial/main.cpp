// press_trial: random tables, random presses on one set of the program's components, and other
// sessions that interfere between and during the presses; after every press the oracle checks
// what the table holds, what the press said and what the program sent.
//
//   press_trial --seconds S   fresh seeds for S seconds; every failing seed with its account
//   press_trial --seed N      the case of seed N, with its account, whatever its verdict
//
// Exits 1 when any case failed. Needs the test server (CODBARRAS_TEST_SERVER_DIR).

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>

#include "fill/DatabaseComponents.h"
#include "fill/FillRun.h"
#include "fill/Press.h"
#include "tests/support/TestServer.h"
#include "tests/support/WorkingDirectory.h"
#include "tests/trial/Oracle.h"
#include "tests/trial/OtherSessions.h"
#include "tests/trial/Plan.h"
#include "tests/trial/StopWaiter.h"

namespace codbarras::trial {

namespace {

// What every case shares: the database, and the server's global settings as they were.
struct Trial {
    std::string database;
    std::string sqlMode;
    std::string lockWait;
    AdminSession* root = nullptr;
};

// The program's sessions of one case: a short wait on row locks, and CHAR values read padded
// when the case asks; the server's settings come back when the case ends.
class GlobalSettings {
public:
    GlobalSettings(const Trial& trial, const TableShape& shape) : trial_(trial) {
        trial_.root->execute("SET GLOBAL innodb_lock_wait_timeout = 2");
        if (shape.padCharMode) {
            const std::string mode = trial_.sqlMode.empty() ? "" : trial_.sqlMode + ",";
            trial_.root->execute("SET GLOBAL sql_mode = '" + mode + "PAD_CHAR_TO_FULL_LENGTH'");
        }
    }
    ~GlobalSettings() {
        trial_.root->tryExecute("SET GLOBAL innodb_lock_wait_timeout = " + trial_.lockWait);
        trial_.root->tryExecute("SET GLOBAL sql_mode = '" + trial_.sqlMode + "'");
    }
    GlobalSettings(const GlobalSettings&) = delete;
    GlobalSettings& operator=(const GlobalSettings&) = delete;

private:
    const Trial& trial_;
};

std::string outcomeText(const PressOutcome& outcome) {
    switch (outcome.ending) {
        case PressOutcome::Ending::Done: {
            // The closing words on one line of the account.
            std::string words = closingMessage(outcome.summary);
            std::replace(words.begin(), words.end(), '\n', '/');
            return "Done (\"" + words + "\"), " + std::to_string(outcome.summary.written) +
                   " written";
        }
        case PressOutcome::Ending::Interrupted:
            return "Interrupted" +
                   (outcome.silentSeconds ? " (silent " + std::to_string(*outcome.silentSeconds) +
                                                " s, waiting for " + outcome.waitedFor + ")"
                                          : std::string()) +
                   ", " + std::to_string(outcome.summary.written) + " written, maybe " +
                   std::to_string(outcome.maybeMore) + " more";
        case PressOutcome::Ending::Failed:
            return "Failed: \"" + outcome.message + "\", " +
                   std::to_string(outcome.summary.written) + " written";
    }
    return "?";
}

void describeRows(std::ostream& out, const TableState& rows, const char* indent) {
    for (const auto& [rid, product] : rows) {
        out << indent << "rid " << rid << " " << describe(product) << "\n";
    }
}

std::set<int> serverWaiting(AdminSession& admin) {
    std::set<int> rids;
    for (const testing::Row& row :
         admin.rows("SELECT rid FROM produto WHERE CodigoBarra = '0000000000000'")) {
        rids.insert(std::stoi(*row[0]));
    }
    return rids;
}

// One case; its account goes to `out`. True when every check held.
bool runCase(const Trial& trial, std::uint64_t seed, std::ostream& out) {
    const CasePlan plan = makePlan(seed);
    const TableShape& shape = plan.table.shape;
    out << "seed " << seed << "\n  " << shape.createStatement() << "\n";
    if (shape.padCharMode) {
        out << "  the program's sessions read CHAR padded (PAD_CHAR_TO_FULL_LENGTH)\n";
    }
    if (plan.tillTrigger) {
        out << "  the till's trigger is on produto\n";
    }
    auto admin = otherSession(trial.database, trial.sqlMode);
    auto lockHolder = otherSession(trial.database, trial.sqlMode);
    admin->execute("DROP TABLE IF EXISTS produto, trial_till");
    admin->execute("DROP PROCEDURE IF EXISTS trial_till_write");
    const TableState start = createProduto(*admin, plan.table);
    if (plan.tillTrigger) {
        installTill(*admin);
    }
    out << "  rows (" << start.size() << " of " << plan.table.rows.size()
        << " planned; a unique index refused the others):\n";
    describeRows(out, start, "    ");

    GlobalSettings settings(trial, shape);
    GeneralLog log;
    Ledger ledger;
    Oracle oracle(shape);
    DatabaseComponents program;
    for (int i = 0; i < static_cast<int>(plan.presses.size()); ++i) {
        const PressPlan& press = plan.presses[static_cast<std::size_t>(i)];
        out << "  press " << i + 1 << ": " << describe(press) << "\n";
        for (const Action& action : press.before) {
            out << "    before it: " << describe(action) << ": "
                << perform(*admin, action, {ledger, log, i, false}) << "\n";
        }
        if (press.sleepCode) {
            setSleepCode(*admin, press.sleepCode);
        }
        PressRecord record;
        record.press = i;
        record.before = readProduto(*admin);
        const std::size_t mark = log.programStatements().size();
        {
            DuringPress during(press, trial.database, trial.sqlMode, *lockHolder, ledger, i, log);
            {
                StopWaiter waiter(press.stop);
                record.outcome = runPress(program);
            }
            during.finish(*admin);
            for (const std::string& note : during.notes()) {
                out << "    during it: " << note << "\n";
            }
            record.killRaced = during.killRaced();
        }
        if (press.sleepCode) {
            setSleepCode(*admin, std::nullopt);
        }
        record.after = readProduto(*admin);
        record.during = ledger.ofPress(i, true);
        const std::vector<std::string> statements = log.programStatements();
        record.statements.assign(statements.begin() + static_cast<std::ptrdiff_t>(mark),
                                 statements.end());
        record.serverWaiting = serverWaiting(*admin);
        const std::vector<std::string> faults = oracle.check(record);
        out << "    -> " << outcomeText(record.outcome) << "; the rows show "
            << oracle.rowsWritten() << " written by the program\n";
        if (!faults.empty()) {
            for (const std::string& fault : faults) {
                out << "  FAULT: " << fault << "\n";
            }
            out << "  the table after press " << i + 1 << ":\n";
            describeRows(out, record.after, "    ");
            out << "  the program's statements in press " << i + 1 << ":\n";
            for (const std::string& statement : record.statements) {
                out << "    " << statement << "\n";
            }
            return false;
        }
    }
    return true;
}

enum class Verdict { Passed, Failed, TrialFailed };

Verdict runCaseReporting(const Trial& trial, std::uint64_t seed, std::ostream& out) {
    try {
        return runCase(trial, seed, out) ? Verdict::Passed : Verdict::Failed;
    } catch (const std::exception& error) {
        out << "  the trial itself failed: " << error.what() << "\n";
        return Verdict::TrialFailed;
    }
}

struct Options {
    std::optional<std::uint64_t> seed;
    std::optional<double> seconds;
};

std::optional<Options> readOptions(int argc, char** argv) {
    Options options;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string name = argv[i];
        const std::string value = argv[i + 1];
        if (name == "--seed") {
            options.seed = std::stoull(value);
        } else if (name == "--seconds") {
            options.seconds = std::stod(value);
        } else {
            return std::nullopt;
        }
    }
    if (argc % 2 == 0 || options.seed.has_value() == options.seconds.has_value()) {
        return std::nullopt;
    }
    return options;
}

int run(const Options& options) {
    // A database of this process's own, so that a replay beside a running trial stays apart.
    testing::TestDatabase database("trial_press_" + std::to_string(getpid()));
    testing::WorkingDirectory directory;
    directory.writeSettingsFor(database.name());
    AdminSession root(database.name());
    root.execute("SET SESSION sql_log_off = 1");
    Trial trial{database.name(), root.scalar("SELECT @@GLOBAL.sql_mode"),
                root.scalar("SELECT @@GLOBAL.innodb_lock_wait_timeout"), &root};

    if (options.seed) {
        const bool passed = runCaseReporting(trial, *options.seed, std::cout) == Verdict::Passed;
        std::cout << (passed ? "passed" : "FAILED") << std::endl;
        return passed ? 0 : 1;
    }
    using Clock = std::chrono::steady_clock;
    const auto deadline =
        Clock::now() + std::chrono::milliseconds(static_cast<long long>(*options.seconds * 1000));
    std::random_device device;
    int cases = 0;
    int failed = 0;
    // The trial failing by itself case after case means the server or its database is gone:
    // more cases would only repeat that.
    int trialFailedInARow = 0;
    while (Clock::now() < deadline && trialFailedInARow < 5) {
        const std::uint64_t seed = (static_cast<std::uint64_t>(device()) << 32) ^ device();
        std::ostringstream account;
        ++cases;
        const Verdict verdict = runCaseReporting(trial, seed, account);
        trialFailedInARow = verdict == Verdict::TrialFailed ? trialFailedInARow + 1 : 0;
        if (verdict != Verdict::Passed) {
            ++failed;
            std::cout << "FAILED " << account.str() << std::endl;
        }
    }
    std::cout << "press_trial: " << cases << " cases, " << failed << " failed" << std::endl;
    return failed == 0 ? 0 : 1;
}

}  // namespace

}  // namespace codbarras::trial

int main(int argc, char** argv) {
    const auto options = codbarras::trial::readOptions(argc, argv);
    if (!options) {
        std::cerr << "usage: press_trial --seconds S | --seed N\n";
        return 2;
    }
    try {
        return codbarras::trial::run(*options);
    } catch (const std::exception& error) {
        std::cerr << "press_trial: " << error.what() << "\n";
        return 1;
    }
}
