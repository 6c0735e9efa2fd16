#pragma once

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace codbarras {

class ResultStream;
class Session;

// A column name as it stands in a statement: bare when bare writing means that very column,
// else within backticks (a reserved word of MariaDB or MySQL, a character-set introducer, a
// name that begins with a digit and so may read as a number, any character outside A-Z, a-z,
// 0-9, _ and $), so a strange name cannot change what the statement does.
std::string nameInStatement(std::string_view name);

// What "SHOW COLUMNS" and "SHOW INDEX" tell of a table on one session: the type of each
// column, and the indexes from which the columns that identify a row are chosen.
class TableDescription {
public:
    // The two questions that describe a table, in the order their answers are read. The
    // description starts empty: an error answer is passed over, so without the column answer
    // the fields are checked against the SELECT's own columns, and without the index answer a
    // row is identified by all fields.
    static std::vector<std::string> questions(const std::string& tableName);
    void readColumns(ResultStream& answer);
    void readIndexes(ResultStream& answer);

    // True once the server answered "SHOW COLUMNS".
    bool columnsLearnt() const { return columnsLearnt_; }
    // A column's name as the server spells it, its name compared without regard to case.
    std::optional<std::string_view> columnName(std::string_view column) const;
    // The type text of a column, its name compared without regard to case.
    std::optional<std::string_view> columnType(std::string_view column) const;
    // False when the column's type cannot hold the value as it is: an ENUM or SET without it
    // among its members, a CHAR or VARCHAR shorter than it. True when the type sets no such
    // bound or is not known.
    bool columnHolds(std::string_view column, std::string_view value) const;
    // The primary key's columns, in key order; empty without one.
    std::vector<std::string> primaryKey() const;
    // The primary key if it counts, else the first counting unique index in the server's
    // order: an index counts when it is unique and all its columns are NOT NULL and hold for
    // `isField`. The server lets any number of rows hold NULL in a unique index, so an index
    // over a nullable column identifies no row. Empty when none counts.
    template <typename IsField>
    std::vector<std::string> keyColumns(IsField isField) const;

private:
    struct IndexColumn {
        std::string keyName;
        bool unique;
        std::string columnName;
        bool nullable;
    };
    struct Column {
        std::string name;
        std::string type;
        std::optional<bool> nullable;  // unknown when the answer does not say
    };

    // What the index answer says of a column's NULLs, else the column answer; unknown counts
    // as nullable.
    bool nullable(std::string_view column, std::optional<std::string_view> indexNull) const;

    bool columnsLearnt_ = false;
    std::vector<Column> columns_;
    std::vector<IndexColumn> indexColumns_;  // in the server's order
};

template <typename IsField>
std::vector<std::string> TableDescription::keyColumns(IsField isField) const {
    std::vector<std::string> keyNames;
    for (const IndexColumn& index : indexColumns_) {
        if (std::find(keyNames.begin(), keyNames.end(), index.keyName) == keyNames.end()) {
            keyNames.push_back(index.keyName);
        }
    }
    std::optional<std::vector<std::string>> chosen;
    for (const std::string& keyName : keyNames) {
        std::vector<std::string> columns;
        bool counts = true;
        for (const IndexColumn& index : indexColumns_) {
            if (index.keyName == keyName) {
                counts = counts && index.unique && !index.nullable && isField(index.columnName);
                columns.push_back(index.columnName);
            }
        }
        if (!counts) {
            continue;
        }
        if (keyName == "PRIMARY") {
            return columns;
        }
        if (!chosen) {
            chosen = std::move(columns);
        }
    }
    return chosen.value_or(std::vector<std::string>());
}

}  // namespace codbarras
