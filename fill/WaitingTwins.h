#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace codbarras {

// Rows of a table without a key that wait for a barcode and are identical in code and branch:
// the server cannot tell them apart, so the UPDATE of the first writes them all. Groups are
// found by a 64-bit digest of the code and branch, so the survey costs 8 bytes a waiting row
// while it runs and, afterwards, memory follows the groups of twins only.
class WaitingTwins {
public:
    // A waiting row met while the table is surveyed.
    void add(std::int64_t code, std::optional<std::int64_t> branch);
    // After the survey: keeps the groups of more than one row.
    void seal();
    // True when no group of twins waits: the walk need not ask.
    bool empty() const { return groups_.empty(); }

    // The walk reached a waiting row. True when an earlier UPDATE already wrote it: it was
    // the identical twin of the row that UPDATE named.
    bool reach(std::int64_t code, std::optional<std::int64_t> branch);
    // The UPDATE of the row just reached changed `rows` rows. False when the twins of that row
    // still waiting are fewer than the other rows it changed; else those twins count as
    // written, the first ones the walk reaches next.
    bool wroteTogether(std::int64_t code, std::optional<std::int64_t> branch, std::uint64_t rows);

private:
    struct Group {
        std::uint64_t digest;
        std::uint64_t waiting;       // rows of the group the walk has not reached
        std::uint64_t writtenAhead;  // of those, rows an UPDATE of their twin wrote
        std::int64_t code;           // the row whose UPDATE wrote them
        std::optional<std::int64_t> branch;
    };

    Group* find(std::uint64_t digest);

    std::vector<std::uint64_t> digests_;  // during the survey
    std::vector<Group> groups_;           // by digest, after it
};

}  // namespace codbarras
