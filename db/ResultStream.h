#pragma once

#include <optional>
#include <string_view>

#include "db/ClientLibrary.h"

namespace codbarras {

class Session;

// An answer of the server, read row by row as it arrives (the client's unbuffered result), so
// only the row at hand is held in the client. The session owns the result and frees it; the
// session stays busy until the last row has been read.
class ResultStream {
public:
    ResultStream(ResultStream&& other) noexcept;
    ResultStream& operator=(ResultStream&&) = delete;
    // An answer not read to its end gives up its session: the rest cannot be skipped without
    // waiting for all of it.
    ~ResultStream();

    unsigned int columnCount() const { return columns_; }
    std::string_view columnName(unsigned int column) const;
    const MYSQL_FIELD& columnInfo(unsigned int column) const { return fields_[column]; }
    // The column of that name, letters compared without regard to case.
    std::optional<unsigned int> findColumn(std::string_view name) const;

    // The next row, or nullptr after the last. An error while the rows arrive is raised as the
    // session's error (a lost session closes the connection).
    MYSQL_ROW next();
    // The byte lengths of the values of the row last returned.
    const unsigned long* lengths() const { return lengths_; }
    // Reads the rows left and drops them, so the session is free again.
    void skipRest();

private:
    friend class Session;
    // Takes charge of the result: from here it is freed on every path.
    ResultStream(Session& session, MYSQL_RES* result);
    // Learns the answer's columns; false when the library gives no description of them.
    bool describe();

    Session* session_;
    MYSQL_RES* result_;
    MYSQL_FIELD* fields_ = nullptr;
    unsigned int columns_ = 0;
    unsigned long* lengths_ = nullptr;
    bool finished_ = false;
};

// A value of a row: empty for NULL.
std::optional<std::string_view> valueAt(MYSQL_ROW row, const unsigned long* lengths,
                                        unsigned int column);

// ASCII letters compared without regard to case, as the server compares column names.
bool equalsIgnoringCase(std::string_view a, std::string_view b);

}  // namespace codbarras
