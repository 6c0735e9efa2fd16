#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fill/FillRun.h"

namespace codbarras {

class DatabaseError;
class Session;
class StringField;
class Table;

// The UPDATEs of one press and what their answers say. Each UPDATE is the current row's as the
// table builds it, its own autocommitted statement; they travel in batches, several statements
// to a request, and their answers are read one statement at a time. An answer counts every
// row its UPDATE changed at once, and the rules of an answer are checked here:
//   - an UPDATE that changed no row stops the press with "Error while posting updates";
//   - one that changed more rows than it could (with a key, more than one; without, more than
//     its group of identical waiting rows) stops it, naming the product, once they are counted:
//     every row it changed holds the barcode of its own code, which its WHERE names;
//   - one answered with warnings stops it, not counted: the row may hold something else.
// The statements after such an one in its batch have run too, and count; a statement the
// server refused is the last it ran. `summary` follows every answer, so a press that ends
// part-way knows what it wrote and what the UPDATEs still unanswered may write.
//
// A batch starts at one statement and grows while its answers come back quickly, aiming at
// about kBatchTarget a batch beyond the link's round trip: over a distant link many statements
// share one round trip, and on a near one a batch stays short, so a stop never waits long for
// answers.
class BarcodeWrites {
public:
    static constexpr std::chrono::milliseconds kBatchTarget{100};
    // Well under the smallest max_allowed_packet a server has by default (1 MiB).
    static constexpr std::size_t kMostBatchBytes = 64 * 1024;

    BarcodeWrites(Table& produto, Session& session, FillObserver* observer, FillSummary& summary);

    // Adds the current row's UPDATE to the batch, giving `codigoBarra` the product's barcode.
    // `rows`: the waiting rows it may write, the row's identical twins included; `heldBefore`:
    // their barcodes as read, when those differ.
    void add(const StringField& codigoBarra, std::int64_t code, std::optional<std::int64_t> branch,
             const std::string& barcode, std::uint64_t rows,
             const std::vector<std::string>& heldBefore = {});
    // True when the batch is as large as the link allows: the walk sends it.
    bool full() const;
    // Sends the batch and reads its answers.
    void send();

    // Statements a batch may hold now.
    std::size_t batchSize() const { return batchSize_; }

private:
    struct Write {
        std::int64_t code;
        std::optional<std::int64_t> branch;
        std::string barcode;
        std::uint64_t rows;
        std::size_t statementEnd;  // in statements_
    };

    void sendBatch();
    // Reads the answer of batch_[index], which has arrived, and notes the first rule an answer
    // of the batch breaks.
    void answered(std::size_t index);
    void stopAt(std::size_t index, std::string message);
    // The first broken rule's error; `warningsAsked`: its warnings' text may be asked for.
    DatabaseError stopError(bool warningsAsked);
    void count(const Write& write, std::uint64_t rows);
    // The rows the statements of the batch without an answer may still write, to the
    // observer: the session was given up while they waited.
    void reportUnanswered();
    void followTheLink(std::chrono::steady_clock::duration took);
    std::string_view statementOf(std::size_t index) const;
    std::string serverWarnings();

    Table& produto_;
    Session& session_;
    FillObserver* observer_;
    FillSummary& summary_;
    std::vector<Write> batch_;
    std::string statements_;
    std::size_t batchSize_ = 1;
    // The quickest batch so far: about the link's round trip.
    std::chrono::steady_clock::duration quickest_ = std::chrono::steady_clock::duration::max();
    std::size_t answeredInBatch_ = 0;
    // The first statement of the batch whose answer broke a rule, and the message it stops
    // the press with; empty for warnings, whose text is asked for once every answer is read.
    std::optional<std::size_t> stoppedAt_;
    std::string stopMessage_;
    unsigned int warnings_ = 0;
};

}  // namespace codbarras
