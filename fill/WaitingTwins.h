#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace codbarras {

// Rows of a table without a key that wait for a barcode and are identical in code and branch:
// the server cannot tell them apart, so the UPDATE of the first writes them all, and the walk
// sends it once, for the first of them it reaches. Their placeholders may differ in trailing
// blanks, which a NO PAD collation compares and a PAD SPACE one does not: the group keeps each
// value it met, so its UPDATE names them all and writes every twin under either.
//
// They are found in two looks at the waiting rows, so memory follows the rows only while the
// survey runs: the first keeps a 64-bit digest of each row's code and branch; the second counts
// the exact (code, branch) of the rows whose digest came more than once. Two pairs whose
// digests collide are so never taken for one group.
class WaitingTwins {
public:
    using Pair = std::pair<std::int64_t, std::optional<std::int64_t>>;

    // First look: a waiting row.
    void add(std::int64_t code, std::optional<std::int64_t> branch);
    // After the first look: true when some digest came more than once, so a second look is
    // needed.
    bool sealDigests();
    // Second look: every waiting row again, with its barcode as read.
    void count(std::int64_t code, std::optional<std::int64_t> branch, std::string_view stored);
    // After the second look (or instead of it): keeps the groups of more than one row.
    void seal();

    // True when no group of twins waits: the walk need not ask.
    bool empty() const { return groups_.empty(); }
    // The waiting rows identical to this one, itself included: 1 for a row alone.
    std::uint64_t groupSize(std::int64_t code, std::optional<std::int64_t> branch) const;
    // The barcodes as read of the group of this row when they differ, in the order met; empty
    // when they are all one value or the row is alone.
    const std::vector<std::string>& storedValues(std::int64_t code,
                                                 std::optional<std::int64_t> branch) const;
    // The walk reached a waiting row: true when its UPDATE is to be sent (a row alone, or the
    // first of its group); false for a twin whose group's UPDATE went already.
    bool firstOfGroup(std::int64_t code, std::optional<std::int64_t> branch);

private:
    struct Group {
        std::uint64_t rows = 0;
        bool updateSent = false;
        std::vector<std::string> stored;
    };

    std::vector<std::uint64_t> digests_;     // first look
    std::vector<std::uint64_t> candidates_;  // digests met more than once, sorted
    std::map<Pair, Group> groups_;
};

}  // namespace codbarras
