/*
 * Packs rows of nullable values into large byte blocks and decodes them again one row at a time.
 * append() measures a row, has reserve() find room for exactly that many bytes and writes the
 * values there. rewind() and advance() move a cursor of block, offset and row size, and
 * decodeCurrent() turns the bytes under it into the pointers behind value() and others(). Those
 * views point into the blocks, so they last no longer than the snapshot's bytes. Rows carry no
 * header, so a walk relies on each row having been appended with the field counts given to the
 * constructor.
 */
#include "db/Snapshot.h"

#include <algorithm>
#include <cstring>

namespace codbarras {

namespace {

// Each value is a length and its bytes. A length below 251 is one byte; 251 marks NULL; 252
// and 253 are followed by a length of 2 and 4 bytes.
constexpr unsigned char kNull = 251;
constexpr unsigned char kTwoBytes = 252;
constexpr unsigned char kFourBytes = 253;

constexpr std::size_t kBlockSize = 1 << 20;

// Must agree with encodeLength(), as append() reserves room from this sum: a length of 250 takes 1
// byte, 251 takes 3 because the markers start there, and 70000 takes 5.
std::size_t lengthBytes(std::size_t length) {
    return length < kNull ? 1 : length <= 0xFFFF ? 3 : 5;
}

std::size_t encodedSize(const std::optional<std::string_view>& value) {
    return value ? lengthBytes(value->size()) + value->size() : 1;
}

char* encodeLength(char* out, std::size_t length) {
    if (length < kNull) {
        *out++ = static_cast<char>(length);
        return out;
    }
    const int width = length <= 0xFFFF ? 2 : 4;
    *out++ = static_cast<char>(width == 2 ? kTwoBytes : kFourBytes);
    // Low byte first, as decode() reads it: a length of 300 (0x012C) becomes the bytes 252, 0x2C,
    // 0x01.
    for (int i = 0; i < width; ++i) {
        *out++ = static_cast<char>((length >> (8 * i)) & 0xFF);
    }
    return out;
}

char* encode(char* out, const std::optional<std::string_view>& value) {
    if (!value) {
        *out++ = static_cast<char>(kNull);
        return out;
    }
    out = encodeLength(out, value->size());
    std::memcpy(out, value->data(), value->size());
    return out + value->size();
}

// The value at `in`, and the place after it.
std::pair<std::optional<std::string_view>, const char*> decode(const char* in) {
    const auto marker = static_cast<unsigned char>(*in++);
    if (marker == kNull) {
        return {std::nullopt, in};
    }
    std::size_t length = marker;
    if (marker == kTwoBytes || marker == kFourBytes) {
        const int width = marker == kTwoBytes ? 2 : 4;
        length = 0;
        for (int i = 0; i < width; ++i) {
            length |= static_cast<std::size_t>(static_cast<unsigned char>(*in++)) << (8 * i);
        }
    }
    return {std::string_view(in, length), in + length};
}

}  // namespace

Snapshot::Snapshot(std::size_t fieldCount, std::size_t otherCount)
    : fieldCount_(fieldCount), otherCount_(otherCount), current_(fieldCount) {}

char* Snapshot::reserve(std::size_t bytes) {
    // A row is never split over two blocks: when the rest of the last block is too small it stays
    // unused, and a row larger than kBlockSize gets a block of its own size. The bytes stay in
    // place when blocks_ itself grows, so pointers into them hold.
    if (blocks_.empty() || blocks_.back().size - blocks_.back().used < bytes) {
        const std::size_t size = std::max(kBlockSize, bytes);
        // Not zero-filled: a block costs memory only as far as rows fill it.
        blocks_.push_back({std::make_unique_for_overwrite<char[]>(size), size, 0});
    }
    Block& block = blocks_.back();
    char* place = block.bytes.get() + block.used;
    block.used += bytes;
    return place;
}

void Snapshot::append(const std::vector<std::optional<std::string_view>>& values,
                      const std::vector<std::optional<std::string_view>>* others) {
    std::size_t bytes = 0;
    for (const auto& value : values) {
        bytes += encodedSize(value);
    }
    // The other values travel packed as one value of their own, NULL when the row keeps none.
    const bool keepsOthers = otherCount_ > 0 && others != nullptr;
    std::size_t packed = 0;
    if (keepsOthers) {
        for (const auto& value : *others) {
            packed += encodedSize(value);
        }
    }
    // With the fields "AB" and NULL a row takes 3 + 1 bytes; the others "x" and NULL pack to 2 +
    // 1, which with their own length byte adds 4 more.
    if (otherCount_ > 0) {
        bytes += keepsOthers ? lengthBytes(packed) + packed : 1;
    }
    char* out = reserve(bytes);
    for (const auto& value : values) {
        out = encode(out, value);
    }
    if (keepsOthers) {
        out = encodeLength(out, packed);
        for (const auto& value : *others) {
            out = encode(out, value);
        }
    } else if (otherCount_ > 0) {
        *out++ = static_cast<char>(kNull);
    }
    ++rowCount_;
}

bool Snapshot::rewind() {
    rowIndex_ = 0;
    block_ = 0;
    offset_ = 0;
    rowBytes_ = 0;
    atEnd_ = rowCount_ == 0;
    if (!atEnd_) {
        decodeCurrent();
    }
    return !atEnd_;
}

bool Snapshot::advance() {
    if (atEnd_) {
        return false;
    }
    if (++rowIndex_ == rowCount_) {
        atEnd_ = true;
        return false;
    }
    offset_ += rowBytes_;
    // The comparison is with the bytes used, not the block's size, since reserve() may have left a
    // tail without rows.
    if (offset_ == blocks_[block_].used && block_ + 1 < blocks_.size()) {
        ++block_;
        offset_ = 0;
    }
    decodeCurrent();
    return true;
}

void Snapshot::decodeCurrent() {
    const char* const start = blocks_[block_].bytes.get() + offset_;
    const char* in = start;
    const auto next = [&in]() -> Value {
        const auto [value, after] = decode(in);
        in = after;
        // An empty text keeps a non-null pointer with length 0, so nullptr stands for NULL alone.
        return value ? Value{value->data(), value->size()} : Value{nullptr, 0};
    };
    for (Value& value : current_) {
        value = next();
    }
    currentOthers_ = otherCount_ > 0 ? next() : Value{nullptr, 0};
    rowBytes_ = static_cast<std::size_t>(in - start);
}

std::optional<std::string_view> Snapshot::value(std::size_t field) const {
    if (atEnd_) {
        return std::nullopt;
    }
    const Value& stored = current_[field];
    if (stored.data == nullptr) {
        return std::nullopt;
    }
    return std::string_view(stored.data, stored.length);
}

std::vector<std::optional<std::string_view>> Snapshot::others() const {
    std::vector<std::optional<std::string_view>> values;
    if (atEnd_ || currentOthers_.data == nullptr) {
        return values;
    }
    values.reserve(otherCount_);
    const char* in = currentOthers_.data;
    for (std::size_t i = 0; i < otherCount_; ++i) {
        const auto [value, after] = decode(in);
        values.push_back(value);
        in = after;
    }
    return values;
}

}  // namespace codbarras
