/*
 * Makes barcodes from product codes, reads them back, and recognises the placeholder. Reading back
 * ends by rebuilding the barcode with barcodeOf(), so both directions follow one rule.
 */
#include "barcode/ProductBarcode.h"

#include <algorithm>
#include <charconv>

#include "barcode/Ean13.h"

namespace codbarras {

std::string barcodeBase(std::int64_t code) {
    std::string digits = std::to_string(code);
    if (digits.size() < 11) {
        digits.insert(0, 11 - digits.size(), '0');
    }
    return "7" + digits;
}

// Code 123 has the base "700000000123"; its sum is 9 + 3 * 4 = 21, so the check digit is 9 and the
// barcode "7000000001239".
std::string barcodeOf(std::int64_t code) {
    const std::string base = barcodeBase(code);
    return base + ean13CheckDigit(base);
}

bool comparedByTheServer(std::string_view stored) {
    const auto printable = [](char c) { return c >= ' ' && c <= '~'; };
    return !std::all_of(stored.begin(), stored.end(), printable) ||
           (!stored.empty() && stored.back() == ' ');
}

bool Placeholder::heldBy(std::string_view stored) const {
    return stored == kPlaceholderBarcode ||
           (comparedByTheServer(stored) &&
            std::find(equalForTheServer_.begin(), equalForTheServer_.end(), stored) !=
                equalForTheServer_.end());
}

std::optional<std::int64_t> codeOfBarcode(std::string_view stored) {
    const std::string_view text = stored;
    if (text.size() != 13 || text.front() != '7') {
        return std::nullopt;
    }
    std::int64_t code = 0;
    const char* digits = text.data() + 1;
    const auto [stop, error] = std::from_chars(digits, digits + 11, code);
    // from_chars stops early at a letter and accepts a minus sign: "-0000000000" parses as 0, and
    // only the comparison with the rebuilt barcode rejects it.
    if (error != std::errc() || stop != digits + 11 || code < 0 || barcodeOf(code) != text) {
        return std::nullopt;
    }
    return code;
}

}  // namespace codbarras
