#include "fill/BarcodeWrites.h"

#include <mysqld_error.h>

#include <algorithm>

#include "db/Fields.h"
#include "db/ResultStream.h"
#include "db/ServerWait.h"
#include "db/Session.h"
#include "db/Table.h"

namespace codbarras {

namespace {

// Most statements a batch holds, whatever the link.
constexpr std::size_t kMostStatements = 5000;
// Room in a request for what goes before the batch ("ROLLBACK;START TRANSACTION;") and the
// packet's own command byte.
constexpr std::size_t kHeadBytes = 64;
// A statement's share of the server's time, for the first batch's size: with a round trip r,
// the first batch holds about r / kStatementTime statements (an UPDATE takes the server some
// 50 to 90 µs), so a distant server gets a large batch at once and a near one starts small.
constexpr std::chrono::microseconds kStatementTime{25};
// Over a distant link a batch aims at this many round trips of the server's time beyond the
// link, so the link's share of a press stays small; a near one aims at kBatchTarget.
constexpr int kRoundTripsABatch = 10;

// The server rolled back the whole transaction, which may be sent again as it was: a deadlock,
// a cluster's certification conflict, a row changed since the transaction's snapshot.
bool rolledBackWhole(unsigned int code) {
    return code == ER_LOCK_DEADLOCK || code == ER_CHECKREAD;
}

}  // namespace

std::uint64_t BarcodeWrites::Batch::rows() const {
    std::uint64_t total = 0;
    for (const Write& write : writes) {
        total += write.rows;
    }
    return total;
}

std::string_view BarcodeWrites::Batch::statement(std::size_t index) const {
    const std::size_t begin = index == 0 ? 0 : writes[index - 1].statementEnd + 1;
    return std::string_view(statements).substr(begin, writes[index].statementEnd - begin);
}

void BarcodeWrites::Batch::keepFirst(std::size_t count) {
    if (count < writes.size()) {
        statements.resize(count == 0 ? 0 : writes[count - 1].statementEnd);
        writes.resize(count);
    }
}

BarcodeWrites::BarcodeWrites(Table& produto, Session& session, FillObserver* observer,
                             FillSummary& summary, const WriteTerms& terms)
    : produto_(produto),
      session_(session),
      observer_(observer),
      summary_(summary),
      terms_(terms),
      mostRequestBytes_(terms.mostPacketBytes > 2 * kHeadBytes ? terms.mostPacketBytes - kHeadBytes
                                                               : kHeadBytes),
      batchSize_(std::clamp<std::size_t>(terms.roundTrip / kStatementTime, 1, kMostStatements)) {
    if (!produto_.description().columnsLearnt()) {
        batchSize_ = 1;  // see followTheLink()
    }
}

void BarcodeWrites::add(const StringField& codigoBarra, std::int64_t code,
                        std::optional<std::int64_t> branch, const std::string& barcode,
                        std::uint64_t rows, OtherValues others) {
    std::string statement;
    try {
        produto_.appendUpdate(statement, codigoBarra, barcode);
    } catch (const DatabaseError& error) {
        stopBefore(withName(error));
    }
    if (statement.size() > mostRequestBytes_) {
        stopBefore(DatabaseError(produto_.componentName() + ": The UPDATE for product " +
                                 std::to_string(code) + " is longer than the server takes (" +
                                 std::to_string(terms_.mostPacketBytes) +
                                 " bytes, max_allowed_packet)"));
    }
    if (!open_.empty() && open_.statements.size() + 1 + statement.size() > mostRequestBytes_) {
        drive({std::exchange(open_, Batch{})}, false);
    }
    if (!open_.empty()) {
        open_.statements += ';';
    }
    open_.statements += statement;
    open_.writes.push_back(
        Write{code, branch, barcode, rows, open_.statements.size(), std::move(others)});
    if (open_.writes.size() >= batchSize_) {
        drive({std::exchange(open_, Batch{})}, false);
    }
}

void BarcodeWrites::stopBefore(const DatabaseError& error) {
    drive({std::exchange(open_, Batch{})}, true);
    throw error;
}

void BarcodeWrites::finish() {
    drive({std::exchange(open_, Batch{})}, true);
}

void BarcodeWrites::stopped() noexcept {
    open_ = Batch{};
    if (!session_.isOpen()) {
        // Given up already: the server rolls back what the session left open.
        committing_.reset();
        rollbackDue_ = false;
        return;
    }
    if (!committing_ && !rollbackDue_) {
        return;
    }
    if (!serverWaiter().answersMayStillCome()) {
        // No wait is allowed now: the server rolls back what the session leaves open.
        committing_.reset();
        session_.giveUp();
        return;
    }
    try {
        rollBackIfDue();
        if (committing_ && !commit()) {
            committing_.reset();  // rolled back whole: not written
        }
    } catch (...) {
        // A lost session or a stop that ended the wait: reported by commit() as maybe.
    }
}

void BarcodeWrites::drive(std::deque<Batch> queue, bool commitAtEnd) {
    queue.erase(std::remove_if(queue.begin(), queue.end(),
                               [](const Batch& batch) { return batch.empty(); }),
                queue.end());
    std::optional<DatabaseError> stop;
    const auto giveUpFrom = [&](std::size_t first, const DatabaseError& error) {
        if (!stop) {
            stop = error;
        }
        queue.erase(queue.begin() + static_cast<std::ptrdiff_t>(first), queue.end());
    };
    for (;;) {
        if (queue.empty()) {
            if (!committing_ || !(commitAtEnd || stop)) {
                break;
            }
            if (!commit()) {
                queue.push_back(std::move(*committing_));
                committing_.reset();
                if (++queue.front().tries >= kMostTries) {
                    giveUpFrom(
                        0, DatabaseError(produto_.componentName() + ": The COMMIT was refused " +
                                         std::to_string(kMostTries) + " times"));
                }
            }
            continue;
        }
        Batch& batch = queue.front();
        const auto start = std::chrono::steady_clock::now();
        Ran ran = run(batch);
        switch (ran.how) {
            case Ran::How::Kept:
                followTheLink(std::chrono::steady_clock::now() - start);
                if (terms_.transactional) {
                    committing_ = std::move(batch);
                }
                queue.pop_front();
                break;
            case Ran::How::CommitRefused:
                // The last batch was rolled back at its COMMIT: it goes again, first.
                queue.push_front(std::move(*committing_));
                committing_.reset();
                if (++queue.front().tries >= kMostTries) {
                    giveUpFrom(0, *ran.error);
                }
                break;
            case Ran::How::RolledBack:
                if (++batch.tries >= kMostTries) {
                    // Refused as often as it may be: statement `at` stops the press like any
                    // refused one, and the statements before it are sent again on their own.
                    giveUpFrom(1, *ran.error);
                    batch.keepFirst(ran.at);
                    batch.tries = 0;
                    if (batch.empty()) {
                        queue.pop_front();
                    }
                }
                break;
            case Ran::How::Broken:
                if (!terms_.transactional) {
                    giveUpFrom(0, *ran.error);
                    break;
                }
                giveUpFrom(1, *ran.error);
                batch.keepFirst(ran.at);
                if (batch.empty()) {
                    queue.pop_front();
                }
                break;
        }
    }
    rollBackIfDue();
    if (stop) {
        throw *stop;
    }
}

// One request: [ROLLBACK or COMMIT;] [START TRANSACTION;] the batch's UPDATEs.
BarcodeWrites::Ran BarcodeWrites::run(Batch& batch) {
    std::string request;
    const bool rollbackFirst = std::exchange(rollbackDue_, false);
    const bool commitFirst = committing_.has_value();
    if (rollbackFirst) {
        request = "ROLLBACK;";
    } else if (commitFirst) {
        request = "COMMIT;";
    }
    if (terms_.transactional) {
        request += "START TRANSACTION;";
    }
    const std::size_t frame =
        (rollbackFirst || commitFirst ? 1 : 0) + (terms_.transactional ? 1 : 0);
    request += batch.statements;

    summary_.updatesSent += batch.writes.size();
    if (commitFirst) {
        summary_.maybeWritten = committing_->rows();
    }
    if (!terms_.transactional) {
        summary_.maybeWritten = batch.rows();
    }
    // Answers read so far, the frame's included.
    std::size_t answered = 0;
    // Cancelar lets these answers come, so the count stays exact.
    const ServerWaiter::AwaitingAnswers awaiting(serverWaiter());
    Ran ran;
    const auto breaks = [&](std::size_t index, DatabaseError error) {
        if (ran.how == Ran::How::Kept) {
            ran = Ran{Ran::How::Broken, index, std::move(error)};
        }
    };
    // The session is given up with the request in flight: what its unanswered part may still
    // write is reported as maybe written. Only the COMMIT at its head can write anything (its
    // UPDATEs are rolled back with the session), or without transactions, the UPDATEs left.
    const auto givenUp = [&] {
        if (commitFirst && answered == 0) {
            reportMaybe(*committing_, 0);
            committing_.reset();
        } else if (!terms_.transactional) {
            reportMaybe(batch, answered > frame ? answered - frame : 0);
        }
    };
    const auto awaitedAnswer = [&] {
        if (commitFirst && answered == 0) {
            return std::string("the answer to COMMIT");
        }
        const std::size_t index = answered > frame ? answered - frame : 0;
        const std::size_t waiting = batch.writes.size() - index;
        return "the answer to " + std::string(batch.statement(index)) +
               (waiting > 1 ? " and " + std::to_string(waiting - 1) + " more sent with it" : "");
    };
    try {
        session_.execute(request);
        for (;;) {
            if (answered == 0 && commitFirst) {
                settle(*committing_);
                committing_.reset();
                summary_.maybeWritten = 0;
            } else if (answered >= frame) {
                const std::size_t index = answered - frame;
                if (!terms_.transactional) {
                    summary_.maybeWritten -= batch.writes[index].rows;
                }
                std::optional<DatabaseError> broken;
                try {
                    broken = checkAnswer(batch, index, index + 1 == batch.writes.size());
                } catch (const DatabaseError& error) {
                    if (error.sessionLost()) {
                        throw;
                    }
                    // The library could not tell what the answer says (no count): the rule
                    // cannot be checked, so it counts as broken. The server ran the statement
                    // and goes on with the rest, whose answers are still to be read.
                    broken = withName(error);
                }
                if (broken) {
                    breaks(index, std::move(*broken));
                } else if (!terms_.transactional) {
                    settleOne(batch.writes[index], batch.writes[index].rows);
                }
            }
            if (++answered == frame + batch.writes.size()) {
                break;
            }
            if (!session_.nextResult()) {
                // The answers cannot be followed any further: what the rest became is unknown.
                session_.giveUp();
                throw DatabaseError("The answers ended after " + std::to_string(answered) + " of " +
                                        std::to_string(frame + batch.writes.size()) +
                                        " statements sent together",
                                    0, true);
            }
        }
    } catch (const DatabaseError& error) {
        if (error.sessionLost()) {
            givenUp();
            throw withName(error);
        }
        // The server refused statement `answered` and ran none after it.
        if (answered == 0 && commitFirst) {
            summary_.maybeWritten = 0;
            if (!rolledBackWhole(error.code())) {
                committing_.reset();  // not written, and nothing can write it now
                rollbackDue_ = true;
                rollBackIfDue();
                throw withName(error);
            }
            return Ran{Ran::How::CommitRefused, 0, withName(error)};
        }
        if (answered < frame) {
            // The frame itself refused: nothing of the batch ran.
            if (answered == 0 && rollbackFirst) {
                rollbackRefused(error);
            }
            throw withName(error);
        }
        const std::size_t index = answered - frame;
        if (!terms_.transactional) {
            summary_.maybeWritten = 0;
            breaks(index, withName(error));
            return ran;
        }
        rollbackDue_ = true;
        if (ran.how == Ran::How::Kept && rolledBackWhole(error.code())) {
            return Ran{Ran::How::RolledBack, index, withName(error)};
        }
        breaks(index, withName(error));
        return ran;
    } catch (ServerSilent& silent) {
        silent.setWaitedFor(awaitedAnswer());
        givenUp();
        throw;
    } catch (...) {
        // Stopped, or the wait itself failed: the session was given up.
        givenUp();
        throw;
    }
    if (!terms_.transactional) {
        summary_.maybeWritten = 0;
    }
    if (ran.how == Ran::How::Broken && terms_.transactional) {
        rollbackDue_ = true;
    }
    return ran;
}

bool BarcodeWrites::commit() {
    summary_.maybeWritten = committing_->rows();
    // The session is given up while the COMMIT waits: the server may still carry it out.
    const auto givenUp = [this] {
        reportMaybe(*committing_, 0);
        committing_.reset();
    };
    const ServerWaiter::AwaitingAnswers awaiting(serverWaiter());
    try {
        session_.execute("COMMIT");
    } catch (const DatabaseError& error) {
        if (error.sessionLost()) {
            givenUp();
            throw withName(error);
        }
        summary_.maybeWritten = 0;
        if (rolledBackWhole(error.code())) {
            return false;
        }
        committing_.reset();  // refused: rolled back, and nothing can write it now
        throw withName(error);
    } catch (ServerSilent& silent) {
        silent.setWaitedFor("the answer to COMMIT");
        givenUp();
        throw;
    } catch (...) {
        givenUp();
        throw;
    }
    summary_.maybeWritten = 0;  // answered: written, no longer maybe
    settle(*committing_);
    committing_.reset();
    return true;
}

void BarcodeWrites::rollBackIfDue() {
    if (std::exchange(rollbackDue_, false)) {
        const ServerWaiter::AwaitingAnswers awaiting(serverWaiter());
        try {
            session_.execute("ROLLBACK");
        } catch (const DatabaseError& error) {
            rollbackRefused(error);
        }
    }
}

void BarcodeWrites::rollbackRefused(const DatabaseError& error) {
    // The transaction may still be open: kept, the session's next START TRANSACTION would
    // commit what broke a rule. Given up, the server rolls it back.
    session_.giveUp();
    throw withName(DatabaseError(error.what(), error.code(), true));
}

std::optional<DatabaseError> BarcodeWrites::checkAnswer(const Batch& batch, std::size_t index,
                                                        bool lastOfRequest) {
    const Write& write = batch.writes[index];
    const std::uint64_t rows = session_.affectedRows();
    if (rows == 0) {
        return DatabaseError("Error while posting updates");
    }
    if (const unsigned int warnings = session_.warningCount(); warnings > 0) {
        // The row changed, but perhaps not to the barcode sent (a text cut, an ENUM or SET
        // without it). Only the last statement's warnings can still be asked for.
        const std::string text =
            lastOfRequest ? serverWarnings(warnings)
                          : std::to_string(warnings) + (warnings == 1 ? " warning" : " warnings");
        return DatabaseError(produto_.componentName() + ": Barcode " + write.barcode +
                             " of product " + std::to_string(write.code) +
                             " was stored with a warning: " + text);
    }
    const auto changed = [&](const std::string& why) {
        return DatabaseError(produto_.componentName() + ": The UPDATE for product " +
                             std::to_string(write.code) + " changed " + std::to_string(rows) +
                             " rows, " + why);
    };
    if (produto_.keyFromIndex() && rows > 1) {
        if (!terms_.transactional) {
            settleOne(write, rows);  // final already: each row holds its own code's barcode
        }
        return changed("where its key names one: the table changed during the run");
    }
    if (rows > write.rows) {
        if (!terms_.transactional) {
            settleOne(write, rows);
        }
        return changed("more than its identical rows still waiting");
    }
    if (rows < write.rows) {
        if (!terms_.transactional) {
            settleOne(write, rows);
        }
        return changed("fewer than its " + std::to_string(write.rows) +
                       " identical rows still waiting");
    }
    return std::nullopt;
}

void BarcodeWrites::settle(const Batch& batch) {
    for (const Write& write : batch.writes) {
        settleOne(write, write.rows);
    }
    if (observer_ != nullptr) {
        observer_->rowsSettled();
    }
}

void BarcodeWrites::settleOne(const Write& write, std::uint64_t rows) {
    summary_.written += rows;
    if (observer_ != nullptr) {
        for (std::uint64_t i = 0; i < rows; ++i) {
            observer_->rowWritten(write.code, write.branch, write.barcode, write.others);
        }
        if (!terms_.transactional) {
            observer_->rowsSettled();
        }
    }
}

void BarcodeWrites::reportMaybe(const Batch& batch, std::size_t from) {
    if (observer_ == nullptr) {
        return;
    }
    for (std::size_t i = from; i < batch.writes.size(); ++i) {
        for (std::uint64_t row = 0; row < batch.writes[i].rows; ++row) {
            observer_->rowMaybeWritten(batch.writes[i].code, batch.writes[i].branch,
                                       batch.writes[i].barcode, batch.writes[i].others);
        }
    }
    observer_->rowsSettled();
}

// A batch pays the link's round trip once, whatever its size: the quickest batch so far stands
// for it, and only the time beyond it is weighed against the target, kBatchTarget or
// kRoundTripsABatch round trips, whichever is longer. Four times larger while that is under a
// quarter of the target, twice while under half; half as large when it is over twice the
// target.
void BarcodeWrites::followTheLink(std::chrono::steady_clock::duration took) {
    quickest_ = std::min(quickest_, took);
    if (!produto_.description().columnsLearnt()) {
        // The column's bounds are not known, so a warning may come: one statement at a time,
        // so its text can be asked for.
        batchSize_ = 1;
        return;
    }
    const auto beyondTheLink = took - quickest_;
    const auto target = std::max<std::chrono::steady_clock::duration>(
        kBatchTarget, terms_.roundTrip * kRoundTripsABatch);
    if (beyondTheLink < target / 4) {
        batchSize_ = std::min(batchSize_ * 4, kMostStatements);
    } else if (beyondTheLink < target / 2) {
        batchSize_ = std::min(batchSize_ * 2, kMostStatements);
    } else if (beyondTheLink > target * 2) {
        batchSize_ = std::max<std::size_t>(batchSize_ / 2, 1);
    }
}

// The text of the last statement's warnings, as the server words them; without an answer,
// their count.
std::string BarcodeWrites::serverWarnings(unsigned int count) {
    std::string text;
    try {
        session_.execute("SHOW WARNINGS");
        ResultStream answer = session_.readResult();
        const auto message = answer.findColumn("Message");
        while (MYSQL_ROW row = answer.next()) {
            if (const auto value =
                    message ? valueAt(row, answer.lengths(), *message) : std::nullopt) {
                text.append(text.empty() ? "" : "; ").append(*value);
            }
        }
    } catch (const DatabaseError& error) {
        if (error.sessionLost()) {
            throw withName(error);
        }
        text.clear();
    }
    return text.empty() ? std::to_string(count) + (count == 1 ? " warning" : " warnings") : text;
}

DatabaseError BarcodeWrites::withName(const DatabaseError& error) const {
    const std::string prefix = produto_.componentName() + ": ";
    if (std::string_view(error.what()).starts_with(prefix)) {
        return error;
    }
    return DatabaseError(prefix + error.what(), error.code(), error.sessionLost());
}

}  // namespace codbarras
