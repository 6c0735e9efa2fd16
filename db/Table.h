#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "db/Result.h"

namespace codbarras {

class Connection;
class Field;
class Session;

// A table of the server, read whole into client memory when it opens (the snapshot) and
// walked row by row. One row at a time is edited; its change is written by an UPDATE of its
// own when the walk leaves the row, and is final on the server at once.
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
    // time on a session), the SELECT whose answer becomes the snapshot, the check of the
    // fields against its columns, and the choice of the columns that identify a row.
    void open();
    bool active() const { return static_cast<bool>(snapshot_); }
    // Drops a pending change and the snapshot.
    void close() noexcept;

    // Both write a pending change first; a failed write leaves the table where it was.
    void first();
    void next();
    bool eof() const { return row_ == nullptr; }

    void edit();
    bool editing() const { return editing_; }
    // True while a value set since the editing began waits to be written.
    bool modified() const { return editing_ && !edits_.empty(); }

private:
    friend class Connection;
    friend class Field;

    struct IndexColumn {
        std::string keyName;
        bool unique;
        std::string columnName;
    };
    // What "SHOW COLUMNS" and "SHOW INDEX" told of the table, for the current session.
    struct Description {
        bool columnsLearnt = false;
        std::vector<std::pair<std::string, std::string>> columnTypes;  // name, type text
        std::vector<IndexColumn> indexColumns;                         // in the server's order
    };

    void attach(Field& field) { fields_.push_back(&field); }
    void detach(Field& field);
    // The connection closed: the table closes and forgets what it learnt of the session.
    void connectionClosed() noexcept;

    void learnDescription();
    std::string selectStatement() const;
    void bindFields(const Result& answer);
    void chooseKeyFields();
    // Makes `row`, the snapshot's row number `index`, the current row (nullptr: past the end).
    void settleOn(MYSQL_ROW row, std::uint64_t index);
    void leaveRow();
    void post();
    void keepWritten(const Field& field, const std::optional<std::string>& value);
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

    Description description_;
    // After one complete open, every later open reads the rows in primary key order.
    bool openedBefore_ = false;

    Result snapshot_;
    MYSQL_ROW row_ = nullptr;
    unsigned long* lengths_ = nullptr;
    std::uint64_t rowIndex_ = 0;
    std::vector<const Field*> keyFields_;

    bool editing_ = false;
    std::vector<std::pair<const Field*, std::optional<std::string>>> edits_;
    std::string statement_;
    // Written values that do not fit the snapshot's own buffer, by row and column. A new
    // barcode replaces the placeholder in place, so this stays empty in a fill run.
    std::map<std::pair<std::uint64_t, unsigned int>, std::optional<std::string>> rewritten_;
};

}  // namespace codbarras
