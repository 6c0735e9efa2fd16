#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "db/ColumnKind.h"

namespace codbarras {

class Session;
class Table;

// A column of a table as the program reads and writes it. The field attaches itself to its
// table, which binds it to the column of the same name when it opens.
class Field {
public:
    const std::string& fieldName() const { return fieldName_; }
    ColumnKind kind() const { return kind_; }
    bool isNull() const;
    // False when the column, as the server described it, cannot hold the value: an ENUM or SET
    // without it, a CHAR or VARCHAR too short for it.
    bool columnHolds(std::string_view value) const;

protected:
    Field(Table& table, std::string fieldName, ColumnKind kind);
    virtual ~Field();
    Field(const Field&) = delete;
    Field& operator=(const Field&) = delete;

    // The current row's value, as read.
    std::optional<std::string_view> value() const;
    const Table& table() const { return table_; }

private:
    friend class Table;
    // Appends a value of this field to a statement, as it stands there.
    virtual void appendLiteral(std::string& statement, std::string_view value,
                               const Session& session) const = 0;

    Table& table_;
    std::string fieldName_;
    ColumnKind kind_;
    // Bound when the table opens: the field's place in the snapshot's rows and its column's
    // name as the server spells it.
    std::size_t slot_ = 0;
    std::string columnName_;
};

// An integer column. Held in 64 bits, so an unsigned INT reads whole.
class IntegerField final : public Field {
public:
    IntegerField(Table& table, std::string fieldName);
    // NULL reads as 0. A value that is not a whole decimal integer is an error of the table.
    std::int64_t asInteger() const;

private:
    void appendLiteral(std::string& statement, std::string_view value,
                       const Session& session) const override;
};

// A text column.
class StringField final : public Field {
public:
    StringField(Table& table, std::string fieldName);
    // The value as stored, blanks included; NULL reads empty.
    std::string_view asString() const;

private:
    void appendLiteral(std::string& statement, std::string_view value,
                       const Session& session) const override;
};

}  // namespace codbarras
