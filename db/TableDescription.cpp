/*
 * Keeps the rows of SHOW COLUMNS and SHOW INDEX as two lists and answers questions about names,
 * types and keys from them, without asking the server again. readColumns comes before readIndexes,
 * which settles each index column's nullability as it reads and may look it up in the column list.
 * Both readers only append, so one object serves one reading of each answer. Lookups by column
 * name ignore case. A column missing from the list is taken leniently for values (columnHolds says
 * true) and strictly for keys (it counts as nullable).
 */
#include "db/TableDescription.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <functional>

#include "db/Errors.h"
#include "db/ResultStream.h"
#include "db/Session.h"

namespace codbarras {

namespace {

// Words that stand for something else than a column where a column name may stand: the
// reserved words of MariaDB (to 11.8) and of MySQL (5.7 to 8.4), and the character-set
// introducers.
// Upper case, in byte order.
// clang-format off
constexpr std::string_view kReservedWords[] = {
    "ACCESSIBLE", "ADD", "ALL", "ALTER", "ANALYZE", "AND", "AS", "ASC", "ASENSITIVE", "BEFORE",
    "BETWEEN", "BIGINT", "BINARY", "BLOB", "BOTH", "BY", "CALL", "CASCADE", "CASE", "CHANGE",
    "CHAR", "CHARACTER", "CHECK", "COLLATE", "COLUMN", "CONDITION", "CONSTRAINT", "CONTINUE",
    "CONVERT", "CREATE", "CROSS", "CUBE", "CUME_DIST", "CURRENT_DATE", "CURRENT_ROLE",
    "CURRENT_TIME", "CURRENT_TIMESTAMP", "CURRENT_USER", "CURSOR", "DATABASE", "DATABASES",
    "DAY_HOUR", "DAY_MICROSECOND", "DAY_MINUTE", "DAY_SECOND", "DEC", "DECIMAL", "DECLARE",
    "DEFAULT", "DELAYED", "DELETE", "DELETE_DOMAIN_ID", "DENSE_RANK", "DESC", "DESCRIBE",
    "DETERMINISTIC", "DISTINCT", "DISTINCTROW", "DIV", "DOUBLE", "DO_DOMAIN_IDS", "DROP", "DUAL",
    "EACH", "ELSE", "ELSEIF", "EMPTY", "ENCLOSED", "ESCAPED", "EXCEPT", "EXISTS", "EXIT",
    "EXPLAIN", "FALSE", "FETCH", "FIRST_VALUE", "FLOAT", "FLOAT4", "FLOAT8", "FOR", "FORCE",
    "FOREIGN", "FROM", "FULLTEXT", "FUNCTION", "GENERAL", "GENERATED", "GET", "GRANT", "GROUP",
    "GROUPING", "GROUPS", "HAVING", "HIGH_PRIORITY", "HOUR_MICROSECOND", "HOUR_MINUTE",
    "HOUR_SECOND", "IF", "IGNORE", "IGNORE_DOMAIN_IDS", "IGNORE_SERVER_IDS", "IN", "INDEX",
    "INFILE", "INNER", "INOUT", "INSENSITIVE", "INSERT", "INT", "INT1", "INT2", "INT3", "INT4",
    "INT8", "INTEGER", "INTERSECT", "INTERVAL", "INTO", "IO_AFTER_GTIDS", "IO_BEFORE_GTIDS", "IS",
    "ITERATE", "JOIN", "JSON_TABLE", "KEY", "KEYS", "KILL", "LAG", "LAST_VALUE", "LATERAL", "LEAD",
    "LEADING", "LEAVE", "LEFT", "LIKE", "LIMIT", "LINEAR", "LINES", "LOAD", "LOCALTIME",
    "LOCALTIMESTAMP", "LOCK", "LONG", "LONGBLOB", "LONGTEXT", "LOOP", "LOW_PRIORITY", "MANUAL",
    "MASTER_BIND", "MASTER_DEMOTE_TO_REPLICA", "MASTER_DEMOTE_TO_SLAVE", "MASTER_HEARTBEAT_PERIOD",
    "MASTER_SSL_VERIFY_SERVER_CERT", "MATCH", "MAXVALUE", "MEDIUMBLOB", "MEDIUMINT", "MEDIUMTEXT",
    "MIDDLEINT", "MINUTE_MICROSECOND", "MINUTE_SECOND", "MOD", "MODIFIES", "NATURAL", "NOT",
    "NO_WRITE_TO_BINLOG", "NTH_VALUE", "NTILE", "NULL", "NUMERIC", "OF", "OFFSET", "ON",
    "OPTIMIZE", "OPTIMIZER_COSTS", "OPTION", "OPTIONALLY", "OR", "ORDER", "OUT", "OUTER",
    "OUTFILE", "OVER", "PAGE_CHECKSUM", "PARALLEL", "PARSE_VCOL_EXPR", "PARTITION", "PERCENT_RANK",
    "PORTION", "PRECISION", "PRIMARY", "PROCEDURE", "PURGE", "QUALIFY", "RANGE", "RANK", "READ",
    "READS", "READ_WRITE", "REAL", "RECURSIVE", "REFERENCES", "REF_SYSTEM_ID", "REGEXP", "RELEASE",
    "RENAME", "REPEAT", "REPLACE", "REQUIRE", "RESIGNAL", "RESTRICT", "RETURN", "RETURNING",
    "REVOKE", "RIGHT", "RLIKE", "ROW", "ROWS", "ROW_NUMBER", "SCHEMA", "SCHEMAS",
    "SECOND_MICROSECOND", "SELECT", "SENSITIVE", "SEPARATOR", "SET", "SHOW", "SIGNAL", "SLOW",
    "SMALLINT", "SPATIAL", "SPECIFIC", "SQL", "SQLEXCEPTION", "SQLSTATE", "SQLWARNING",
    "SQL_AFTER_GTIDS", "SQL_BEFORE_GTIDS", "SQL_BIG_RESULT", "SQL_CALC_FOUND_ROWS", "SQL_SMALL_RESULT", "SSL", "STARTING",
    "STATS_AUTO_RECALC", "STATS_PERSISTENT", "STATS_SAMPLE_PAGES", "STORED", "STRAIGHT_JOIN",
    "SYSTEM", "TABLE", "TABLESAMPLE", "TERMINATED", "THEN", "TINYBLOB", "TINYINT", "TINYTEXT",
    "TO", "TRAILING", "TRIGGER", "TRUE", "UNDO", "UNION", "UNIQUE", "UNLOCK", "UNSIGNED", "UPDATE",
    "USAGE", "USE", "USING", "UTC_DATE", "UTC_TIME", "UTC_TIMESTAMP", "VALUES", "VARBINARY",
    "VARCHAR", "VARCHARACTER", "VARYING", "VECTOR", "VIRTUAL", "WHEN", "WHERE", "WHILE", "WINDOW", "WITH",
    "WRITE", "XOR", "YEAR_MONTH", "ZEROFILL", "_ARMSCII8", "_ASCII", "_BIG5", "_BINARY", "_CP1250",
    "_CP1251", "_CP1256", "_CP1257", "_CP850", "_CP852", "_CP866", "_CP932", "_DEC8", "_EUCJPMS",
    "_EUCKR", "_FILENAME", "_GB18030", "_GB2312", "_GBK", "_GEOSTD8", "_GREEK", "_HEBREW", "_HP8",
    "_KEYBCS2", "_KOI8R", "_KOI8U", "_LATIN1", "_LATIN2", "_LATIN5", "_LATIN7", "_MACCE",
    "_MACROMAN", "_SJIS", "_SWE7", "_TIS620", "_UCS2", "_UJIS", "_UTF16", "_UTF16LE", "_UTF32",
    "_UTF8", "_UTF8MB3", "_UTF8MB4",
};
// clang-format on
static_assert(std::is_sorted(std::begin(kReservedWords), std::end(kReservedWords)));

// The lambda takes unsigned char because std::toupper is undefined for negative values, which a
// plain char can give for bytes from 0x80 up.
std::string upperCase(std::string_view text) {
    std::string upper(text);
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return upper;
}

// The list is in upper case, so the name is raised before the search: "Order" is looked up as
// "ORDER" and found. The binary search holds only while the list stays in byte order.
bool isReservedWord(std::string_view name) {
    return std::binary_search(std::begin(kReservedWords), std::end(kReservedWords),
                              upperCase(name));
}

// Tests fixed ranges instead of std::isalnum, whose answer depends on the locale. The bytes of a
// character outside ASCII fail here, so a name that has one is quoted.
bool isBareNameCharacter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '$';
}

// The quoted members of an ENUM or SET type text, as "SHOW COLUMNS" writes them: a quote
// within a member doubled, a backslash escaped. Empty when the text does not read.
std::vector<std::string> typeMembers(std::string_view type) {
    // Example: enum('a','it''s') gives the members a and it's. The outer loop starts at an opening
    // quote and ends at the first character that is not one, here the closing parenthesis.
    std::vector<std::string> members;
    std::size_t at = type.find('(');
    if (at == std::string_view::npos) {
        return {};
    }
    ++at;
    while (at < type.size() && type[at] == '\'') {
        std::string member;
        ++at;
        for (;;) {
            // The text ended inside a member. The members read so far are dropped too, so a
            // half-read type never passes for a complete list.
            if (at >= type.size()) {
                return {};
            }
            const char c = type[at++];
            if (c == '\'') {
                // Two quotes in a row are one quote of the member; a single one ends it. Looking
                // at the next character is what tells them apart, so this test must come before
                // the break.
                if (at < type.size() && type[at] == '\'') {
                    member += '\'';
                    ++at;
                    continue;
                }
                break;
            }
            // The character after a backslash is taken as it stands, so a doubled backslash gives
            // one, and a quote after a backslash does not end the member.
            if (c == '\\' && at < type.size()) {
                member += type[at++];
                continue;
            }
            member += c;
        }
        members.push_back(std::move(member));
        if (at < type.size() && type[at] == ',') {
            ++at;
        }
    }
    return members;
}

// The length in parentheses after a type's name, as in "varchar(13)".
std::optional<std::size_t> typeLength(std::string_view type) {
    // In "varchar(13)" the number is read from just after the parenthesis and must stop exactly at
    // the closing one, giving 13. "decimal(10,2)" stops at the comma and gives nothing, as does a
    // type without parentheses.
    const std::size_t open = type.find('(');
    if (open == std::string_view::npos) {
        return std::nullopt;
    }
    std::size_t length = 0;
    const char* end = type.data() + type.size();
    const auto [stop, error] = std::from_chars(type.data() + open + 1, end, length);
    if (error != std::errc() || stop == end || *stop != ')') {
        return std::nullopt;
    }
    return length;
}

// A row of an answer, whose values are looked up by their column's name.
using Answer = std::function<std::optional<std::string_view>(std::string_view column)>;

// The lengths are fetched again for each row because they belong to the row just read. The lookup
// hands out views, not copies, so readRow copies what it keeps into strings before it returns. A
// column that the answer lacks reads as no value.
void readRows(ResultStream& answer, const std::function<void(const Answer&)>& readRow) {
    while (MYSQL_ROW row = answer.next()) {
        const unsigned long* lengths = answer.lengths();
        readRow([&](std::string_view name) -> std::optional<std::string_view> {
            const auto index = answer.findColumn(name);
            return index ? valueAt(row, lengths, *index) : std::nullopt;
        });
    }
}

}  // namespace

std::string nameInStatement(std::string_view name) {
    // The test for an empty name comes first, since front() needs a character. An empty name is
    // therefore quoted.
    const bool bare = !name.empty() && !(name.front() >= '0' && name.front() <= '9') &&
                      std::all_of(name.begin(), name.end(), isBareNameCharacter) &&
                      !isReservedWord(name);
    if (bare) {
        return std::string(name);
    }
    std::string quoted = "`";
    for (char c : name) {
        quoted += c;
        // A backtick within the name is doubled, so it cannot end the quoting: a`b becomes `a``b`.
        if (c == '`') {
            quoted += '`';
        }
    }
    return quoted + "`";
}

// The column question goes first because readIndexes falls back on the columns already learnt.
std::vector<std::string> TableDescription::questions(const std::string& tableName) {
    return {"SHOW COLUMNS FROM " + tableName, "SHOW INDEX FROM " + tableName};
}

void TableDescription::readColumns(ResultStream& answer) {
    readRows(answer, [this](const Answer& row) {
        const auto name = row("Field");
        const auto type = row("Type");
        const auto null = row("Null");
        if (name && type) {
            // A row without a name or a type is left out. The nullability stays unknown, not
            // false, when the answer has no "Null" value, and nullable() later turns unknown into
            // true.
            columns_.push_back({std::string(*name), std::string(*type),
                                null ? std::optional<bool>(*null == "YES") : std::nullopt});
        }
    });
    // Set even when the answer held no rows: it tells that an answer was read, not that columns
    // were found.
    columnsLearnt_ = true;
}

// Adds one entry for each column of an index, so an index over two columns gives two entries with
// the same keyName. Their order is kept, as primaryKey and keyColumns return the columns in it.
void TableDescription::readIndexes(ResultStream& answer) {
    readRows(answer, [this](const Answer& row) {
        const auto keyName = row("Key_name");
        const auto columnName = row("Column_name");
        if (keyName && columnName) {
            // "0" in Non_unique means unique; a missing value compares unequal and so counts as
            // not unique. The columns of PRIMARY are NOT NULL by definition, so nullability is not
            // looked up for them.
            indexColumns_.push_back({std::string(*keyName),
                                     row("Non_unique") == std::string_view("0"),
                                     std::string(*columnName),
                                     *keyName != "PRIMARY" && nullable(*columnName, row("Null"))});
        }
    });
}

// The view points into columns_, so it lasts only while the description lives and its columns are
// not changed.
std::optional<std::string_view> TableDescription::columnType(std::string_view column) const {
    for (const Column& known : columns_) {
        if (equalsIgnoringCase(known.name, column)) {
            return known.type;
        }
    }
    return std::nullopt;
}

// Returns the stored spelling, not the caller's: asked for "codigo" when the server said "Codigo",
// it gives "Codigo".
std::optional<std::string_view> TableDescription::columnName(std::string_view column) const {
    for (const Column& known : columns_) {
        if (equalsIgnoringCase(known.name, column)) {
            return known.name;
        }
    }
    return std::nullopt;
}

bool TableDescription::nullable(std::string_view column,
                                std::optional<std::string_view> indexNull) const {
    // The index answer wins when it has a value, and whatever is not "YES" then means NOT NULL,
    // the empty text included.
    if (indexNull) {
        return *indexNull == "YES";
    }
    for (const Column& known : columns_) {
        if (equalsIgnoringCase(known.name, column)) {
            return known.nullable.value_or(true);
        }
    }
    // For a column that neither answer describes, true keeps its index from being chosen as a key
    // that might not identify a row.
    return true;
}

bool TableDescription::columnHolds(std::string_view column, std::string_view value) const {
    const auto type = columnType(column);
    // Without a known type there is nothing to compare with, so the value is let through here.
    if (!type) {
        return true;
    }
    // Cuts the type's name off at the first parenthesis or blank: "varchar(13)" gives VARCHAR and
    // "int unsigned" gives INT. A type with neither is taken whole, as find_first_of then gives
    // npos.
    const std::string base = upperCase(type->substr(0, type->find_first_of("( ")));
    if (base == "ENUM" || base == "SET") {
        // Compared byte for byte: a member that matches only without regard to case would
        // store another text than the one sent.
        const std::vector<std::string> members = typeMembers(*type);
        return std::find(members.begin(), members.end(), value) != members.end();
    }
    if (base == "CHAR" || base == "VARCHAR") {
        // Counted in bytes, never fewer than its characters: a value that passes fits.
        const auto length = typeLength(*type);
        // With varchar(13), a value of 13 bytes passes and one of 14 does not. A length that
        // cannot be read sets no bound.
        return !length || value.size() <= *length;
    }
    return true;
}

// Unlike keyColumns, this does not ask whether the columns are fields, so it can name columns that
// the caller has no field for.
std::vector<std::string> TableDescription::primaryKey() const {
    std::vector<std::string> columns;
    for (const IndexColumn& index : indexColumns_) {
        if (index.keyName == "PRIMARY") {
            columns.push_back(index.columnName);
        }
    }
    return columns;
}

}  // namespace codbarras
