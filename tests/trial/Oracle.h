#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "fill/Press.h"
#include "tests/support/LoggedWrites.h"
#include "tests/trial/OtherSessions.h"
#include "tests/trial/TrialTable.h"

namespace codbarras::trial {

// One line of a press's record: the product, its barcode and "gravado" or "talvez".
struct RecordEntry {
    std::string codigo;
    std::string filial;
    std::string barcode;
    std::string status;
};

// All that is known of one press once the server has settled.
struct PressRecord {
    int press = 0;
    TableState before;               // as the press began
    TableState after;                // once every statement of the press has ended
    std::vector<OtherWrite> during;  // other sessions' writes while it ran
    PressOutcome outcome;
    bool killRaced = false;               // see DuringPress::killRaced
    std::vector<std::string> statements;  // the program's, from the general log
    std::set<int> serverWaiting;          // rows the server's comparison takes for the placeholder
    // The program's requests whole, the transactions' statements included, and what they came
    // to on the server.
    std::vector<std::string> requests;
    testing::LoggedWrites writes;
    // The server's max_allowed_packet for the program's sessions.
    std::size_t mostPacketBytes = 0;
    // The press's record, read after it; why it could not be read, if it could not.
    std::vector<RecordEntry> recorded;
    std::string recordProblem;
    // The program ran as a process and was killed (SIGKILL) part-way: `outcome` holds nothing
    // it said.
    bool killed = false;
    // The program's sessions start with autocommit off: their reads open a transaction, which a
    // ROLLBACK of the program's may end.
    bool autocommitOff = false;
};

// What must hold after every press, whatever the other sessions did and whenever they did it.
class Oracle {
public:
    explicit Oracle(const TableShape& shape) : shape_(shape) {}

    // The faults of the press; empty when every check holds.
    std::vector<std::string> check(const PressRecord& record);
    // Rows the program wrote in the press just checked.
    std::uint64_t rowsWritten() const { return rowsWritten_; }

    // The server's comparison with the placeholder, as the column's collation makes it.
    bool waits(const std::optional<std::string>& barcode) const;

private:
    bool mayBeWritten(const std::optional<std::string>& barcode) const;
    bool sameBarcode(const std::optional<std::string>& a, const std::string& b) const;
    void followRows(const PressRecord& record, std::vector<std::string>& faults);
    void checkCount(const PressRecord& record, std::vector<std::string>& faults) const;
    void checkSharedBarcodes(const PressRecord& record, std::vector<std::string>& faults);
    void checkDone(const PressRecord& record, std::vector<std::string>& faults) const;
    void checkStatements(const PressRecord& record, std::vector<std::string>& faults) const;
    void checkTwinStop(const PressRecord& record, std::vector<std::string>& faults) const;
    void checkRecord(const PressRecord& record, std::vector<std::string>& faults) const;

    TableShape shape_;
    std::vector<TableState> starts_;  // each press's table as it began
    // Every row the program wrote: its barcode and the press that wrote it.
    std::map<int, std::pair<std::string, int>> written_;
    std::set<std::pair<int, int>> sharedReported_;
    std::set<int> writtenInPress_;  // the rows the program wrote in the press just checked
    std::uint64_t rowsWritten_ = 0;
};

std::string endingName(const PressOutcome& outcome);

}  // namespace codbarras::trial
