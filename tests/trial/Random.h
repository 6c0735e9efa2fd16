#pragma once

#include <cstdint>
#include <vector>

namespace codbarras::trial {

// splitmix64: the same numbers for a seed on every machine and library, so a seed names one
// case for good.
class Random {
public:
    explicit Random(std::uint64_t seed) : state_(seed) {}

    std::uint64_t next() {
        std::uint64_t value = (state_ += 0x9E3779B97F4A7C15ull);
        value = (value ^ (value >> 30)) * 0xBF58476D1CE4E5B9ull;
        value = (value ^ (value >> 27)) * 0x94D049BB133111EBull;
        return value ^ (value >> 31);
    }
    // 0 up to n - 1.
    std::uint64_t below(std::uint64_t n) { return next() % n; }
    // low up to high, both included.
    std::int64_t between(std::int64_t low, std::int64_t high) {
        return low + static_cast<std::int64_t>(below(static_cast<std::uint64_t>(high - low) + 1));
    }
    bool percent(int chance) { return below(100) < static_cast<std::uint64_t>(chance); }
    template <typename T>
    const T& pick(const std::vector<T>& items) {
        return items[below(items.size())];
    }

private:
    std::uint64_t state_;
};

}  // namespace codbarras::trial
