#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace codbarras {

// The barcode that marks a product still waiting for its own.
inline constexpr std::string_view kPlaceholderBarcode = "0000000000000";

// "7" followed by a product code of 0 or more written with eleven digits.
std::string barcodeBase(std::int64_t code);
// A product's own barcode: its base and the EAN-13 check digit.
std::string barcodeOf(std::int64_t code);

// Whether only the server can tell how a stored value compares with a barcode or the
// placeholder. A value of printable ASCII that does not end in a blank compares by its bytes
// under every collation; any other (a trailing blank, which PAD SPACE collations ignore and NO
// PAD ones do not; a control character, which UCA collations ignore; a byte above 127, such as
// a full-width digit that unicode collations take for its ASCII one) is the server's to compare.
bool comparedByTheServer(std::string_view stored);

// The placeholder as the server compares it: the value itself, and the other values the table
// holds that the server found equal to it. Whether a stored value is the placeholder is decided
// here alone.
class Placeholder {
public:
    Placeholder() = default;
    explicit Placeholder(std::vector<std::string> equalForTheServer)
        : equalForTheServer_(std::move(equalForTheServer)) {}
    bool heldBy(std::string_view stored) const;

private:
    std::vector<std::string> equalForTheServer_;
};

// The code a stored barcode was made from, when it is one the program makes, byte for byte:
// "7", the code as eleven digits and the check digit.
std::optional<std::int64_t> codeOfBarcode(std::string_view stored);

}  // namespace codbarras
