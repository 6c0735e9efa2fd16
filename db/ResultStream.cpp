/*
 * Reads a server answer row by row over a session that stays tied up meanwhile. The session
 * creates the stream, describe() loads the columns, and next() drives the library's non-blocking
 * fetch through the session's wait. Both sides agree through openResult_: once it no longer names
 * this result, the stream neither reads nor frees it. The destructor hands back a finished answer
 * and abandons the session over an unfinished one.
 */
#include "db/ResultStream.h"

#include <errmsg.h>

#include <algorithm>
#include <utility>

#include "db/Errors.h"
#include "db/Session.h"

namespace codbarras {

ResultStream::ResultStream(Session& session, MYSQL_RES* result)
    : session_(&session), result_(result) {}

bool ResultStream::describe() {
    const ClientApi& api = *session_->api_;
    columns_ = api.numFields(result_);
    fields_ = api.fetchFields(result_);
    if (columns_ == 0 || fields_ == nullptr) {
        // Cleared together, so after a failed description findColumn() finds no columns and never
        // touches the null fields_.
        columns_ = 0;
        fields_ = nullptr;
        return false;
    }
    return true;
}

// Emptying the source's session_ and result_ makes its destructor return early, so only the new
// stream settles the answer.
ResultStream::ResultStream(ResultStream&& other) noexcept
    : session_(std::exchange(other.session_, nullptr)),
      result_(std::exchange(other.result_, nullptr)),
      fields_(other.fields_),
      columns_(other.columns_),
      lengths_(other.lengths_),
      finished_(other.finished_) {}

ResultStream::~ResultStream() {
    // The session may have freed the answer already, when it closed.
    if (session_ == nullptr || result_ == nullptr || session_->openResult_ != result_) {
        return;
    }
    if (finished_) {
        session_->releaseResult(result_);
    } else {
        session_->abandon();
    }
}

std::string_view ResultStream::columnName(unsigned int column) const {
    const MYSQL_FIELD& info = fields_[column];
    return {info.name, info.name_length};
}

std::optional<unsigned int> ResultStream::findColumn(std::string_view name) const {
    for (unsigned int column = 0; column < columns_; ++column) {
        if (equalsIgnoringCase(columnName(column), name)) {
            return column;
        }
    }
    return std::nullopt;
}

MYSQL_ROW ResultStream::next() {
    // A session that closed in mid-answer no longer has this result open, so reading stops as it
    // would at the end.
    if (finished_ || session_->openResult_ != result_) {
        return nullptr;
    }
    const ClientApi& api = *session_->api_;
    MYSQL* mysql = session_->mysql_.get();
    MYSQL_ROW row = nullptr;
    MYSQL_RES* result = result_;
    session_->await(api.fetchRowStart(&row, result),
                    [&](unsigned ready) { return api.fetchRowCont(&row, result, ready); });
    if (row == nullptr) {
        // The end of the answer, or an error while it arrived: the library tells which.
        finished_ = true;
        // Both flags are set before the error check, so an exception from raiseLastError() finds
        // the answer already marked finished.
        session_->resultFinished_ = true;
        if (api.errorNumber(mysql) != 0) {
            session_->raiseLastError();
        }
        return nullptr;
    }
    lengths_ = api.fetchLengths(result);
    if (lengths_ == nullptr) {
        // Passing true marks the session as lost, so nothing more may be sent on it.
        throw DatabaseError("The client library gave no lengths for a row", CR_UNKNOWN_ERROR, true);
    }
    return row;
}

void ResultStream::skipRest() {
    while (next() != nullptr) {
    }
}

std::optional<std::string_view> valueAt(MYSQL_ROW row, const unsigned long* lengths,
                                        unsigned int column) {
    if (row[column] == nullptr) {
        return std::nullopt;
    }
    // An empty value gives a view of length 0, distinct from the nullopt that stands for NULL.
    return std::string_view(row[column], lengths[column]);
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    const auto lower = [](char c) {
        // Only A to Z are shifted: 'Q' becomes 'q', while '_' and bytes above 127 are compared as
        // they are.
        return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    };
    // The sizes must match first: this form of std::equal takes no end for b and would read past a
    // shorter one.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                              [&](char x, char y) { return lower(x) == lower(y); });
}

}  // namespace codbarras
