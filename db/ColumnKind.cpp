/*
 * Sorts column types into kinds from two sources: the type's spelling, matched by its base word in
 * a table, and a result's numeric type code, matched by a switch. The second path also needs the
 * character set, since text and bytes share codes there. The test for one-line display builds on
 * the spelling path, then adds its own rules for strings, whose declared length decides. Nothing
 * here keeps state, and a type that neither path recognises becomes Unknown instead of an error.
 */
#include "db/ColumnKind.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <string>
#include <utility>

namespace codbarras {

namespace {

// The character set number the server gives binary strings.
constexpr unsigned int kBinaryCharset = 63;

}  // namespace

// The views point at string literals, so they stay valid for the whole run. With no default label,
// a compiler can warn when a new kind lacks a name.
std::string_view kindName(ColumnKind kind) {
    switch (kind) {
        case ColumnKind::Integer:
            return "Integer";
        case ColumnKind::LargeInt:
            return "LargeInt";
        case ColumnKind::Float:
            return "Float";
        case ColumnKind::String:
            return "String";
        case ColumnKind::Memo:
            return "Memo";
        case ColumnKind::Blob:
            return "Blob";
        case ColumnKind::Bytes:
            return "Bytes";
        case ColumnKind::Date:
            return "Date";
        case ColumnKind::Time:
            return "Time";
        case ColumnKind::DateTime:
            return "DateTime";
        case ColumnKind::Unknown:
            break;
    }
    return "Unknown";
}

ColumnKind kindOfColumnType(std::string_view type) {
    // The base type is the first word, before any "(", blank or attribute.
    std::string base(type.substr(0, type.find_first_of("( ")));
    // The parameter is unsigned char because tolower is undefined for negative values, which a
    // plain char can hold.
    std::transform(base.begin(), base.end(), base.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });

    // Names are compared whole, so "int" does not match "integer". Keep the size equal to the
    // number of entries: a larger size would pad the table with an empty name paired with Integer,
    // the first enumerator, and an empty type would then match it.
    static constexpr std::array<std::pair<std::string_view, ColumnKind>, 31> kinds{{
        {"tinyint", ColumnKind::Integer},    {"smallint", ColumnKind::Integer},
        {"mediumint", ColumnKind::Integer},  {"int", ColumnKind::Integer},
        {"integer", ColumnKind::Integer},    {"year", ColumnKind::Integer},
        {"bigint", ColumnKind::LargeInt},    {"float", ColumnKind::Float},
        {"double", ColumnKind::Float},       {"real", ColumnKind::Float},
        {"decimal", ColumnKind::Float},      {"numeric", ColumnKind::Float},
        {"char", ColumnKind::String},        {"varchar", ColumnKind::String},
        {"enum", ColumnKind::String},        {"set", ColumnKind::String},
        {"tinytext", ColumnKind::Memo},      {"text", ColumnKind::Memo},
        {"mediumtext", ColumnKind::Memo},    {"longtext", ColumnKind::Memo},
        {"tinyblob", ColumnKind::Blob},      {"blob", ColumnKind::Blob},
        {"mediumblob", ColumnKind::Blob},    {"longblob", ColumnKind::Blob},
        {"binary", ColumnKind::Bytes},       {"varbinary", ColumnKind::Bytes},
        {"bit", ColumnKind::Bytes},          {"date", ColumnKind::Date},
        {"time", ColumnKind::Time},          {"datetime", ColumnKind::DateTime},
        {"timestamp", ColumnKind::DateTime},
    }};
    for (const auto& [name, kind] : kinds) {
        if (base == name) {
            return kind;
        }
    }
    return ColumnKind::Unknown;
}

bool shownInALine(std::string_view type) {
    std::string base(type.substr(0, type.find_first_of("( ")));
    std::transform(base.begin(), base.end(), base.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    // These two are settled first because the switch below would lead both to false: "tinytext" is
    // a Memo there, and "enum" a String that is neither CHAR nor VARCHAR.
    if (base == "tinytext" || base == "enum") {
        return true;
    }
    switch (kindOfColumnType(type)) {
        case ColumnKind::Integer:
        case ColumnKind::LargeInt:
        case ColumnKind::Float:
        case ColumnKind::Date:
        case ColumnKind::Time:
        case ColumnKind::DateTime:
            return true;
        case ColumnKind::String:
            break;
        default:
            return false;
    }
    if (base != "char" && base != "varchar") {
        return false;  // SET: up to 64 members in one value
    }
    // CHAR without a length is CHAR(1).
    const std::size_t open = type.find('(');
    // A bare "char" passes, while a bare "varchar" states no limit and is refused.
    if (open == std::string_view::npos) {
        return base == "char";
    }
    std::size_t length = 0;
    std::size_t at = open + 1;
    // Stopping once the length passes 255 keeps the sum from overflowing however many digits
    // follow: "varchar(65535)" goes 6, 65, 655 and stops.
    for (; at < type.size() && type[at] >= '0' && type[at] <= '9' && length <= 255; ++at) {
        length = length * 10 + static_cast<std::size_t>(type[at] - '0');
    }
    // Needs at least one digit, then the closing bracket directly after the digits. "varchar(13)"
    // ends on the bracket with 13 and passes; "char()" has no digit and fails; "varchar(2550)"
    // reaches 2550 and fails.
    return at > open + 1 && at < type.size() && type[at] == ')' && length <= 255;
}

ColumnKind kindOfResultColumn(const MYSQL_FIELD& column) {
    // Consulted for the string and blob codes alone; for the others the type code decides. A
    // MYSQL_TYPE_BLOB column with character set 63 is a Blob, with another number a Memo.
    const bool binary = column.charsetnr == kBinaryCharset;
    switch (column.type) {
        case MYSQL_TYPE_TINY:
        case MYSQL_TYPE_SHORT:
        case MYSQL_TYPE_INT24:
        case MYSQL_TYPE_LONG:
        case MYSQL_TYPE_YEAR:
            return ColumnKind::Integer;
        case MYSQL_TYPE_LONGLONG:
            return ColumnKind::LargeInt;
        case MYSQL_TYPE_DECIMAL:
        case MYSQL_TYPE_NEWDECIMAL:
        case MYSQL_TYPE_FLOAT:
        case MYSQL_TYPE_DOUBLE:
            return ColumnKind::Float;
        case MYSQL_TYPE_ENUM:
        case MYSQL_TYPE_SET:
            return ColumnKind::String;
        case MYSQL_TYPE_STRING:
        case MYSQL_TYPE_VAR_STRING:
        case MYSQL_TYPE_VARCHAR:
            return binary ? ColumnKind::Bytes : ColumnKind::String;
        case MYSQL_TYPE_TINY_BLOB:
        case MYSQL_TYPE_MEDIUM_BLOB:
        case MYSQL_TYPE_LONG_BLOB:
        case MYSQL_TYPE_BLOB:
            return binary ? ColumnKind::Blob : ColumnKind::Memo;
        case MYSQL_TYPE_BIT:
            return ColumnKind::Bytes;
        case MYSQL_TYPE_DATE:
        case MYSQL_TYPE_NEWDATE:
            return ColumnKind::Date;
        case MYSQL_TYPE_TIME:
            return ColumnKind::Time;
        case MYSQL_TYPE_DATETIME:
        case MYSQL_TYPE_TIMESTAMP:
            return ColumnKind::DateTime;
        // Codes without a case, such as MYSQL_TYPE_NULL and MYSQL_TYPE_GEOMETRY, end here.
        default:
            return ColumnKind::Unknown;
    }
}

}  // namespace codbarras
