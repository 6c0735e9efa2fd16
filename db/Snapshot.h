#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace codbarras {

// The rows of a table as the program keeps them for one press: for each row only the values
// of the table's fields, packed one after the other in large blocks. A wide table (a catalogue
// with photos) costs no more than its fields, and a long one a few bytes a value.
//
// A row may also keep `otherCount` further values (the other columns a record of the written
// rows shows); a row without them costs one byte more.
//
// It is walked from the first row to the last, one current row at a time.
class Snapshot {
public:
    explicit Snapshot(std::size_t fieldCount, std::size_t otherCount = 0);

    // Adds a row after the last: one value per field, empty for NULL, and with `others` (one
    // value per other column) when the row keeps them.
    void append(const std::vector<std::optional<std::string_view>>& values,
                const std::vector<std::optional<std::string_view>>* others = nullptr);
    std::uint64_t rowCount() const { return rowCount_; }

    // Goes to the first row; false when there is none.
    bool rewind();
    // Goes to the next row; false past the last.
    bool advance();
    bool atEnd() const { return atEnd_; }
    std::uint64_t rowIndex() const { return rowIndex_; }

    // A value of the current row, as read.
    std::optional<std::string_view> value(std::size_t field) const;
    // The current row's other values, as read; empty when the row kept none.
    std::vector<std::optional<std::string_view>> others() const;

private:
    struct Block {
        std::unique_ptr<char[]> bytes;
        std::size_t size;
        std::size_t used;
    };
    struct Value {
        const char* data;  // nullptr for NULL
        std::size_t length;
    };

    char* reserve(std::size_t bytes);
    void decodeCurrent();

    std::size_t fieldCount_;
    std::size_t otherCount_;
    std::vector<Block> blocks_;
    std::uint64_t rowCount_ = 0;

    bool atEnd_ = true;
    std::uint64_t rowIndex_ = 0;
    std::size_t block_ = 0;
    std::size_t offset_ = 0;      // of the current row in its block
    std::size_t rowBytes_ = 0;    // of the current row
    std::vector<Value> current_;  // the current row's values, decoded
    Value currentOthers_{};       // the current row's other values, still packed
};

}  // namespace codbarras
