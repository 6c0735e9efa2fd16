#include "fill/BarcodeWrites.h"

#include "db/Errors.h"
#include "db/Fields.h"
#include "db/ResultStream.h"
#include "db/Session.h"
#include "db/Table.h"

namespace codbarras {

BarcodeWrites::BarcodeWrites(Table& produto, Session& session, FillObserver* observer,
                             FillSummary& summary)
    : produto_(produto), session_(session), observer_(observer), summary_(summary) {}

void BarcodeWrites::add(const StringField& codigoBarra, std::int64_t code,
                        std::optional<std::int64_t> branch, const std::string& barcode,
                        std::uint64_t rows) {
    statement_.clear();
    try {
        produto_.appendUpdate(statement_, codigoBarra, barcode);
    } catch (const DatabaseError& error) {
        throw DatabaseError(produto_.componentName() + ": " + error.what(), error.code(),
                            error.sessionLost());
    }
    pending_ = Write{code, branch, barcode, rows};
}

void BarcodeWrites::send() {
    if (!pending_) {
        return;
    }
    const Write write = std::move(*pending_);
    pending_.reset();
    ++summary_.updatesSent;
    // Stays counted when the wait is given up: the server may still commit the UPDATE, and
    // with it the row's waiting twins.
    summary_.unanswered += write.rows;
    try {
        session_.execute(statement_);
    } catch (const DatabaseError& error) {
        if (!error.sessionLost()) {
            summary_.unanswered -= write.rows;  // the server refused it: nothing was written
        }
        throw DatabaseError(produto_.componentName() + ": " + error.what(), error.code(),
                            error.sessionLost());
    }
    summary_.unanswered -= write.rows;
    answered(write);
}

void BarcodeWrites::answered(const Write& write) {
    std::uint64_t rows;
    try {
        rows = session_.affectedRows();
    } catch (const DatabaseError& error) {
        throw DatabaseError(produto_.componentName() + ": " + error.what(), error.code());
    }
    if (rows == 0) {
        // The row is gone, its key changed, or another session changed its barcode since the
        // read: the next press reads the table again.
        throw DatabaseError("Error while posting updates");
    }
    if (session_.warningCount() > 0) {
        // The row changed, but perhaps not to the barcode sent (a text cut, an ENUM or SET
        // without it): not counted as written.
        throw DatabaseError(produto_.componentName() + ": Barcode " + write.barcode +
                            " of product " + std::to_string(write.code) +
                            " was stored with a warning: " + serverWarnings());
    }
    count(write, rows);
    const auto changedMore = [&](const char* why) {
        return DatabaseError(produto_.componentName() + ": The UPDATE for product " +
                             std::to_string(write.code) + " changed " + std::to_string(rows) +
                             " rows, " + why);
    };
    if (produto_.keyFromIndex() && rows > 1) {
        throw changedMore("where its key names one: the table changed during the run");
    }
    if (rows > write.rows) {
        throw changedMore("more than its identical rows still waiting");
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
