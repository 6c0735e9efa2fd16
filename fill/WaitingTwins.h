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
// sends it once, for the first of them it reaches. Their placeholders are equal as the server
// compares them (they may differ in bytes: a trailing blank under a PAD SPACE collation, a
// full-width digit under a unicode one), so the UPDATE that names the first one's matches all.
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
    // Second look: every waiting row again.
    void count(std::int64_t code, std::optional<std::int64_t> branch);
    // After the second look (or instead of it): keeps the groups of more than one row.
    void seal();

    // True when no group of twins waits: the walk need not ask.
    bool empty() const { return groups_.empty(); }
    // The waiting rows identical to this one, itself included: 1 for a row alone.
    std::uint64_t groupSize(std::int64_t code, std::optional<std::int64_t> branch) const;
    // The walk reached a waiting row: true when its UPDATE is to be sent (a row alone, or the
    // first of its group); false for a twin whose group's UPDATE went already.
    bool firstOfGroup(std::int64_t code, std::optional<std::int64_t> branch);

private:
    struct Group {
        std::uint64_t rows = 0;
        bool updateSent = false;
    };

    std::vector<std::uint64_t> digests_;     // first look
    std::vector<std::uint64_t> candidates_;  // digests met more than once, sorted
    std::map<Pair, Group> groups_;
};

}  // namespace codbarras
