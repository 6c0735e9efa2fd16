#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "db/ClientLibrary.h"

namespace codbarras {

// A whole answer of the server held in client memory (the client library's stored result).
// Rows are read in place; nothing is copied out of the library's own buffers.
class Result {
public:
    Result() = default;
    Result(const ClientApi& api, MYSQL_RES* result);

    explicit operator bool() const { return result_ != nullptr; }

    unsigned int columnCount() const;
    std::string_view columnName(unsigned int column) const;
    const MYSQL_FIELD& columnInfo(unsigned int column) const;
    // The column of that name, letters compared without regard to case.
    std::optional<unsigned int> findColumn(std::string_view name) const;

    // Moves to row `index` (0 is the first) and returns it, or nullptr past the last row.
    MYSQL_ROW seek(std::uint64_t index);
    // The row after the one last returned, or nullptr past the last row.
    MYSQL_ROW fetchNext();
    // The byte lengths of the values of the row last returned.
    unsigned long* lengths() const;

private:
    struct Freer {
        const ClientApi* api;
        void operator()(MYSQL_RES* result) const noexcept { api->freeResult(result); }
    };

    const ClientApi* api_ = nullptr;
    std::unique_ptr<MYSQL_RES, Freer> result_{nullptr, Freer{nullptr}};
};

// A value of a row: empty for NULL.
std::optional<std::string_view> valueAt(MYSQL_ROW row, const unsigned long* lengths,
                                        unsigned int column);

// ASCII letters compared without regard to case, as the server compares column names.
bool equalsIgnoringCase(std::string_view a, std::string_view b);

}  // namespace codbarras
