/*
 * Runs the SQL sessions that disturb the program under test while it writes to produto: they type
 * or insert barcodes, alter the table, kill the program's sessions or make its updates fail or
 * stall. DuringPress takes an optional row lock and starts a watcher thread, which polls the
 * server until the planned moment, acts once and leaves a note. Changes that commit go into the
 * Ledger, so that they can be told apart from the program's own writes. Build a DuringPress before
 * the press starts, because it marks the log's position then, and call finish once the press is
 * over to let go of the lock and wait for the server to settle.
 */
#include "tests/trial/OtherSessions.h"

#include <chrono>
#include <stdexcept>

#include "tests/support/Ean13Reference.h"

namespace codbarras::trial {

namespace {

using Clock = std::chrono::steady_clock;

const std::string kProgramLogin = testing::TestServer::kLogin;

// The program's sessions that meet `condition`. They are known by the thread ids their logins
// got, as the general log has them: while a trigger runs, the process list shows its definer
// as the session's user.
std::vector<std::string> programThreads(AdminSession& session, const GeneralLog& log,
                                        const std::string& condition) {
    // Becomes the inside of an SQL list: logins on threads 12 and 15 give "12, 15". The condition
    // is appended after the closing bracket as it stands, so it must be empty or begin with "
    // AND".
    std::string known;
    for (const testing::LogEntry& entry : log.programEntries()) {
        if (entry.command == "Connect") {
            known += (known.empty() ? "" : ", ") + std::to_string(entry.thread);
        }
    }
    std::vector<std::string> ids;
    // IN () is a syntax error in MySQL, so with no login logged yet the query must not be sent.
    if (known.empty()) {
        return ids;
    }
    for (const testing::Row& row :
         session.rows("SELECT ID FROM information_schema.PROCESSLIST WHERE ID IN (" + known + ")" +
                      condition)) {
        ids.push_back(row[0].value_or(""));
    }
    return ids;
}

// Counts only the kills the server accepted: of two ids, one of which has already ended, the note
// says "1 session(s) killed".
std::string killAll(AdminSession& session, const std::vector<std::string>& ids) {
    int killed = 0;
    for (const std::string& id : ids) {
        // 1094: the session ended meanwhile.
        killed += session.tryExecute("KILL CONNECTION " + id) == 0 ? 1 : 0;
    }
    return std::to_string(killed) + " session(s) killed";
}

// The row's barcode, locked in an open transaction; none when there is no such row.
std::optional<Product> lockRow(AdminSession& session, int rid) {
    // FOR UPDATE holds the row only until the transaction ends. Called under autocommit with no
    // transaction open, it would let go of the row at once.
    const auto rows = session.rows("SELECT Codigo, Filial, CodigoBarra FROM produto WHERE rid = " +
                                   std::to_string(rid) + " FOR UPDATE");
    if (rows.empty()) {
        return std::nullopt;
    }
    const auto number = [](const std::optional<std::string>& text) {
        return text ? std::optional<std::int64_t>(std::stoll(*text)) : std::nullopt;
    };
    return Product{number(rows[0][0]), number(rows[0][1]), rows[0][2]};
}

// Picks a row, locks it, updates it, reads it back and commits, and only then tells the ledger.
// Each early way out ends the transaction and returns a note without a ledger entry, so refused or
// abandoned typing is not counted as a write.
std::string type(AdminSession& session, const Action& action, const Interference& where) {
    const std::optional<int> picked = pickRow(session, action.row);
    if (!picked) {
        return "no row to type into";
    }
    const int rid = *picked;
    const std::string name = "rid " + std::to_string(rid);
    // A table without transactions locks no row: its lock keeps the program's UPDATEs out
    // between the read and the write, so the ledger says what the row held when it was typed.
    const bool tableLock = session.scalar(
                               "SELECT ENGINE FROM information_schema.TABLES WHERE "
                               "TABLE_SCHEMA = DATABASE() AND TABLE_NAME = "
                               "'produto'") != "InnoDB";
    // ROLLBACK and COMMIT do not release LOCK TABLES, so the destructor does it on every return.
    // It is declared outside the try block, so it runs after the handler's ROLLBACK too.
    struct Unlock {
        AdminSession& session;
        bool locked;
        ~Unlock() {
            if (locked) {
                session.tryExecute("UNLOCK TABLES");
            }
        }
    } unlock{session, tableLock};
    try {
        // START TRANSACTION would let go of the table's lock.
        session.execute(tableLock ? "LOCK TABLES produto WRITE" : "START TRANSACTION");
        const std::optional<Product> row = lockRow(session, rid);
        // The row was picked before it was locked, so it may have been deleted in between.
        if (!row) {
            session.execute("ROLLBACK");
            return name + " is gone";
        }
        std::optional<std::string> value = action.value;
        if (action.ownBarcode) {
            if (!row->codigo || *row->codigo < 0) {
                session.execute("ROLLBACK");
                return name + " has no barcode of its own";
            }
            value = testing::barcodeOf(*row->codigo);
        }
        if (const unsigned int error =
                session.tryExecute("UPDATE produto SET CodigoBarra = " + sqlLiteral(value) +
                                   " WHERE rid = " + std::to_string(rid));
            error != 0) {
            session.tryExecute("ROLLBACK");
            return name + ": refused, error " + std::to_string(error);
        }
        // Read back as stored: a CHAR column drops trailing blanks.
        const Product now = *lockRow(session, rid);
        session.execute("COMMIT");
        where.ledger.add({where.press, where.duringPress, rid, false, row->barcode, now});
        return name + " " + describe(*row) + " now holds " + describe(now.barcode);
    } catch (const std::exception& error) {
        session.tryExecute("ROLLBACK");
        return std::string("failed: ") + error.what();
    }
}

// Same order as in type: write, read back, commit, then the ledger. The entry has no earlier
// barcode and its flag is true, which marks the row as new.
std::string insert(AdminSession& session, const Action& action, const Interference& where) {
    const Product& product = action.product;
    try {
        session.execute("START TRANSACTION");
        const unsigned int error = session.tryExecute(
            "INSERT INTO produto (rid, Codigo, Filial, CodigoBarra) VALUES (" +
            std::to_string(action.rid) + ", " + sqlLiteral(product.codigo) + ", " +
            sqlLiteral(product.filial) + ", " + sqlLiteral(product.barcode) + ")");
        if (error != 0) {
            session.tryExecute("ROLLBACK");
            return "refused, error " + std::to_string(error);
        }
        // Read back as stored, before the program's UPDATE of a twin can reach it.
        const Product now = *lockRow(session, action.rid);
        session.execute("COMMIT");
        where.ledger.add({where.press, where.duringPress, action.rid, true, std::nullopt, now});
        return "done";
    } catch (const std::exception& error) {
        session.tryExecute("ROLLBACK");
        return std::string("failed: ") + error.what();
    }
}

}  // namespace

std::optional<int> pickRow(AdminSession& session, std::uint64_t pick) {
    const auto rows = session.rows("SELECT rid FROM produto ORDER BY rid");
    if (rows.empty()) {
        return std::nullopt;
    }
    // The remainder fits any pick to the rows there are: pick 7 with 5 rows gives index 2, the
    // third lowest rid. The ORDER BY makes the same pick land on the same row as long as the table
    // holds the same rids.
    return std::stoi(*rows[pick % rows.size()][0]);
}

void Ledger::add(OtherWrite write) {
    std::lock_guard<std::mutex> lock(mutex_);
    writes_.push_back(std::move(write));
}

std::vector<OtherWrite> Ledger::ofPress(int press, bool duringPress) const {
    // The watcher thread may add while another thread reads. The matches are returned as copies,
    // so the caller can use them after the lock is gone.
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<OtherWrite> found;
    for (const OtherWrite& write : writes_) {
        if (write.press == press && write.duringPress == duringPress) {
            found.push_back(write);
        }
    }
    return found;
}

std::unique_ptr<AdminSession> otherSession(const std::string& database,
                                           const std::string& sqlMode) {
    // With sql_log_off these statements stay out of the general log, from which the program's
    // progress is read. Waits for a row lock end after 10 s and waits for a table's metadata lock
    // after 2 s, so an ALTER held up by an open transaction gives up rather than stalling the
    // press.
    auto session = std::make_unique<AdminSession>(database);
    // Autocommit on whatever the case made the server's default: these sessions commit what
    // they do outside their own transactions.
    session->execute("SET SESSION sql_log_off = 1, sql_mode = '" + sqlMode +
                     "', innodb_lock_wait_timeout = 10, lock_wait_timeout = 2, autocommit = 1");
    return session;
}

// Call this once per database, before any action that sets a code. trial_till must keep exactly
// one row, since the procedure selects it into variables. A NULL code matches nothing, because a
// comparison with NULL is never true. With refuse_code 5, the program's UPDATE of a row with
// Codigo 5 fails while one with Codigo 6 goes through.
void installTill(AdminSession& session) {
    session.execute("CREATE TABLE trial_till (refuse_code BIGINT NULL, sleep_code BIGINT NULL)");
    session.execute("INSERT INTO trial_till VALUES (NULL, NULL)");
    session.execute(
        "CREATE PROCEDURE trial_till_write(code BIGINT)"
        " BEGIN"
        "  DECLARE refused BIGINT;"
        "  DECLARE sleepy BIGINT;"
        "  SELECT refuse_code, sleep_code INTO refused, sleepy FROM trial_till;"
        "  IF code = refused THEN"
        "   SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'locked by the till';"
        "  END IF;"
        "  IF code = sleepy THEN DO SLEEP(2); END IF;"
        " END");
    // USER() gives the login of the connected client even inside a trigger, where CURRENT_USER()
    // would give the definer. Sessions with another login therefore update produto without being
    // refused or delayed.
    session.execute(
        "CREATE TRIGGER trial_till_update BEFORE UPDATE ON produto FOR EACH ROW"
        " IF SUBSTRING_INDEX(USER(), '@', 1) = '" +
        kProgramLogin + "' THEN CALL trial_till_write(NEW.Codigo); END IF");
}

void setSleepCode(AdminSession& session, std::optional<std::int64_t> code) {
    session.execute("UPDATE trial_till SET sleep_code = " + sqlLiteral(code));
}

std::string perform(AdminSession& session, const Action& action, const Interference& where) {
    switch (action.kind) {
        case Action::Kind::Type:
            return type(session, action, where);
        case Action::Kind::Insert:
            return insert(session, action, where);
        case Action::Kind::AlterIndex: {
            const unsigned int error =
                session.tryExecute("ALTER TABLE produto " + action.alteration);
            return error == 0 ? "done" : "refused, error " + std::to_string(error);
        }
        case Action::Kind::KillSession:
            // The empty condition takes in the program's idle sessions as well as those running a
            // statement.
            return killAll(session, programThreads(session, where.log, ""));
        case Action::Kind::Refuse:
            // The code stays in the table after this press, until another UPDATE replaces it.
            session.execute("UPDATE trial_till SET refuse_code = " + sqlLiteral(action.code));
            return "done";
    }
    return "?";
}

bool programIdle(AdminSession& session, const GeneralLog& log, int seconds) {
    const auto deadline = Clock::now() + std::chrono::seconds(seconds);
    // The process list is read before the clock is checked, so there is at least one look even
    // with 0 seconds. A session counts as idle when its command is Sleep, even if it has a
    // transaction open.
    while (!programThreads(session, log, " AND COMMAND <> 'Sleep'").empty()) {
        if (Clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

DuringPress::DuringPress(const PressPlan& plan, const std::string& database,
                         const std::string& sqlMode, AdminSession& lockHolder, Ledger& ledger,
                         int press, const GeneralLog& log)
    : plan_(plan),
      lockHolder_(lockHolder),
      ledger_(ledger),
      press_(press),
      log_(log),
      statementsBefore_(log.programStatements().size()) {
    // The lock lives in the caller's session, which must not commit or start another transaction
    // until releaseLock has run, or the row would be freed early.
    if (plan.lockedRow) {
        if (const std::optional<int> rid = pickRow(lockHolder_, *plan.lockedRow)) {
            lockHolder_.execute("START TRANSACTION");
            locked_ = true;
            lockHolder_.rows("SELECT rid FROM produto WHERE rid = " + std::to_string(*rid) +
                             " FOR UPDATE");
            notes_.push_back("rid " + std::to_string(*rid) + " locked");
        }
    }
    // The session must exist before the thread starts, because watch uses it straight away. The
    // note above needs no mutex for the same reason: no other thread is running yet.
    if (plan.during || plan.killInLockWait) {
        session_ = otherSession(database, sqlMode);
        thread_ = std::thread([this] { watch(); });
    }
}

DuringPress::~DuringPress() {
    // Ends the watcher's loop. The join must follow, since destroying a std::thread that is still
    // joinable terminates the process.
    pressOver_ = true;
    if (thread_.joinable()) {
        thread_.join();
    }
    if (locked_) {
        lockHolder_.tryExecute("ROLLBACK");
    }
}

void DuringPress::releaseLock() {
    if (locked_) {
        lockHolder_.execute("ROLLBACK");
        // Clearing the flag makes a second call, and the destructor after it, leave the session
        // alone.
        locked_ = false;
    }
}

// Rescans the log from the mark set at construction. With afterUpdates 0 the moment is the first
// "SELECT * FROM"; with 2 it is the second UPDATE, even if both came in one request. The server
// logs a statement as it arrives, so that UPDATE may still be running.
bool DuringPress::reached() const {
    std::size_t updates = 0;
    const std::vector<std::string> statements = log_.programStatements();
    for (std::size_t i = statementsBefore_; i < statements.size(); ++i) {
        for (const std::string& statement : splitStatements(statements[i])) {
            if (plan_.afterUpdates == 0 && statement.rfind("SELECT * FROM", 0) == 0) {
                return true;
            }
            updates += statement.rfind("UPDATE", 0) == 0 ? 1 : 0;
        }
    }
    return plan_.afterUpdates > 0 && updates >= static_cast<std::size_t>(plan_.afterUpdates);
}

// Body of the watcher thread. It acts at most once, and killInLockWait takes precedence over a
// planned action. Exceptions become the note, as one that left the thread would terminate the
// process.
void DuringPress::watch() {
    std::string note;
    try {
        for (; !pressOver_; std::this_thread::sleep_for(std::chrono::milliseconds(2))) {
            if (plan_.killInLockWait) {
                // An UPDATE waiting on the lock, or on the till's sleep in its trigger.
                const auto waiting =
                    programThreads(*session_, log_, " AND COMMAND = 'Query' AND TIME_MS > 300");
                if (!waiting.empty()) {
                    note = "while its UPDATE waited: " + killAll(*session_, waiting);
                    break;
                }
            } else if (reached()) {
                note = describe(*plan_.during) + ": " +
                       perform(*session_, *plan_.during, {ledger_, log_, press_, true});
                killRaced_ = plan_.during->kind == Action::Kind::KillSession;
                break;
            }
        }
    } catch (const std::exception& error) {
        note = std::string("the session during the press failed: ") + error.what();
    }
    std::lock_guard<std::mutex> lock(notesMutex_);
    notes_.push_back(note.empty() ? "the press ended before the other session acted" : note);
}

void DuringPress::finish(AdminSession& admin) {
    pressOver_ = true;
    // Unless the plan releases at once, the lock is kept for up to 6 s while the program's
    // statements end, so that one blocked by it really has to wait.
    if (!plan_.releaseAtOnce && !programIdle(admin, log_, 6)) {
        std::lock_guard<std::mutex> lock(notesMutex_);
        notes_.push_back("the program's statement still waited 6 s after the press");
    }
    // Comes before the join: the watcher's own statement may be waiting for this row and would
    // otherwise sit out its lock timeout.
    releaseLock();
    if (thread_.joinable()) {
        thread_.join();
    }
    // The table may only be read as the press's result once nothing of the program's can still
    // change it, so running out of time is an error and not a note.
    if (!programIdle(admin, log_, 20)) {
        throw std::runtime_error("a statement of the program still runs 20 s after its press");
    }
}

// Cuts at semicolons outside single quotes: "UPDATE t SET a = 'x;y'; SELECT 1" gives two
// statements. A doubled quote inside a literal flips the flag twice and so leaves it as it was.
std::vector<std::string> splitStatements(const std::string& text) {
    std::vector<std::string> statements;
    std::string current;
    bool quoted = false;
    for (char c : text) {
        if (c == '\'') {
            quoted = !quoted;
        }
        if (c == ';' && !quoted) {
            statements.push_back(current);
            current.clear();
            continue;
        }
        // Drops blanks and line ends before a statement, because reached compares from the first
        // character.
        if (!(current.empty() && (c == ' ' || c == '\n' || c == '\r'))) {
            current += c;
        }
    }
    if (!current.empty()) {
        statements.push_back(current);
    }
    return statements;
}

}  // namespace codbarras::trial
