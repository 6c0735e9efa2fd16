#include "fill/WaitingTwins.h"

#include <algorithm>

namespace codbarras {

namespace {

// splitmix64's finaliser: every input bit reaches every output bit.
std::uint64_t mixed(std::uint64_t value) {
    value += 0x9E3779B97F4A7C15ull;
    value = (value ^ (value >> 30)) * 0xBF58476D1CE4E5B9ull;
    value = (value ^ (value >> 27)) * 0x94D049BB133111EBull;
    return value ^ (value >> 31);
}

std::uint64_t digestOf(std::int64_t code, std::optional<std::int64_t> branch) {
    const std::uint64_t branchPart =
        branch ? mixed(static_cast<std::uint64_t>(*branch)) : 0x6E756C6C6E756C6Cull;
    return mixed(mixed(static_cast<std::uint64_t>(code)) ^ branchPart);
}

}  // namespace

void WaitingTwins::add(std::int64_t code, std::optional<std::int64_t> branch) {
    digests_.push_back(digestOf(code, branch));
}

void WaitingTwins::seal() {
    std::sort(digests_.begin(), digests_.end());
    groups_.clear();
    for (auto at = digests_.begin(); at != digests_.end();) {
        const auto end = std::upper_bound(at, digests_.end(), *at);
        if (end - at > 1) {
            groups_.push_back({*at, static_cast<std::uint64_t>(end - at), 0, 0, std::nullopt});
        }
        at = end;
    }
    std::vector<std::uint64_t>().swap(digests_);
}

WaitingTwins::Group* WaitingTwins::find(std::uint64_t digest) {
    const auto at =
        std::lower_bound(groups_.begin(), groups_.end(), digest,
                         [](const Group& group, std::uint64_t d) { return group.digest < d; });
    return at != groups_.end() && at->digest == digest ? &*at : nullptr;
}

bool WaitingTwins::reach(std::int64_t code, std::optional<std::int64_t> branch) {
    if (groups_.empty()) {
        return false;
    }
    Group* group = find(digestOf(code, branch));
    if (group == nullptr || group->waiting == 0) {
        return false;
    }
    --group->waiting;
    // Compared in full: a digest shared by other values never lets a row pass unwritten.
    if (group->writtenAhead > 0 && group->code == code && group->branch == branch) {
        --group->writtenAhead;
        return true;
    }
    return false;
}

bool WaitingTwins::wroteTogether(std::int64_t code, std::optional<std::int64_t> branch,
                                 std::uint64_t rows) {
    if (rows <= 1) {
        return true;
    }
    Group* group = groups_.empty() ? nullptr : find(digestOf(code, branch));
    // (A group still owed rows by another UPDATE shares only its digest with this row.)
    if (group == nullptr || rows - 1 > group->waiting || group->writtenAhead > 0) {
        return false;
    }
    group->writtenAhead = rows - 1;
    group->code = code;
    group->branch = branch;
    return true;
}

}  // namespace codbarras
