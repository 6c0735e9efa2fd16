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

// From a result's own column description, for when "SHOW COLUMNS" gave no answer.
ColumnKind kindOfResultColumn(const MYSQL_FIELD& column);

}  // namespace codbarras
