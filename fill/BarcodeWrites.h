#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "fill/FillRun.h"

namespace codbarras {

class Session;
class StringField;
class Table;

// The UPDATEs of one press and what their answers say. Each UPDATE is the current row's as the
// table builds it, its own autocommitted statement; an answer counts every row it changed at
// once, and the rules of an answer are checked here:
//   - an UPDATE that changed no row stops the press with "Error while posting updates";
//   - one that changed more rows than it could (with a key, more than one; without, more than
//     its group of identical waiting rows) stops it, naming the product, once they are counted:
//     every row it changed holds the barcode of its own code, which its WHERE names;
//   - one answered with warnings stops it, not counted: the row may hold something else.
// `summary` follows every answer, so a press that ends part-way knows what it wrote and what
// the UPDATEs still unanswered may write.
class BarcodeWrites {
public:
    BarcodeWrites(Table& produto, Session& session, FillObserver* observer, FillSummary& summary);

    // The current row's UPDATE, giving `codigoBarra` the product's barcode. `rows`: the waiting
    // rows it may write, the row's identical twins included.
    void add(const StringField& codigoBarra, std::int64_t code, std::optional<std::int64_t> branch,
             const std::string& barcode, std::uint64_t rows);
    // Sends what was added and reads its answer.
    void send();

private:
    struct Write {
        std::int64_t code;
        std::optional<std::int64_t> branch;
        std::string barcode;
        std::uint64_t rows;
    };

    void answered(const Write& write);
    void count(const Write& write, std::uint64_t rows);
    std::string serverWarnings();

    Table& produto_;
    Session& session_;
    FillObserver* observer_;
    FillSummary& summary_;
    std::string statement_;
    std::optional<Write> pending_;
};

}  // namespace codbarras
