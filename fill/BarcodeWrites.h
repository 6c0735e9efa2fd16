#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/Errors.h"
#include "db/WriteTerms.h"
#include "fill/FillRun.h"

namespace codbarras {

class Session;
class StringField;
class Table;

// The UPDATEs of one press, sent in batches, and what their answers say. Each UPDATE is the
// current row's as the table builds it; several travel in one request and their answers are
// read one statement at a time. Every answer must keep the rules:
//   - it changed a row ("Error while posting updates" when none: the row is gone, its key
//     changed, or another session gave it a barcode since the read);
//   - with a key, it changed one row; without, exactly the waiting rows of its group of
//     identical rows (a trigger that keeps one, a row added since the read: both stop);
//   - it got no warning: the row may hold something other than the barcode sent.
//
// On a table whose engine takes transactions, a batch runs between START TRANSACTION and
// COMMIT, and its COMMIT goes only once every answer kept every rule: it travels at the head of
// the next batch's request, or alone at the end. A row counts, and the observer hears of it,
// once its batch's COMMIT is answered. When statement k of a batch is refused or breaks a rule,
// the batch is rolled back, the statements before it are sent again as a batch of their own and
// committed, and the press stops with k's message. A batch the server rolled back whole (a
// deadlock, a cluster's certification) is sent again, up to kMostTries times in all; refused at
// statement k that often, it stops the press as a refused statement does.
//
// On a table whose engine takes none (MyISAM, MEMORY, Aria) every statement is final as it
// runs: a row counts when its UPDATE is answered, and the statements after a broken rule in its
// batch ran and count too.
//
// When the session is given up while a COMMIT (or, without transactions, an UPDATE) waits for
// its answer, the server may still carry it out: its rows are `maybeWritten` and reported as
// such. A batch given up before its COMMIT went is rolled back by the server: neither written
// nor maybe.
//
// A batch starts at a size that follows the round trip the press measured and grows while its
// answers come back quickly, aiming at about kBatchTarget a batch beyond the round trip (over
// a distant link, ten round trips); no request is longer than the server's max_allowed_packet.
class BarcodeWrites {
public:
    static constexpr std::chrono::milliseconds kBatchTarget{100};
    static constexpr int kMostTries = 4;

    BarcodeWrites(Table& produto, Session& session, FillObserver* observer, FillSummary& summary,
                  const WriteTerms& terms);

    // Adds the current row's UPDATE, giving `codigoBarra` the product's barcode; sends the
    // batch first when the UPDATE would make its request too long, and after when the batch is
    // as large as the link allows. `rows`: the waiting rows it writes, the row's identical twins
    // included; `others`: the row's other values, for the observer.
    void add(const StringField& codigoBarra, std::int64_t code, std::optional<std::int64_t> branch,
             const std::string& barcode, std::uint64_t rows, OtherValues others);
    // A stop decided before a write: what the batch holds is sent and committed first, then
    // `error` is raised.
    [[noreturn]] void stopBefore(const DatabaseError& error);
    // The end of the walk: the last batch is sent and committed.
    void finish();
    // The walk was stopped between rows (Cancelar, a close, a signal). A batch answered and not
    // yet committed is committed while answers may still come, else given up with the session,
    // which rolls it back.
    void stopped() noexcept;

    // Statements a batch may hold now.
    std::size_t batchSize() const { return batchSize_; }

private:
    struct Write {
        std::int64_t code;
        std::optional<std::int64_t> branch;
        std::string barcode;
        std::uint64_t rows;
        std::size_t statementEnd;  // in Batch::statements
        OtherValues others;
    };
    struct Batch {
        std::vector<Write> writes;
        std::string statements;  // joined by ';'
        int tries = 0;

        bool empty() const { return writes.empty(); }
        std::uint64_t rows() const;
        std::string_view statement(std::size_t index) const;
        // Keeps the first `count` statements only.
        void keepFirst(std::size_t count);
    };
    // How one request of a batch ended.
    struct Ran {
        enum class How {
            Kept,           // every answer kept every rule
            Broken,         // statement `at` was refused or broke a rule: rolled back
            RolledBack,     // the server rolled the batch back whole: it may be sent again
            CommitRefused,  // the COMMIT at the head was rolled back whole: the last batch again
        };
        How how = How::Kept;
        std::size_t at = 0;
        std::optional<DatabaseError> error;
    };

    // Sends the batches of `queue` in order, each with the due COMMIT or ROLLBACK at its head;
    // with `commitAtEnd`, the last COMMIT too. Raises the first broken rule once what came
    // before it is committed.
    void drive(std::deque<Batch> queue, bool commitAtEnd);
    Ran run(Batch& batch);
    // Sends the due COMMIT alone; false when the server rolled its batch back whole.
    bool commit();
    void rollBackIfDue();
    // A ROLLBACK was refused: the session is given up, and the error raised as a lost one.
    [[noreturn]] void rollbackRefused(const DatabaseError& error);
    // Checks the answer of the statement just read; the first broken rule's error.
    std::optional<DatabaseError> checkAnswer(const Batch& batch, std::size_t index,
                                             bool lastOfRequest);
    // The rows of `batch` counted as written, and told to the observer.
    void settle(const Batch& batch);
    void settleOne(const Write& write, std::uint64_t rows);
    // The session was given up: the rows a COMMIT or an UPDATE without an answer may write.
    void reportMaybe(const Batch& batch, std::size_t from);
    void followTheLink(std::chrono::steady_clock::duration took);
    std::string serverWarnings(unsigned int count);
    DatabaseError withName(const DatabaseError& error) const;

    Table& produto_;
    Session& session_;
    FillObserver* observer_;
    FillSummary& summary_;
    WriteTerms terms_;
    std::size_t mostRequestBytes_;
    Batch open_;
    // Answered and checked; its COMMIT not yet answered.
    std::optional<Batch> committing_;
    // A batch broke a rule: its transaction is rolled back at the head of the next request.
    bool rollbackDue_ = false;
    std::size_t batchSize_ = 1;
    // The quickest batch so far: about the link's round trip.
    std::chrono::steady_clock::duration quickest_ = std::chrono::steady_clock::duration::max();
};

}  // namespace codbarras
