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

// The code is mixed before the branch joins it, so (c, b) and (b, c) differ, and so do the
// pairs whose code equals their branch. A NULL branch is a third input of its own.
std::uint64_t digestOf(std::int64_t code, std::optional<std::int64_t> branch) {
    const std::uint64_t codePart = mixed(static_cast<std::uint64_t>(code));
    if (!branch) {
        return mixed(codePart ^ 0x6E756C6C6E756C6Cull) + 1;
    }
    return mixed(codePart ^ static_cast<std::uint64_t>(*branch));
}

}  // namespace

void WaitingTwins::add(std::int64_t code, std::optional<std::int64_t> branch) {
    digests_.push_back(digestOf(code, branch));
}

bool WaitingTwins::sealDigests() {
    std::sort(digests_.begin(), digests_.end());
    candidates_.clear();
    for (auto at = digests_.begin(); at != digests_.end();) {
        const auto end = std::upper_bound(at, digests_.end(), *at);
        if (end - at > 1) {
            candidates_.push_back(*at);
        }
        at = end;
    }
    std::vector<std::uint64_t>().swap(digests_);
    return !candidates_.empty();
}

void WaitingTwins::count(std::int64_t code, std::optional<std::int64_t> branch) {
    if (std::binary_search(candidates_.begin(), candidates_.end(), digestOf(code, branch))) {
        ++groups_[{code, branch}].rows;
    }
}

void WaitingTwins::seal() {
    std::erase_if(groups_, [](const auto& group) { return group.second.rows < 2; });
    std::vector<std::uint64_t>().swap(candidates_);
}

std::uint64_t WaitingTwins::groupSize(std::int64_t code, std::optional<std::int64_t> branch) const {
    if (groups_.empty()) {
        return 1;
    }
    const auto group = groups_.find({code, branch});
    return group != groups_.end() ? group->second.rows : 1;
}

bool WaitingTwins::firstOfGroup(std::int64_t code, std::optional<std::int64_t> branch) {
    if (groups_.empty()) {
        return true;
    }
    const auto group = groups_.find({code, branch});
    if (group == groups_.end()) {
        return true;
    }
    return !std::exchange(group->second.updateSent, true);
}

}  // namespace codbarras
