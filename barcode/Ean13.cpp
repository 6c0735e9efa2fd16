#include "barcode/Ean13.h"

#include <algorithm>

namespace codbarras {

std::string ean13CheckDigit(std::string_view text) {
    // Only the ASCII digits count: no sign, blank or other script's digit.
    const bool allDigits =
        std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (!allDigits || text.size() != 12) {
        return "Erro";
    }

    int oddPositions = 0;   // positions 1, 3, ..., 11
    int evenPositions = 0;  // positions 2, 4, ..., 12
    for (std::size_t i = 0; i < text.size(); ++i) {
        const int digit = text[i] - '0';
        (i % 2 == 0 ? oddPositions : evenPositions) += digit;
    }
    const int total = oddPositions + 3 * evenPositions;
    const int check = (10 - total % 10) % 10;
    return std::string(1, static_cast<char>('0' + check));
}

}  // namespace codbarras
