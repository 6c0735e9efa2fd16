/*
 * Converts column values between the server's text and the program's types. A field registers with
 * its table on construction and afterwards asks that table for the current value, so it keeps no
 * copy of its own. Reading converts that text; appendLiteral goes the other way and puts a value
 * into a statement, as bare digits for integers and through the session's quoting for strings.
 */
#include "db/Fields.h"

#include <charconv>
#include <iterator>
#include <optional>

#include "db/Errors.h"
#include "db/Session.h"
#include "db/Table.h"

namespace codbarras {

namespace {

// The whole text must be one decimal integer: a value that did not read must never stand in a
// WHERE clause as some other number.
std::optional<std::int64_t> parseInteger(std::string_view text) {
    std::int64_t value = 0;
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    // from_chars stops at the first character it cannot use, so "12a" gives no error but leaves
    // stop short of end. An empty text or a number beyond 64 bits sets error.
    if (error != std::errc() || stop != end) {
        return std::nullopt;
    }
    return value;
}

DatabaseError notAnInteger(std::string_view text, const Field& field) {
    return DatabaseError("'" + std::string(text) + "' is not a valid integer value for field '" +
                         field.fieldName() + "'");
}

}  // namespace

Field::Field(Table& table, std::string fieldName, ColumnKind kind)
    : table_(table), fieldName_(std::move(fieldName)), kind_(kind) {
    // Runs before the derived constructor, so attach() must not call appendLiteral, which is still
    // pure virtual here. The table must outlive the field, whose destructor calls it again.
    table_.attach(*this);
}

// The first field to go closes its table.
Field::~Field() {
    table_.detach(*this);
}

bool Field::isNull() const {
    return !value().has_value();
}

bool Field::columnHolds(std::string_view value) const {
    return table_.columnHolds(*this, value);
}

std::optional<std::string_view> Field::value() const {
    return table_.valueAsRead(*this);
}

IntegerField::IntegerField(Table& table, std::string fieldName)
    : Field(table, std::move(fieldName), ColumnKind::Integer) {}

std::int64_t IntegerField::asInteger() const {
    const auto text = value();
    if (!text) {
        return 0;
    }
    if (const auto integer = parseInteger(*text)) {
        return *integer;
    }
    // Puts the table's component name in front of the message, which appendLiteral throws without
    // it.
    throw DatabaseError(table().componentName() + ": " + notAnInteger(*text, *this).what());
}

void IntegerField::appendLiteral(std::string& statement, std::string_view value,
                                 const Session&) const {
    // The longest 64-bit value, -9223372036854775808, takes 20 characters, so to_chars cannot run
    // out of room.
    char digits[24];
    const auto integer = parseInteger(value);
    if (!integer) {
        throw notAnInteger(value, *this);
    }
    // Writing the parsed number and not the given text normalises it: "007" enters the statement
    // as 7.
    const auto end = std::to_chars(std::begin(digits), std::end(digits), *integer).ptr;
    statement.append(digits, end);
}

StringField::StringField(Table& table, std::string fieldName)
    : Field(table, std::move(fieldName), ColumnKind::String) {}

std::string_view StringField::asString() const {
    return value().value_or(std::string_view());
}

void StringField::appendLiteral(std::string& statement, std::string_view value,
                                const Session& session) const {
    session.appendQuoted(statement, value);
}

}  // namespace codbarras
