#pragma once

#include <cstdint>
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

// An UPDATE the server carried out with warnings: its row changed, but perhaps not to the value
// sent. The table has closed, so the next open reads what the row holds now.
class WriteWarning : public DatabaseError {
public:
    WriteWarning(const std::string& message, std::string warnings);
    // The server's own words, joined by "; ".
    const std::string& warnings() const { return warnings_; }

private:
    std::string warnings_;
};

// An UPDATE that changed more rows than its key names: the table changed during the run (the
// key is no longer unique, say). The table has closed, so the next open reads it afresh.
class SeveralRowsChanged : public DatabaseError {
public:
    explicit SeveralRowsChanged(std::uint64_t rows);
    std::uint64_t rows() const { return rows_; }

private:
    std::uint64_t rows_;
};

// A table of the server, read into client memory when it opens (the snapshot of its fields'
// values) and walked row by row. One row at a time is edited; its change is written by an
// UPDATE of its own when the walk leaves the row, and is final on the server at once.
class Table {
public:
    // `componentName` goes in front of the table's own messages ("Produto: ...").
    Table(std::string componentName, std::string tableName, Connection& connection,
          Session& session);
    ~Table();
    Table(const Table&) = delete;
    Table& operator=(const Table&) = delete;

    const std::string& componentName() const { return componentName_; }

    // Every open asks for the column and index answers, so the fields, the key and the column
    // bounds follow the table as it is now. A closed table then sends the SELECT, checks the
    // fields against its columns, chooses the columns that identify a row and reads the answer
    // into the snapshot. An open table (kept for a pending change) only checks its fields
    // against the new column answer and chooses its key again; when they no longer fit, it
    // closes, dropping the change, and raises why.
    void open();
    bool active() const { return snapshot_.has_value(); }
    // Drops a pending change and the snapshot.
    void close() noexcept;
    // Rows read so far by the open under way, or held by the open table.
    std::uint64_t rowsRead() const { return rowsRead_; }

    // Both write a pending change first; a failed write leaves the table where it was.
    void first();
    void next();
    bool eof() const { return !snapshot_ || snapshot_->atEnd(); }

    // The field a change is made from: every UPDATE's WHERE names its value as read, after the
    // key columns when they do not include it, so whatever rows a WHERE matches get the value
    // made for them.
    void setSourceField(const Field& field) { sourceField_ = &field; }
    // True when a unique index identifies the rows; else every field does, and identical rows
    // are one to the server.
    bool keyFromIndex() const { return keyFromIndex_; }
    // The columns that identify a row, as the server spells them, in key order.
    std::vector<std::string> keyColumnNames() const;
    // What the last open learnt of the table's columns and indexes.
    const TableDescription& description() const { return description_; }
    // Rows the last write changed: one with a key; without one, the row and its identical
    // twins.
    std::uint64_t lastWriteRows() const { return lastWriteRows_; }
    // UPDATEs sent since the program started.
    std::uint64_t updatesSent() const { return updatesSent_; }
    // True when the last UPDATE sent got no answer: the session was given up while it waited
    // (a stop, a silent server), and the server may still commit it.
    bool lastUpdateUnanswered() const { return lastUpdateUnanswered_; }

    void edit();
    bool editing() const { return editing_; }
    // True while a value set since the editing began waits to be written.
    bool modified() const { return editing_ && !edits_.empty(); }
    // The current row's change was written by an earlier UPDATE (its row is the identical twin
    // of one written): its values become the values as read; nothing is sent.
    void takeAsWritten();
    // False when the field's column, as the server described it, cannot hold the value.
    bool columnHolds(const Field& field, std::string_view value) const;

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
    // Binds each field to its column as the column answer names it (no SELECT at hand).
    void rebindFields();
    void bindField(Field& field, std::size_t slot, std::string_view column, ColumnKind actual);
    void chooseKeyFields();
    Snapshot readSnapshot(ResultStream& answer, const std::vector<unsigned int>& columns);
    void leaveRow();
    void post();
    bool buildUpdate();
    std::string serverWarnings();
    void requireActive() const;

    // The value of a field in the current row: as read, or as edited while editing.
    std::optional<std::string_view> valueAsRead(const Field& field) const;
    std::optional<std::string_view> currentValue(const Field& field) const;
    void setValue(const Field& field, std::optional<std::string> value);

    std::string componentName_;
    std::string tableName_;
    Connection& connection_;
    Session& session_;
    std::vector<Field*> fields_;

    TableDescription description_;
    // After one complete open, every later open reads the rows in primary key order.
    bool openedBefore_ = false;
    const Field* sourceField_ = nullptr;
    bool keyFromIndex_ = false;
    std::uint64_t lastWriteRows_ = 0;
    std::uint64_t updatesSent_ = 0;
    bool lastUpdateUnanswered_ = false;

    std::optional<Snapshot> snapshot_;
    std::uint64_t rowsRead_ = 0;
    std::vector<const Field*> keyFields_;

    bool editing_ = false;
    std::vector<std::pair<const Field*, std::optional<std::string>>> edits_;
    std::string statement_;
};

}  // namespace codbarras
