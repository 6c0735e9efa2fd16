#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "fill/DatabaseComponents.h"

namespace codbarras {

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

struct FillSummary {
    // Rows given their barcode (in a dry run: rows that would be), each counted when the
    // server answered its batch's COMMIT (without transactions: its UPDATE).
    std::uint64_t written = 0;
    // Rows that a COMMIT sent and not answered may still write (without transactions: the
    // UPDATEs sent and not answered): the session was given up while it waited (a stop, a
    // silent server, a lost session), and the server may carry it out.
    std::uint64_t maybeWritten = 0;
    // UPDATEs sent.
    std::uint64_t updatesSent = 0;
    // Products left with the placeholder because their code is negative: such a code gives
    // no valid barcode.
    std::uint64_t negativeCodes = 0;
    // Products left with the placeholder because they have no code (NULL).
    std::uint64_t missingCodes = 0;
};

// A written row's other columns (Table::otherColumnNames), as the server gave them; empty for
// NULL.
using OtherValues = std::vector<std::optional<std::string>>;

// Watches a run. Every call comes from the run itself, between its statements.
class FillObserver {
public:
    virtual ~FillObserver() = default;
    // Once the table is read, before any write: the names of the other columns each written
    // row comes with, in the table's order.
    virtual void otherColumns(const std::vector<std::string>& /*names*/) {}
    // Once the table is read and surveyed, before any write: the rows this run will give a
    // barcode.
    virtual void rowsToWrite(std::uint64_t count) = 0;
    // A row got its barcode (in a dry run: would get it): its batch's COMMIT was answered. A
    // NULL branch is empty.
    virtual void rowWritten(std::int64_t codigo, std::optional<std::int64_t> filial,
                            const std::string& barcode, const OtherValues& others) = 0;
    // A row that a COMMIT (without transactions: an UPDATE) without an answer may still have
    // written: the session was given up while it waited, and the server may carry it out.
    virtual void rowMaybeWritten(std::int64_t /*codigo*/, std::optional<std::int64_t> /*filial*/,
                                 const std::string& /*barcode*/, const OtherValues& /*others*/) {}
    // What was reported since the last call is final: a batch was committed, or given up. A
    // record writes its lines now.
    virtual void rowsSettled() {}
};

// Two watchers of one run, either of them missing.
class BothObservers final : public FillObserver {
public:
    BothObservers(FillObserver* first, FillObserver* second) : first_(first), second_(second) {}
    void otherColumns(const std::vector<std::string>& names) override;
    void rowsToWrite(std::uint64_t count) override;
    void rowWritten(std::int64_t codigo, std::optional<std::int64_t> filial,
                    const std::string& barcode, const OtherValues& others) override;
    void rowMaybeWritten(std::int64_t codigo, std::optional<std::int64_t> filial,
                         const std::string& barcode, const OtherValues& others) override;
    void rowsSettled() override;

private:
    FillObserver* first_;
    FillObserver* second_;
};

enum class FillMode {
    Write,
    DryRun,  // walks the table and sends no UPDATE
};

// Reads the table as it is now, structure and rows, and gives every row with the placeholder
// barcode its EAN-13 barcode, each by its own UPDATE. Before the first write it surveys the
// table: a barcode that a product of another code already holds is never written (the run
// stops before that UPDATE), and identical waiting rows without a key get one UPDATE. A
// failure ends the run where it arises; rows written before it stay written, and `summary`
// counts them. A Cancelled from the server waiter ends the run between rows, or gives up the
// session when an UPDATE waits. Nothing is kept for the next press, which reads anew.
void fillBarcodes(DatabaseComponents& components, FillMode mode, FillObserver* observer,
                  FillSummary& summary);

// The lines that count the products passed over (a negative code, no code); empty when there
// are none.
std::string passedOverNotice(const FillSummary& summary);

// "Acabou", and below it the counts of products passed over, if any.
std::string closingMessage(const FillSummary& summary);
// The closing text of a run without a window: "Acabou", the count of barcodes written, then
// the counts of products passed over, if any.
std::string headlessClosingMessage(const FillSummary& summary);

}  // namespace codbarras
