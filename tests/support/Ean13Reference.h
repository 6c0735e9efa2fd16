#pragma once

#include <cstdint>
#include <string>

namespace codbarras::testing {

// GS1's statement of the EAN-13 check digit, written apart from the program's: the data
// digits weigh 3 and 1 alternately from the rightmost, which weighs 3.
inline char gs1CheckDigit(const std::string& twelveDigits) {
    int sum = 0;
    int weight = 3;
    for (auto digit = twelveDigits.rbegin(); digit != twelveDigits.rend(); ++digit) {
        sum += (*digit - '0') * weight;
        weight = 4 - weight;
    }
    return static_cast<char>('0' + (10 - sum % 10) % 10);
}

// A valid EAN-13 barcode: thirteen ASCII digits whose last is the check digit of the others.
inline bool isValidEan13(const std::string& barcode) {
    if (barcode.size() != 13 || barcode.find_first_not_of("0123456789") != std::string::npos) {
        return false;
    }
    return barcode[12] == gs1CheckDigit(barcode.substr(0, 12));
}

// The barcode a product of code `code` (0 or more) must get, written apart from the
// program's: "7", the code in eleven digits, and the check digit of those twelve.
inline std::string barcodeOf(std::int64_t code) {
    const std::string digits = std::to_string(code);
    const std::string base = "7" + std::string(11 - digits.size(), '0') + digits;
    return base + gs1CheckDigit(base);
}

// The UPDATE that gives product `code` its barcode in a table keyed by `Codigo` alone: only
// while it still holds the placeholder.
inline std::string updateOf(std::int64_t code) {
    return "UPDATE produto SET CodigoBarra= '" + barcodeOf(code) +
           "' WHERE Codigo=" + std::to_string(code) + " AND CodigoBarra='0000000000000'";
}

// The product code that an UPDATE of a table keyed by `Codigo` alone names; -1 for another
// statement.
inline std::int64_t codeOfUpdate(const std::string& statement) {
    const std::string where = " WHERE Codigo=";
    const std::size_t at = statement.find(where);
    return at == std::string::npos ? -1 : std::stoll(statement.substr(at + where.size()));
}

}  // namespace codbarras::testing
