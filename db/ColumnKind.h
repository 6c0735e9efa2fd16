#pragma once

#include <string_view>

#include "db/ClientLibrary.h"

namespace codbarras {

// The kind of value a column holds, as the fields name it in a type mismatch.
enum class ColumnKind {
    Integer,
    LargeInt,
    Float,
    String,
    Memo,
    Blob,
    Bytes,
    Date,
    Time,
    DateTime,
    Unknown
};

std::string_view kindName(ColumnKind kind);

// From a type as "SHOW COLUMNS" spells it, such as "int(10) unsigned" or "varchar(13)".
ColumnKind kindOfColumnType(std::string_view type);

// True for a type, as "SHOW COLUMNS" spells it, whose values a line of text shows whole: a
// number (BIT aside, whose values are bytes), a date or a time, CHAR or VARCHAR of at most 255
// characters, TINYTEXT (at most 255 bytes), ENUM (each member at most 255 characters). False for
// bytes (BINARY, VARBINARY, BLOB), longer text (TEXT, JSON, SET), spatial and other types.
bool shownInALine(std::string_view type);

// From a result's own column description, for when "SHOW COLUMNS" gave no answer.
ColumnKind kindOfResultColumn(const MYSQL_FIELD& column);

}  // namespace codbarras
