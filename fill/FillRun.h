#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "fill/DatabaseComponents.h"

namespace codbarras {

// The barcode that marks a product still waiting for its own.
inline constexpr std::string_view kPlaceholderBarcode = "0000000000000";

class SettingsFile;

// Hands each value of the settings file to `take` with its line number, from the first line up
// to the first empty one.
void readSettingsValues(SettingsFile& file,
                        const std::function<void(int line, const std::string& value)>& take);
// Line 1 is the database, 2 the host, 3 the login, 4 the password; later lines are ignored.
void applySetting(Connection& database, int line, const std::string& value);

// The first steps of a press on "Ok": the settings file of the current directory gives the
// database, host, login and password, up to its first empty line, and the connection opens.
void connectWithSettingsFile(Connection& database);

// "7" followed by a product code of 0 or more written with eleven digits.
std::string barcodeBase(std::int64_t code);

struct FillSummary {
    // Rows given their barcode (in a dry run: rows that would be), a change carried from the
    // last press included.
    std::uint64_t written = 0;
    // Products left with the placeholder because their code is negative: such a code gives
    // no valid barcode.
    std::uint64_t negativeCodes = 0;
    // Products left with the placeholder because they have no code (NULL).
    std::uint64_t missingCodes = 0;
};

// Watches a run. Every call comes from the run itself, between its statements.
class FillObserver {
public:
    virtual ~FillObserver() = default;
    // Once the table is open, before any write but a change carried from the last press: the
    // rows this run will give a barcode, that change included.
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
// written by its own UPDATE when the walk moves on. Before the first write it surveys the
// table: a barcode that a product of another code already holds is never written (the run
// stops before that UPDATE). A failure ends the run where it arises; rows written before it
// stay written, and `summary` counts them. A Cancelled from the server waiter between rows ends
// the run there with the table open, so the next press goes on.
void fillBarcodes(DatabaseComponents& components, FillMode mode, FillObserver* observer,
                  FillSummary& summary);

// The lines that count the products passed over (a negative code, no code); empty when there
// are none.
std::string passedOverNotice(const FillSummary& summary);

// "Acabou", and below it the counts of products passed over, if any.
std::string closingMessage(const FillSummary& summary);

}  // namespace codbarras
