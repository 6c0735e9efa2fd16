#include "fill/BarcodeWrites.h"

#include <algorithm>

#include "db/Errors.h"
#include "db/Fields.h"
#include "db/ResultStream.h"
#include "db/ServerWait.h"
#include "db/Session.h"
#include "db/Table.h"

namespace codbarras {

namespace {

// Most statements a batch holds, whatever the link.
constexpr std::size_t kMostStatements = 1000;

}  // namespace

BarcodeWrites::BarcodeWrites(Table& produto, Session& session, FillObserver* observer,
                             FillSummary& summary)
    : produto_(produto), session_(session), observer_(observer), summary_(summary) {}

void BarcodeWrites::add(const StringField& codigoBarra, std::int64_t code,
                        std::optional<std::int64_t> branch, const std::string& barcode,
                        std::uint64_t rows, const std::vector<std::string>& heldBefore) {
    const std::size_t start = statements_.size();
    if (start > 0) {
        statements_ += ';';
    }
    try {
        produto_.appendUpdate(statements_, codigoBarra, barcode, heldBefore);
    } catch (const DatabaseError& error) {
        statements_.resize(start);
        throw DatabaseError(produto_.componentName() + ": " + error.what(), error.code(),
                            error.sessionLost());
    }
    batch_.push_back(Write{code, branch, barcode, rows, statements_.size()});
}

bool BarcodeWrites::full() const {
    return batch_.size() >= batchSize_ || statements_.size() >= kMostBatchBytes;
}

void BarcodeWrites::send() {
    if (batch_.empty()) {
        return;
    }
    try {
        sendBatch();
    } catch (...) {
        batch_.clear();
        statements_.clear();
        throw;
    }
    batch_.clear();
    statements_.clear();
}

void BarcodeWrites::sendBatch() {
    const auto start = std::chrono::steady_clock::now();
    summary_.updatesSent += batch_.size();
    // Counted until their answers come: when the wait is given up, the server may still
    // commit them, and with each its row's waiting twins.
    for (const Write& write : batch_) {
        summary_.unanswered += write.rows;
    }
    answeredInBatch_ = 0;
    stoppedAt_.reset();
    // Cancelar lets these answers come, so the count stays exact.
    const ServerWaiter::AwaitingAnswers awaiting(serverWaiter());
    // Set while the server's answer to a statement is read: an error there is the server
    // refusing that statement, so it ran none after it.
    bool readingAnswer = false;
    try {
        readingAnswer = true;
        session_.execute(statements_);
        for (;;) {
            readingAnswer = false;
            answered(answeredInBatch_++);
            if (answeredInBatch_ == batch_.size()) {
                break;
            }
            readingAnswer = true;
            if (!session_.nextResult()) {
                // The answers cannot be followed any further: what the rest became is unknown.
                readingAnswer = false;
                session_.giveUp();
                throw DatabaseError("The answers ended after " + std::to_string(answeredInBatch_) +
                                        " of " + std::to_string(batch_.size()) +
                                        " UPDATEs sent together",
                                    0, true);
            }
        }
    } catch (const DatabaseError& error) {
        if (readingAnswer && !error.sessionLost()) {
            // The server refused this statement and ran none after it.
            for (std::size_t i = answeredInBatch_; i < batch_.size(); ++i) {
                summary_.unanswered -= batch_[i].rows;
            }
        } else {
            reportUnanswered();
        }
        if (observer_ != nullptr) {
            observer_->answersRead();
        }
        if (stoppedAt_) {
            throw stopError(false);  // an earlier answer broke a rule first
        }
        throw DatabaseError(produto_.componentName() + ": " + error.what(), error.code(),
                            error.sessionLost());
    } catch (ServerSilent& silent) {
        const std::size_t waiting = batch_.size() - answeredInBatch_;
        silent.setWaitedFor(
            "the answer to " + std::string(statementOf(answeredInBatch_)) +
            (waiting > 1 ? " and " + std::to_string(waiting - 1) + " more sent with it" : ""));
        reportUnanswered();
        if (observer_ != nullptr) {
            observer_->answersRead();
        }
        throw;
    } catch (...) {
        // Stopped, or the wait itself failed: the session was given up.
        reportUnanswered();
        if (observer_ != nullptr) {
            observer_->answersRead();
        }
        throw;
    }
    if (observer_ != nullptr) {
        observer_->answersRead();
    }
    followTheLink(std::chrono::steady_clock::now() - start);
    if (stoppedAt_) {
        // Only the last statement's warnings can still be asked for.
        throw stopError(*stoppedAt_ + 1 == batch_.size());
    }
}

void BarcodeWrites::answered(std::size_t index) {
    const Write& write = batch_[index];
    // A count the library cannot give is an error of its own, not the server refusing: the
    // rows stay among those that may be written.
    const std::uint64_t rows = session_.affectedRows();
    summary_.unanswered -= write.rows;
    if (rows == 0) {
        // The row is gone, its key changed, or another session changed its barcode since the
        // read: the next press reads the table again.
        stopAt(index, "Error while posting updates");
        return;
    }
    if (const unsigned int warnings = session_.warningCount(); warnings > 0) {
        // The row changed, but perhaps not to the barcode sent (a text cut, an ENUM or SET
        // without it): not counted as written.
        if (!stoppedAt_) {
            warnings_ = warnings;
        }
        stopAt(index, "");
        return;
    }
    count(write, rows);
    const auto changedMore = [&](const char* why) {
        stopAt(index, produto_.componentName() + ": The UPDATE for product " +
                          std::to_string(write.code) + " changed " + std::to_string(rows) +
                          " rows, " + why);
    };
    if (produto_.keyFromIndex() && rows > 1) {
        changedMore("where its key names one: the table changed during the run");
    } else if (rows > write.rows) {
        changedMore("more than its identical rows still waiting");
    }
}

void BarcodeWrites::stopAt(std::size_t index, std::string message) {
    if (!stoppedAt_) {
        stoppedAt_ = index;
        stopMessage_ = std::move(message);
    }
}

DatabaseError BarcodeWrites::stopError(bool warningsAsked) {
    if (!stopMessage_.empty()) {
        return DatabaseError(stopMessage_);
    }
    const Write& warned = batch_[*stoppedAt_];
    const std::string text =
        warningsAsked ? serverWarnings()
                      : std::to_string(warnings_) + (warnings_ == 1 ? " warning" : " warnings");
    return DatabaseError(produto_.componentName() + ": Barcode " + warned.barcode + " of product " +
                         std::to_string(warned.code) + " was stored with a warning: " + text);
}

void BarcodeWrites::reportUnanswered() {
    if (observer_ == nullptr) {
        return;
    }
    for (std::size_t i = answeredInBatch_; i < batch_.size(); ++i) {
        for (std::uint64_t row = 0; row < batch_[i].rows; ++row) {
            observer_->rowMaybeWritten(batch_[i].code, batch_[i].branch, batch_[i].barcode);
        }
    }
}

void BarcodeWrites::count(const Write& write, std::uint64_t rows) {
    summary_.written += rows;
    if (observer_ != nullptr) {
        for (std::uint64_t i = 0; i < rows; ++i) {
            observer_->rowWritten(write.code, write.branch, write.barcode);
        }
    }
}

// A batch pays the link's round trip once, whatever its size: the quickest batch so far stands
// for it, and only the time beyond it is weighed against the target. Four times larger while
// that is under a quarter of the target, twice while under half; half as large when it is over
// twice the target. On a near link this is the batch's whole time; on a distant one the batch
// grows past the round trip instead of stopping at one statement.
void BarcodeWrites::followTheLink(std::chrono::steady_clock::duration took) {
    quickest_ = std::min(quickest_, took);
    if (!produto_.description().columnsLearnt()) {
        // The column's bounds are not known, so a warning may come: one statement at a time,
        // so its text can be asked for.
        batchSize_ = 1;
        return;
    }
    const auto beyondTheLink = took - quickest_;
    if (beyondTheLink < kBatchTarget / 4) {
        batchSize_ = std::min(batchSize_ * 4, kMostStatements);
    } else if (beyondTheLink < kBatchTarget / 2) {
        batchSize_ = std::min(batchSize_ * 2, kMostStatements);
    } else if (beyondTheLink > kBatchTarget * 2) {
        batchSize_ = std::max<std::size_t>(batchSize_ / 2, 1);
    }
}

std::string_view BarcodeWrites::statementOf(std::size_t index) const {
    const std::size_t begin = index == 0 ? 0 : batch_[index - 1].statementEnd + 1;
    return std::string_view(statements_).substr(begin, batch_[index].statementEnd - begin);
}

// The text of the last statement's warnings, as the server words them; without an answer,
// their count.
std::string BarcodeWrites::serverWarnings() {
    const unsigned int count = session_.warningCount();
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
            throw DatabaseError(produto_.componentName() + ": " + error.what(), error.code(), true);
        }
        text.clear();
    }
    return text.empty() ? std::to_string(count) + (count == 1 ? " warning" : " warnings") : text;
}

}  // namespace codbarras
