#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "fill/DatabaseComponents.h"

namespace codbarras {

// The barcode that marks a product still waiting for its own.
inline constexpr std::string_view kPlaceholderBarcode = "0000000000000";

// The first steps of a press on "Ok": the settings file of the current directory gives the
// database, host, login and password, up to its first empty line, and the connection opens.
void connectWithSettingsFile(Connection& database);

// "7" followed by a product code of 0 or more written with eleven digits.
std::string barcodeBase(std::int64_t code);

struct FillSummary {
    // Rows given their barcode (in a dry run: rows that would be).
    std::uint64_t written = 0;
    // Products left with the placeholder because their code is negative: such a code gives
    // no valid barcode.
    std::uint64_t negativeCodes = 0;
};

// Watches a run. Every call comes from the run itself, between its statements.
class FillObserver {
public:
    virtual ~FillObserver() = default;
    // Once the table is open, before any write: the rows this run will give a barcode.
    virtual void rowsToWrite(std::uint64_t count) = 0;
    // A row got its barcode (in a dry run: would get it). A NULL branch is empty.
    virtual void rowWritten(std::int64_t codigo, std::optional<std::int64_t> filial,
                            const std::string& barcode) = 0;
};

enum class FillMode {
    Write,
    DryRun,  // walks the table and sends no UPDATE
};

// Opens the table and gives every row with the placeholder barcode its EAN-13 barcode, each
// written by its own UPDATE when the walk moves on. A failure ends the run where it arises;
// rows written before it stay written. A Cancelled from the server waiter between rows ends
// the run there with the table open, so the next press goes on.
FillSummary fillBarcodes(Table& produto, const IntegerField& codigo, const IntegerField& filial,
                         StringField& codigoBarra, FillMode mode = FillMode::Write,
                         FillObserver* observer = nullptr);

// The line that counts the products passed over for a negative code; empty when there are
// none.
std::string negativeCodesNotice(const FillSummary& summary);

// "Acabou", and below it the count of products passed over for a negative code, if any.
std::string closingMessage(const FillSummary& summary);

}  // namespace codbarras
