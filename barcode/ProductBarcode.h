#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace codbarras {

// The barcode that marks a product still waiting for its own.
inline constexpr std::string_view kPlaceholderBarcode = "0000000000000";

// "7" followed by a product code of 0 or more written with eleven digits.
std::string barcodeBase(std::int64_t code);
// A product's own barcode: its base and the EAN-13 check digit.
std::string barcodeOf(std::int64_t code);

// A stored value as the server compares it with a barcode: trailing blanks do not count, as a
// CHAR column pads with them and the server's usual collations ignore them. Whether a value is
// the placeholder, or the barcode of some product, is decided here alone.
std::string_view comparedAsBarcode(std::string_view stored);
bool isPlaceholder(std::string_view stored);
// The code a stored barcode was made from, when it is one the program makes: "7", the code as
// eleven digits and the check digit.
std::optional<std::int64_t> codeOfBarcode(std::string_view stored);

}  // namespace codbarras
