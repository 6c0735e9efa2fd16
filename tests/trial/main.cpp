// press_trial: random tables, random presses on one set of the program's components, and other
// sessions that interfere between and during the presses; after every press the oracle checks
// what the table holds, what the press said and what the program sent.
//
//   press_trial --seconds S   fresh seeds for S seconds; every failing seed with its account
//   press_trial --seed N      the case of seed N, with its account, whatever its verdict
//
// Exits 1 when any case failed. Needs the test server (CODBARRAS_TEST_SERVER_DIR).

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "fill/DatabaseComponents.h"
#include "fill/FillRun.h"
#include "fill/Press.h"
#include "tests/program/Process.h"
#include "tests/support/LoggedWrites.h"
#include "tests/support/TestServer.h"
#include "tests/support/WorkingDirectory.h"
#include "tests/trial/Oracle.h"
#include "tests/trial/OtherSessions.h"
#include "tests/trial/Plan.h"
#include "tests/trial/StopWaiter.h"

namespace codbarras::trial {

namespace {

// Rids from here up belong to bulk rows. addBulkRows starts its numbering here and describeRows
// uses the same border to fold those rows into a count, so planned rows must keep smaller rids.
constexpr int kFirstBulkRid = 10000;

// What every case shares: the database, the folder the program runs in, and the server's
// global settings as they were.
struct Trial {
    // The settings are kept as the text the server gave, ready to be pasted back into a SET GLOBAL
    // statement.
    std::string database;
    std::filesystem::path directory;
    std::string sqlMode;
    std::string lockWait;
    std::string autocommit;
    // Already an SQL literal, since run reads it through QUOTE(). It goes into the restoring
    // statement without added quotes, and an unset value comes back as the word NULL.
    std::string initConnect;
    std::string mostPacketBytes;
    // Not owned: it points to the session that is a local of run, which outlives every case.
    AdminSession* root = nullptr;
};

// The program's sessions of one case: a short wait on row locks, CHAR values read padded, the
// autocommit and the packet limit the case asks; the server's settings come back when the case
// ends.
class GlobalSettings {
public:
    // SET GLOBAL changes what later sessions start with and leaves open ones as they are. So this
    // must be constructed before the program's components and after the sessions that should keep
    // the server's own values.
    GlobalSettings(const Trial& trial, const CasePlan& plan) : trial_(trial) {
        trial_.root->execute("SET GLOBAL innodb_lock_wait_timeout = 2");
        if (plan.table.shape.padCharMode) {
            // The mode is added to those in force, with a comma only when there are some:
            // "ANSI_QUOTES" becomes "ANSI_QUOTES,PAD_CHAR_TO_FULL_LENGTH", while an empty mode
            // becomes the new one alone.
            const std::string mode = trial_.sqlMode.empty() ? "" : trial_.sqlMode + ",";
            trial_.root->execute("SET GLOBAL sql_mode = '" + mode + "PAD_CHAR_TO_FULL_LENGTH'");
        }
        if (plan.autocommit == Autocommit::OffGlobally) {
            trial_.root->execute("SET GLOBAL autocommit = 0");
        } else if (plan.autocommit == Autocommit::OffInitConnect) {
            // runCase leaves this statement out of the program's requests by comparing its exact
            // text, so the two spellings must change together.
            trial_.root->execute("SET GLOBAL init_connect = 'SET autocommit=0'");
        }
        // Zero means the case keeps the server's own limit.
        if (plan.mostPacketBytes > 0) {
            trial_.root->execute("SET GLOBAL max_allowed_packet = " +
                                 std::to_string(plan.mostPacketBytes));
        }
    }
    // Puts back all five settings whether or not the case changed them. Being a destructor, it
    // also covers a case that stops at a fault or leaves by an exception, so the next case starts
    // from the same server.
    ~GlobalSettings() {
        trial_.root->tryExecute("SET GLOBAL innodb_lock_wait_timeout = " + trial_.lockWait);
        trial_.root->tryExecute("SET GLOBAL sql_mode = '" + trial_.sqlMode + "'");
        trial_.root->tryExecute("SET GLOBAL autocommit = " + trial_.autocommit);
        trial_.root->tryExecute("SET GLOBAL init_connect = " + trial_.initConnect);
        trial_.root->tryExecute("SET GLOBAL max_allowed_packet = " + trial_.mostPacketBytes);
    }
    // A copy would restore the settings when it died, possibly in the middle of a case that still
    // needs them.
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
        // The silence is told only when it was measured. The count in "maybe N more" is kept apart
        // from the rows known to be written.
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
    // Reached only by a value outside the enumerators; the switch has no default case.
    return "?";
}

// The rows of the case's own, and a count of the bulk rows.
void describeRows(std::ostream& out, const TableState& rows, const char* indent) {
    // The map is ordered by rid, so the case's own rows are printed first and the bulk rows, all
    // numbered higher, end up in the one closing line.
    std::size_t bulk = 0;
    std::size_t bulkWaiting = 0;
    for (const auto& [rid, product] : rows) {
        if (rid >= kFirstBulkRid) {
            ++bulk;
            // An exact comparison of bytes: a NULL barcode, or a placeholder read with trailing
            // blanks, is not counted here even if the server would call it equal.
            bulkWaiting += product.barcode == kPlaceholder ? 1 : 0;
            continue;
        }
        out << indent << "rid " << rid << " " << describe(product) << "\n";
    }
    if (bulk > 0) {
        out << indent << "and " << bulk << " bulk rows from rid " << kFirstBulkRid << ", "
            << bulkWaiting << " of them holding the placeholder\n";
    }
}

// The bulk rows: products 1 on (1901 on for YEAR) with branch 1, as many as the code's type
// holds; a unique index refuses some.
void addBulkRows(AdminSession& admin, const CasePlan& plan) {
    // The codes wrap when the type holds fewer than the rows asked. With a high of 127 and 300
    // rows the span is 127, so seq 127 gets code 127 and seq 128 gets 1 + 127 MOD 127 = 1 again.
    // Subtracting before adding keeps the sum in range even for the largest 64-bit high.
    const CodeType& type = plan.table.shape.codigo;
    const std::int64_t first = type.sql == "YEAR" ? 1901 : 1;
    const std::int64_t span = std::min<std::int64_t>(type.high - first + 1, plan.bulkRows);
    // seq_1_to_N is MariaDB's virtual sequence table, which yields N rows without a loop of
    // inserts. IGNORE turns a duplicate key into a skipped row, so the caller must read the table
    // again to learn which rows exist.
    admin.execute("INSERT IGNORE INTO produto (rid, Codigo, Filial, CodigoBarra) SELECT " +
                  std::to_string(kFirstBulkRid - 1) + " + seq, " + std::to_string(first) +
                  " + (seq - 1) MOD " + std::to_string(span) +
                  ", 1, '0000000000000' FROM seq_1_to_" + std::to_string(plan.bulkRows));
}

// Without a key the program knows, a trigger that keeps one waiting twin's placeholder against
// the program's UPDATE; the twin's rid, or none when the table has no waiting twins.
std::optional<int> keepOneTwin(AdminSession& admin, const TableState& rows, const Oracle& oracle) {
    // Takes the first pair in rid order whose earlier row waits, and protects the later row of the
    // pair. Rows with a NULL or negative code are passed over.
    for (auto first = rows.begin(); first != rows.end(); ++first) {
        if (!oracle.waits(first->second.barcode) || !first->second.codigo ||
            *first->second.codigo < 0) {
            continue;
        }
        // Two empty optionals compare equal, so rows with a NULL branch count as twins here,
        // although NULL = NULL is not true in SQL.
        for (auto twin = std::next(first); twin != rows.end(); ++twin) {
            if (twin->second.codigo == first->second.codigo &&
                twin->second.filial == first->second.filial &&
                twin->second.barcode == first->second.barcode) {
                // The condition tests USER(), the account the client connected with, because
                // CURRENT_USER() inside a trigger names its definer. Updates by other accounts
                // pass unchanged. The trigger needs no removal of its own: dropping the table
                // drops it too.
                admin.execute(
                    "CREATE TRIGGER trial_keep BEFORE UPDATE ON produto FOR EACH ROW"
                    " IF OLD.rid = " +
                    std::to_string(twin->first) +
                    " AND SUBSTRING_INDEX(USER(), '@', 1) = 'codbarras'"
                    " THEN SET NEW.CodigoBarra = OLD.CodigoBarra; END IF");
                return twin->first;
            }
        }
    }
    return std::nullopt;
}

// The record file's lines after its header; empty when the press made none.
std::vector<RecordEntry> readRecordFile(const std::filesystem::path& file, std::string& problem) {
    // A missing file gives no entries and no problem. A malformed line sets the problem and ends
    // the reading, but the entries before it are still returned.
    std::vector<RecordEntry> entries;
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        return entries;
    }
    std::string line;
    bool header = true;
    while (std::getline(in, line)) {
        // getline takes off the LF only, so a whole line must still end in CR. The header is held
        // to this as well.
        if (line.empty() || line.back() != '\r') {
            problem = "a line without its CR LF: " + line;
            return entries;
        }
        line.pop_back();
        // True on the first pass only, which skips the header and clears the flag in one step.
        if (std::exchange(header, false)) {
            continue;
        }
        // Starting with one empty field makes n separators give n + 1 fields, so "a;;b" becomes
        // "a", "" and "b". Quotes are not interpreted: a ';' inside a later column only adds
        // fields past the seventh, which is why the check below asks for at least seven rather
        // than exactly seven.
        std::vector<std::string> fields(1);
        for (const char c : line) {
            if (c == ';') {
                fields.emplace_back();
            } else {
                fields.back() += c;
            }
        }
        // Seven fields, then the row's other columns (quoted where they hold a ';').
        if (fields.size() < 7) {
            problem = "a line without seven fields: " + line;
            return entries;
        }
        entries.push_back({fields[3], fields[4], fields[5], fields[6]});
    }
    return entries;
}

// The program's UPDATEs the server's log holds since `log` began.
std::size_t updatesSent(const GeneralLog& log) {
    std::size_t updates = 0;
    for (const std::string& statement : log.programStatements()) {
        // rfind with position 0 can match only at the start, so this tests the prefix and does not
        // search the whole statement.
        updates += statement.rfind("UPDATE", 0) == 0 ? 1 : 0;
    }
    return updates;
}

// The program's entries from `first` on.
std::vector<testing::LogEntry> entriesFrom(const GeneralLog& log, std::size_t first) {
    std::vector<testing::LogEntry> entries = log.programEntries();
    // The bound keeps the erase inside the vector if the log holds fewer entries than `first`.
    entries.erase(entries.begin(),
                  entries.begin() + static_cast<std::ptrdiff_t>(std::min(first, entries.size())));
    return entries;
}

// Whether the process has ended and waits to be reaped (a zombie), without reaping it.
bool ended(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    std::getline(stat, text);
    // The line looks like "1234 (name) S ...", and the name may itself hold blanks or parentheses.
    // The last ')' is therefore the end of the name, and the state letter stands two characters
    // after it. An unreadable file leaves the text empty, which counts as ended.
    const std::size_t name = text.rfind(')');
    return name == std::string::npos || (name + 2 < text.size() && text[name + 2] == 'Z');
}

// The press as the program's process, killed with SIGKILL as planned (or ended by itself
// before); says how it ended, for the account.
std::string killedPress(const Trial& trial, const PressPlan& press,
                        const std::filesystem::path& record, const GeneralLog& log) {
    // The process opens a session of its own: `log` began before it.
    testing::Process program({"--run", "--record", record.string()}, trial.directory);
    // Bounds the wait for the planned moment only. When it runs out, the process is killed anyway,
    // wherever it has got to.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    bool reached = false;
    while (!reached && std::chrono::steady_clock::now() < deadline) {
        // Zero asks for a kill before any UPDATE is needed: the moment is the program's first
        // statement starting with "SELECT * FROM". Otherwise it is the given number of UPDATEs in
        // the log.
        if (press.killAfterUpdates == 0) {
            for (const std::string& statement : log.programStatements()) {
                reached = reached || statement.rfind("SELECT * FROM", 0) == 0;
            }
        } else {
            reached = updatesSent(log) >= static_cast<std::size_t>(press.killAfterUpdates);
        }
        // Checked in each round, so a press that finishes early does not hold the trial until the
        // deadline. Since the process is not yet reaped, its pid cannot have passed to another
        // one.
        if (ended(program.pid())) {
            program.waitForExit(10);
            return "the program ended by itself before the kill: " + program.standardOutput() +
                   program.standardError();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // The extra delay moves the kill to different points after the statement was logged, such as
    // while it runs or after it.
    std::this_thread::sleep_for(std::chrono::milliseconds(press.killDelayMs));
    ::kill(program.pid(), SIGKILL);
    program.waitForExit(10);
    // The process may still have finished during the delay, so the account goes by how it really
    // ended. The UPDATEs are counted again after its death and can exceed the number that
    // triggered the kill.
    return program.exitedNormally()
               ? "the program ended by itself before the kill"
               : "killed after " + std::to_string(updatesSent(log)) + " UPDATE(s) seen";
}

// Lets the server decide which rows equal the placeholder, under the column's collation. That may
// take in values that differ byte for byte, such as ones with trailing blanks.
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
    // The plan is made from the seed alone, which is what lets --seed repeat the plan of a case
    // reported by a longer run.
    const CasePlan plan = makePlan(seed);
    const TableShape& shape = plan.table.shape;
    out << "seed " << seed << "\n  " << shape.createStatement() << "\n";
    if (shape.padCharMode) {
        out << "  the program's sessions read CHAR padded (PAD_CHAR_TO_FULL_LENGTH)\n";
    }
    if (plan.tillTrigger) {
        out << "  the till's trigger is on produto\n";
    }
    out << "  " << describe(plan.autocommit)
        << (plan.mostPacketBytes > 0
                ? ", max_allowed_packet = " + std::to_string(plan.mostPacketBytes)
                : std::string())
        << "\n";
    // Both sessions are opened before GlobalSettings changes anything, so they do not inherit the
    // short lock wait, the padding or the disabled autocommit meant for the program.
    auto admin = otherSession(trial.database, trial.sqlMode);
    auto lockHolder = otherSession(trial.database, trial.sqlMode);
    admin->execute("DROP TABLE IF EXISTS produto, trial_till");
    admin->execute("DROP PROCEDURE IF EXISTS trial_till_write");
    TableState start = createProduto(*admin, plan.table);
    if (plan.bulkRows > 0) {
        addBulkRows(*admin, plan);
        // Needed because the bulk insert silently skips rows a unique index refuses.
        start = readProduto(*admin);
    }
    // Installed only after the rows are loaded, so the trigger does not act on the case's own
    // setup.
    if (plan.tillTrigger) {
        installTill(*admin);
    }
    Oracle oracle(shape);
    if (plan.keepOneTwin) {
        if (const auto twin = keepOneTwin(*admin, start, oracle)) {
            out << "  a trigger keeps the placeholder of twin rid " << *twin
                << " against the program\n";
        }
    }
    out << "  rows (" << start.size() << " of " << plan.table.rows.size()
        << " planned; a unique index refused the others):\n";
    describeRows(out, start, "    ");

    // Declared before the program's components and therefore destroyed after them: the old
    // settings return once those components are gone.
    GlobalSettings settings(trial, plan);
    // Read back from the server instead of taken from the plan, which may hold zero, and because
    // the server rounds the limit to a multiple of 1024.
    const std::size_t mostPacketBytes =
        std::stoull(admin->scalar("SELECT @@GLOBAL.max_allowed_packet"));
    GeneralLog log;
    Ledger ledger;
    // One set serves all presses that run inside this process, so whatever it carries from one
    // press to the next is tested too. A press planned for SIGKILL runs in a process of its own
    // and does not use it.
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
        // Read after the earlier actions, so that their changes belong to the starting state and
        // are not charged to the press.
        record.before = readProduto(*admin);
        record.mostPacketBytes = mostPacketBytes;
        // The log runs through the whole case. This mark and the count of entries below cut out
        // the part that belongs to this press, so both must be taken before it starts.
        const std::size_t mark = log.programStatements().size();
        const GeneralLog pressLog;  // for a session the press opens
        const std::size_t entriesBefore = log.programEntries().size();
        const std::filesystem::path recordFile =
            trial.directory / ("press-" + std::to_string(i + 1) + ".csv");
        // The cases share the folder and reuse the names by press number. A file left by an
        // earlier case would otherwise be read as this press's record.
        std::filesystem::remove(recordFile);
        {
            // The interference spans just this block. It is finished before its notes and its kill
            // race are read, and it is gone before the table is read for the verdict.
            DuringPress during(press, trial.database, trial.sqlMode, *lockHolder, ledger, i, log);
            if (press.sigkill) {
                out << "    the process: " << killedPress(trial, press, recordFile, pressLog)
                    << "\n";
                // A killed process hands back no outcome, so the record keeps the default one and
                // this flag tells that it says nothing.
                record.killed = true;
            } else {
                StopWaiter waiter(press.stop);
                record.outcome = runPress(program, FillMode::Write, nullptr, recordFile);
                record.recordProblem = record.outcome.recordProblem;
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
        // Read once the press and its interference are over, through a session that is not the
        // program's.
        record.after = readProduto(*admin);
        record.during = ledger.ofPress(i, true);
        const std::vector<std::string> statements = log.programStatements();
        record.statements.assign(statements.begin() + static_cast<std::ptrdiff_t>(mark),
                                 statements.end());
        record.serverWaiting = serverWaiting(*admin);
        const std::vector<testing::LogEntry> entries = entriesFrom(log, entriesBefore);
        // Only "Query" entries become requests, without the statement the server ran by itself.
        // The writes below are derived from the full list of entries.
        for (const testing::LogEntry& entry : entries) {
            // The server's init_connect runs as the session's first statement.
            if (entry.command == "Query" && !(plan.autocommit == Autocommit::OffInitConnect &&
                                              entry.argument == "SET autocommit=0")) {
                record.requests.push_back(entry.argument);
            }
        }
        record.writes = testing::loggedWrites(entries);
        record.autocommitOff = plan.autocommit != Autocommit::On;
        std::string problem;
        record.recorded = readRecordFile(recordFile, problem);
        // A problem the press itself reported comes first; one found while reading the file is
        // used only when there was none.
        if (record.recordProblem.empty()) {
            record.recordProblem = problem;
        }
        // The same oracle judges every press of the case in order. An empty list means the press
        // passed, and rowsWritten is asked only after the check.
        const std::vector<std::string> faults = oracle.check(record);
        out << "    -> " << (record.killed ? "killed" : outcomeText(record.outcome))
            << "; the rows show " << oracle.rowsWritten() << " written by the program\n";
        // The first faulty press ends the case, and the remaining ones are not run. The account
        // gets the table, the requests and the record as they stood for that press.
        if (!faults.empty()) {
            for (const std::string& fault : faults) {
                out << "  FAULT: " << fault << "\n";
            }
            out << "  the table after press " << i + 1 << ":\n";
            describeRows(out, record.after, "    ");
            out << "  the program's requests in press " << i + 1 << ":\n";
            for (const std::string& request : record.requests) {
                // Long requests are cut for reading: one of 1000 bytes shows its first 400 and
                // then "...".
                out << "    " << (request.size() > 400 ? request.substr(0, 400) + "..." : request)
                    << "\n";
            }
            out << "  its record:\n";
            for (const RecordEntry& line : record.recorded) {
                out << "    " << line.codigo << ";" << line.filial << ";" << line.barcode << ";"
                    << line.status << "\n";
            }
            return false;
        }
    }
    return true;
}

// TrialFailed is a case that ended in an exception, with no verdict on the program. It counts as
// failed, but run also watches for several in a row.
enum class Verdict { Passed, Failed, TrialFailed };

// The exception is noted in the same account, so everything written up to that point is kept. By
// then the case's locals are destroyed and the server's settings put back.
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
    // Arguments are taken in pairs of name and value; a later pair with the same name replaces the
    // earlier one.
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
    // argc counts the program's name, so an even number means a name without its value. The second
    // test refuses both options together as well as neither.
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
    // Keeps this session's statements, among them the changes of global settings, out of the
    // general log that the trial reads.
    root.execute("SET SESSION sql_log_off = 1");
    Trial trial{database.name(),
                directory.path(),
                root.scalar("SELECT @@GLOBAL.sql_mode"),
                root.scalar("SELECT @@GLOBAL.innodb_lock_wait_timeout"),
                root.scalar("SELECT @@GLOBAL.autocommit"),
                root.scalar("SELECT QUOTE(@@GLOBAL.init_connect)"),
                root.scalar("SELECT @@GLOBAL.max_allowed_packet"),
                &root};

    if (options.seed) {
        const bool passed = runCaseReporting(trial, *options.seed, std::cout) == Verdict::Passed;
        std::cout << (passed ? "passed" : "FAILED") << std::endl;
        return passed ? 0 : 1;
    }
    using Clock = std::chrono::steady_clock;
    // Milliseconds keep fractions of a second: 0.5 gives 500. The deadline is looked at only
    // between cases, so the last one runs to its end and may pass it.
    const auto deadline =
        Clock::now() + std::chrono::milliseconds(static_cast<long long>(*options.seconds * 1000));
    std::random_device device;
    int cases = 0;
    int failed = 0;
    // The trial failing by itself case after case means the server or its database is gone:
    // more cases would only repeat that.
    int trialFailedInARow = 0;
    while (Clock::now() < deadline && trialFailedInARow < 5) {
        // Each draw gives 32 bits: one fills the upper half of the seed and the other the lower
        // half.
        const std::uint64_t seed = (static_cast<std::uint64_t>(device()) << 32) ^ device();
        // The account is held back until the verdict is known, so passing cases print nothing. A
        // failing one shows its seed first, ready for --seed.
        std::ostringstream account;
        ++cases;
        const Verdict verdict = runCaseReporting(trial, seed, account);
        // Any real verdict, passed or failed, resets the count, so only five exceptions in
        // succession stop the run early.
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

// Exit status 2 is kept for a wrong command line, apart from 1 for a failed case or an error that
// stopped the trial.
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
