#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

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

    // Opening an open table does nothing. Otherwise: the column and index answers (the first
    // time on a session), the SELECT, the check of the fields against its columns, the choice
    // of the columns that identify a row, and the reading of the answer into the snapshot.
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

    void edit();
    bool editing() const { return editing_; }
    // True while a value set since the editing began waits to be written.
    bool modified() const { return editing_ && !edits_.empty(); }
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

    std::optional<Snapshot> snapshot_;
    std::uint64_t rowsRead_ = 0;
    std::vector<const Field*> keyFields_;

    bool editing_ = false;
    std::vector<std::pair<const Field*, std::optional<std::string>>> edits_;
    std::string statement_;
};

}  // namespace codbarras
