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

std::size_t encodedSize(const std::optional<std::string_view>& value) {
    if (!value) {
        return 1;
    }
    const std::size_t length = value->size();
    return length + (length < kNull ? 1 : length <= 0xFFFF ? 3 : 5);
}

char* encode(char* out, const std::optional<std::string_view>& value) {
    if (!value) {
        *out++ = static_cast<char>(kNull);
        return out;
    }
    const std::size_t length = value->size();
    if (length < kNull) {
        *out++ = static_cast<char>(length);
    } else {
        const int width = length <= 0xFFFF ? 2 : 4;
        *out++ = static_cast<char>(width == 2 ? kTwoBytes : kFourBytes);
        for (int i = 0; i < width; ++i) {
            *out++ = static_cast<char>((length >> (8 * i)) & 0xFF);
        }
    }
    std::memcpy(out, value->data(), length);
    return out + length;
}

}  // namespace

Snapshot::Snapshot(std::size_t fieldCount) : fieldCount_(fieldCount), current_(fieldCount) {}

char* Snapshot::reserve(std::size_t bytes) {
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

void Snapshot::append(const std::vector<std::optional<std::string_view>>& values) {
    std::size_t bytes = 0;
    for (const auto& value : values) {
        bytes += encodedSize(value);
    }
    char* out = reserve(bytes);
    for (const auto& value : values) {
        out = encode(out, value);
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
    if (offset_ == blocks_[block_].used && block_ + 1 < blocks_.size()) {
        ++block_;
        offset_ = 0;
    }
    decodeCurrent();
    return true;
}

void Snapshot::decodeCurrent() {
    char* const start = blocks_[block_].bytes.get() + offset_;
    char* in = start;
    for (Value& value : current_) {
        const auto marker = static_cast<unsigned char>(*in++);
        if (marker == kNull) {
            value = {nullptr, 0};
            continue;
        }
        std::size_t length = marker;
        if (marker == kTwoBytes || marker == kFourBytes) {
            const int width = marker == kTwoBytes ? 2 : 4;
            length = 0;
            for (int i = 0; i < width; ++i) {
                length |= static_cast<std::size_t>(static_cast<unsigned char>(*in++)) << (8 * i);
            }
        }
        value = {in, length};
        in += length;
    }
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

}  // namespace codbarras
