/*
 * Reads a stored result in place through the client library's function table. The result is freed
 * together with its owner through that same table, which must therefore outlive it. A row comes
 * from seek() or fetchNext(), lengths() then measures that row, and valueAt() joins the two into a
 * view.
 */
#include "db/Result.h"

#include <algorithm>

namespace codbarras {

Result::Result(const ClientApi& api, MYSQL_RES* result)
    : api_(&api), result_(result, Freer{&api}) {}

unsigned int Result::columnCount() const {
    return api_->numFields(result_.get());
}

// The column is not checked here, so it must be below columnCount().
const MYSQL_FIELD& Result::columnInfo(unsigned int column) const {
    return api_->fetchFields(result_.get())[column];
}

std::string_view Result::columnName(unsigned int column) const {
    const MYSQL_FIELD& info = columnInfo(column);
    return {info.name, info.name_length};
}

std::optional<unsigned int> Result::findColumn(std::string_view name) const {
    for (unsigned int column = 0; column < columnCount(); ++column) {
        if (equalsIgnoringCase(columnName(column), name)) {
            return column;
        }
    }
    return std::nullopt;
}

MYSQL_ROW Result::seek(std::uint64_t index) {
    // This only moves the position; the row itself comes from the fetch that follows.
    api_->dataSeek(result_.get(), index);
    return fetchNext();
}

MYSQL_ROW Result::fetchNext() {
    return api_->fetchRow(result_.get());
}

unsigned long* Result::lengths() const {
    return api_->fetchLengths(result_.get());
}

std::optional<std::string_view> valueAt(MYSQL_ROW row, const unsigned long* lengths,
                                        unsigned int column) {
    if (row[column] == nullptr) {
        return std::nullopt;
    }
    // The length comes from the library and not from a terminating zero, so a value with zero
    // bytes inside stays whole.
    return std::string_view(row[column], lengths[column]);
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    const auto lower = [](char c) {
        return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    };
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                              [&](char x, char y) { return lower(x) == lower(y); });
}

}  // namespace codbarras
