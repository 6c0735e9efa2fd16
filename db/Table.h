#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "db/ColumnKind.h"
#include "db/Errors.h"
#include "db/Snapshot.h"
#include "db/TableDescription.h"

namespace codbarras {

class Connection;
class Field;
class ResultStream;
class Session;

// A question that travels with those an open sends, so it costs the link no round trip.
struct RidingQuestion {
    std::string question;
    std::function<void(ResultStream&)> read;
};

// A table of the server, read into client memory when it opens (the snapshot of its fields'
// values) and walked row by row. For the current row it builds the UPDATE that changes one of
// its fields; sending it is the caller's (fill/BarcodeWrites.h), and each is final on the
// server as it runs.
class Table {
public:
    // `componentName` goes in front of the table's own messages ("Produto: ...").
    Table(std::string componentName, std::string tableName, Connection& connection,
          Session& session);
    ~Table();
    Table(const Table&) = delete;
    Table& operator=(const Table&) = delete;

    const std::string& componentName() const { return componentName_; }
    const std::string& tableName() const { return tableName_; }

    // Reads the table as it is now: the column and index answers, so the fields, the key and
    // the column bounds follow the table's structure, then the SELECT, whose answer is checked
    // against the fields and read into the snapshot. An open table is closed first. The
    // questions go in one request, `alsoAsk` with them; the SELECT too, unless it orders by a
    // key that the index answer of this open must give first. A refused `alsoAsk` raises.
    void open(const RidingQuestion* alsoAsk = nullptr);
    // How long the last open waited for its first answer, a short one about the table's
    // columns: about the link's round trip.
    std::chrono::steady_clock::duration firstAnswerWait() const { return firstAnswerWait_; }
    bool active() const { return snapshot_.has_value(); }
    // Drops the snapshot.
    void close() noexcept;
    // Rows read so far by the open under way, or held by the open table.
    std::uint64_t rowsRead() const { return rowsRead_; }

    void first();
    void next();
    bool eof() const { return !snapshot_ || snapshot_->atEnd(); }

    // The field a change is made from: every UPDATE's WHERE names its value as read, after the
    // key columns when they do not include it, so whatever rows a WHERE matches get the value
    // made for them.
    void setSourceField(const Field& field) { sourceField_ = &field; }
    // Before an open: the snapshot keeps the table's other columns shown in a line of text
    // (shownInALine; not the fields' own), for the rows whose `decider` value may wait, as
    // `mayWait` says. Only those rows pay for them, so memory still follows the rows to write.
    void keepOtherColumns(const Field& decider,
                          std::function<bool(std::optional<std::string_view>)> mayWait);
    // The other columns the last open kept, as the server spells them, in the table's order.
    const std::vector<std::string>& otherColumnNames() const { return otherColumnNames_; }
    // The current row's values of those columns, as read; empty when the row kept none.
    std::vector<std::optional<std::string_view>> otherValues() const;
    // True when a unique index identifies the rows; else every field does, and identical rows
    // are one to the server.
    bool keyFromIndex() const { return keyFromIndex_; }
    // The columns that identify a row, as the server spells them, in key order.
    std::vector<std::string> keyColumnNames() const;
    // What the last open learnt of the table's columns and indexes.
    const TableDescription& description() const { return description_; }

    // Appends the UPDATE that gives the current row's `field` the value `value`. Its WHERE
    // names the key columns as read, then the source field when the key does not include it,
    // then the field itself as read, so the UPDATE changes nothing that another session
    // changed since the read. A value the session cannot escape raises, and `statement` is
    // left as it was.
    void appendUpdate(std::string& statement, const Field& field, std::string_view value) const;
    // False when the field's column, as the server described it, cannot hold the value.
    bool columnHolds(const Field& field, std::string_view value) const;
    // A value of the field as the table stores it: a CHAR column never stores trailing blanks,
    // so those a session that pads CHAR values (PAD_CHAR_TO_FULL_LENGTH) reads are dropped.
    std::string_view asStored(const Field& field, std::string_view read) const;

    // The values of `field` in the table that the server finds equal to `value` under the
    // column's collation, one for each way their bytes differ.
    std::vector<std::string> valuesEqualTo(const Field& field, std::string_view value);
    // A row whose field the server finds equal to one of a list of values.
    struct Holder {
        std::optional<std::string> other;  // the row's `other` field; empty for NULL
        std::size_t value;                 // which of the values it equals
    };
    // The rows whose `field` the server finds equal to one of `values` under the column's
    // collation. The values are asked about in parts, each question under `mostBytes`.
    std::vector<Holder> rowsHolding(const Field& field, const Field& other,
                                    const std::vector<std::string>& values, std::size_t mostBytes);

private:
    friend class Connection;
    friend class Field;

    void attach(Field& field) { fields_.push_back(&field); }
    void detach(Field& field);
    // The connection closed: the table closes and forgets what it learnt of the session.
    void connectionClosed() noexcept;

    std::string selectStatement() const;
    // Binds each field to its column of the answer; returns the columns in field order.
    std::vector<unsigned int> bindFields(const ResultStream& answer);
    void bindField(Field& field, std::size_t slot, std::string_view column, ColumnKind actual);
    void chooseKeyFields();
    // The answer's columns the snapshot keeps besides the fields; their names are kept too.
    std::vector<unsigned int> chooseOtherColumns(const ResultStream& answer,
                                                 const std::vector<unsigned int>& fieldColumns);
    // The SELECT's answer, checked against the fields and read into a snapshot.
    Snapshot readRows();
    Snapshot readSnapshot(ResultStream& answer, const std::vector<unsigned int>& columns,
                          const std::vector<unsigned int>& others);
    void appendUpdateOfCurrentRow(std::string& statement, const Field& field,
                                  std::string_view value) const;
    void requireActive() const;

    // The value of a field in the current row, as read.
    std::optional<std::string_view> valueAsRead(const Field& field) const;

    std::string componentName_;
    std::string tableName_;
    Connection& connection_;
    Session& session_;
    std::vector<Field*> fields_;

    TableDescription description_;
    // After one complete open, every later open reads the rows in primary key order.
    std::chrono::steady_clock::duration firstAnswerWait_{};
    bool openedBefore_ = false;
    const Field* sourceField_ = nullptr;
    bool keyFromIndex_ = false;

    const Field* otherDecider_ = nullptr;
    std::function<bool(std::optional<std::string_view>)> mayWait_;
    std::vector<std::string> otherColumnNames_;

    std::optional<Snapshot> snapshot_;
    std::uint64_t rowsRead_ = 0;
    std::vector<const Field*> keyFields_;
};

}  // namespace codbarras
